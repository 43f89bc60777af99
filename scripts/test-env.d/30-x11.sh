# Xvfb on a free display with openbox as the window manager (focus, stacking, _NET_ACTIVE_WINDOW).
# Xvfb picks the display itself (-displayfd), so runs started side by side never race for its
# abstract socket.
if command -v Xvfb >/dev/null && command -v openbox >/dev/null; then
  Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp +extension XTEST +extension RANDR \
    3>"$QM_ENV_DIR/xvfb.display" >"$QM_ENV_DIR/xvfb.log" 2>&1 &
  env_track $!
  if env_wait_for 10 grep -q '[0-9]' "$QM_ENV_DIR/xvfb.display"; then
    export DISPLAY=":$(tr -dc 0-9 <"$QM_ENV_DIR/xvfb.display")"
    env_keep_x11_socket
    openbox --sm-disable >"$QM_ENV_DIR/openbox.log" 2>&1 &
    env_track $!
    if ! env_wait_for 10 bash -c 'xprop -root _NET_SUPPORTED | grep -q _NET_ACTIVE_WINDOW'; then
      env_fail X11 "openbox did not take the display: $(cat "$QM_ENV_DIR/openbox.log")"
    elif [[ -n ${QM_ENV_X11_SOCKETS:-} ]] && unshare --mount --net true 2>/dev/null; then
      # The linked socket leads to this server: a property set here is read there.
      xprop -root -format _QM_ENV 8s -set _QM_ENV "$QM_ENV_DIR"
      unshare --mount --net sh -c 'mount --bind "$1" /tmp/.X11-unix && xprop -root -notype _QM_ENV' \
        sh "$QM_ENV_X11_SOCKETS" 2>&1 | grep -qF "\"$QM_ENV_DIR\"" ||
        env_fail X11 "another X server took /tmp/.X11-unix/X${DISPLAY#:} while Xvfb started"
      xprop -root -remove _QM_ENV
    fi
  else
    env_fail X11 "Xvfb did not start: $(cat "$QM_ENV_DIR/xvfb.log")"
  fi
else
  env_fail X11 "Xvfb or openbox is not installed (run scripts/setup)"
fi
