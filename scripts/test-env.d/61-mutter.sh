# With QM_ENV_COMPOSITOR=mutter: GNOME's compositor headless with one virtual monitor and its
# XWayland, and this run's clients in its session (WAYLAND_DISPLAY, DISPLAY and XAUTHORITY of its
# XWayland, XDG_SESSION_TYPE/CURRENT_DESKTOP). mutter runs as root.
if [[ ${QM_ENV_COMPOSITOR:-} == mutter ]]; then
  if ! command -v mutter >/dev/null || ! command -v Xwayland >/dev/null; then
    env_fail MUTTER "mutter or Xwayland is not installed (run scripts/setup)"
  else
    install -d -m 1777 -o root -g root /tmp/.X11-unix
    mutter_log="$QM_ENV_DIR/mutter.log"
    mutter --wayland --headless --virtual-monitor 1280x720 --wayland-display=mutter-0 \
      >"$mutter_log" 2>&1 &
    env_track $!
    if env_wait_for 30 grep -q "Using public X11 display" "$mutter_log"; then
      export WAYLAND_DISPLAY="$XDG_RUNTIME_DIR/mutter-0"
      DISPLAY=$(sed -n 's/.*Using public X11 display \(:[0-9]*\).*/\1/p' "$mutter_log" | head -n1)
      XAUTHORITY=$(compgen -G "$XDG_RUNTIME_DIR/.mutter-Xwaylandauth.*" | head -n1)
      export DISPLAY XAUTHORITY XDG_SESSION_TYPE=wayland XDG_CURRENT_DESKTOP=GNOME
      env_keep_x11_socket
      env_join_bus_to_session
      env_wait_for 10 xdpyinfo || env_fail MUTTER "mutter's XWayland does not answer: $(tail -5 "$mutter_log")"
    else
      env_fail MUTTER "mutter did not start: $(tail -5 "$mutter_log")"
    fi
  fi
fi
