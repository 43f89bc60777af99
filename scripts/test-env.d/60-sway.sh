# With QM_ENV_COMPOSITOR=sway: a headless sway with XWayland, and this run's clients in its
# session (WAYLAND_DISPLAY, SWAYSOCK, DISPLAY on its XWayland, XDG_SESSION_TYPE/CURRENT_DESKTOP).
# sway refuses root, so it runs as the user scripts/setup makes for it; root's clients may open
# any socket, and xhost lets them into its X server. /tmp/.X11-unix is made root's with mode
# 1777 first: an XWayland that makes it makes it its own user's, which slows every later Xvfb.
if [[ ${QM_ENV_COMPOSITOR:-} == sway ]]; then
  sway_user=quillmere-compositor
  if ! command -v sway >/dev/null || ! command -v Xwayland >/dev/null || ! command -v xhost >/dev/null; then
    env_fail SWAY "sway, Xwayland or xhost is not installed (run scripts/setup)"
  elif ! id "$sway_user" >/dev/null 2>&1; then
    env_fail SWAY "the user $sway_user is missing (run scripts/setup)"
  else
    install -d -m 1777 -o root -g root /tmp/.X11-unix
    chown root:root /tmp/.X11-unix && chmod 1777 /tmp/.X11-unix
    sway_dir="$QM_ENV_DIR/sway"
    chmod 711 "$QM_ENV_DIR"
    install -d -m 755 "$sway_dir"
    install -d -m 700 -o "$sway_user" -g "$sway_user" "$sway_dir/run"
    cat >"$sway_dir/config" <<CONFIG
xwayland force
output HEADLESS-1 resolution 1280x720
exec sh -c 'xhost +si:localuser:root >/dev/null && echo "\$DISPLAY" >$sway_dir/run/x11-display'
CONFIG
    chmod 644 "$sway_dir/config"
    (cd / && exec setpriv --reuid="$sway_user" --regid="$sway_user" --clear-groups \
      env -i PATH=/usr/bin:/bin HOME="$sway_dir/run" XDG_RUNTIME_DIR="$sway_dir/run" \
      WLR_BACKENDS=headless WLR_RENDERER=pixman WLR_LIBINPUT_NO_DEVICES=1 \
      sway -c "$sway_dir/config") >"$sway_dir/sway.log" 2>&1 &
    env_track $!
    if env_wait_for 30 test -s "$sway_dir/run/x11-display"; then
      export WAYLAND_DISPLAY="$sway_dir/run/wayland-1"
      SWAYSOCK=$(compgen -G "$sway_dir/run/sway-ipc.*.sock" | head -n1)
      export SWAYSOCK
      export DISPLAY=$(cat "$sway_dir/run/x11-display")
      export XDG_SESSION_TYPE=wayland XDG_CURRENT_DESKTOP=sway
      env_keep_x11_socket
      [[ -S $WAYLAND_DISPLAY && -S $SWAYSOCK ]] ||
        env_fail SWAY "sway started without its sockets: $(tail -5 "$sway_dir/sway.log")"
    else
      env_fail SWAY "sway or its XWayland did not start: $(tail -5 "$sway_dir/sway.log")"
    fi
  fi
fi
