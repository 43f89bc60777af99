# Xvfb on a free display with openbox as the window manager (focus, stacking, _NET_ACTIVE_WINDOW).
# Xvfb picks the display itself (-displayfd), so runs started side by side never race for one.
if command -v Xvfb >/dev/null && command -v openbox >/dev/null; then
  Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp +extension XTEST +extension RANDR \
    3>"$QM_ENV_DIR/xvfb.display" >"$QM_ENV_DIR/xvfb.log" 2>&1 &
  env_track $!
  if env_wait_for 10 grep -q '[0-9]' "$QM_ENV_DIR/xvfb.display"; then
    export DISPLAY=":$(tr -dc 0-9 <"$QM_ENV_DIR/xvfb.display")"
    openbox --sm-disable >"$QM_ENV_DIR/openbox.log" 2>&1 &
    env_track $!
    env_wait_for 10 bash -c 'xprop -root _NET_SUPPORTED | grep -q _NET_ACTIVE_WINDOW' ||
      env_fail X11 "openbox did not take the display: $(cat "$QM_ENV_DIR/openbox.log")"
  else
    env_fail X11 "Xvfb did not start: $(cat "$QM_ENV_DIR/xvfb.log")"
  fi
else
  env_fail X11 "Xvfb or openbox is not installed (run scripts/setup)"
fi
