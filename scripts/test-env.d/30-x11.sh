# Xvfb on a free display with openbox as the window manager (focus, stacking, _NET_ACTIVE_WINDOW).
if command -v Xvfb >/dev/null && command -v openbox >/dev/null; then
  x_display=""
  for n in $(seq 90 140); do
    [[ -e /tmp/.X11-unix/X$n || -e /tmp/.X$n-lock ]] || { x_display=$n; break; }
  done
  if [[ -n $x_display ]]; then
    Xvfb ":$x_display" -screen 0 1920x1080x24 -nolisten tcp +extension XTEST +extension RANDR \
      >"$QM_ENV_DIR/xvfb.log" 2>&1 &
    env_track $!
    export DISPLAY=":$x_display"
    if env_wait_for 10 xdpyinfo; then
      openbox --sm-disable >"$QM_ENV_DIR/openbox.log" 2>&1 &
      env_track $!
      env_wait_for 10 bash -c 'xprop -root _NET_SUPPORTED | grep -q _NET_ACTIVE_WINDOW' ||
        env_fail X11 "openbox did not take the display: $(cat "$QM_ENV_DIR/openbox.log")"
    else
      env_fail X11 "Xvfb did not start: $(cat "$QM_ENV_DIR/xvfb.log")"
    fi
  else
    env_fail X11 "no free X display between :90 and :140"
  fi
else
  env_fail X11 "Xvfb or openbox is not installed (run scripts/setup)"
fi
