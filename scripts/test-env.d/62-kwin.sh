# With QM_ENV_COMPOSITOR=kwin: KDE's compositor on its virtual backend with its XWayland, and this
# run's clients in its session (WAYLAND_DISPLAY, DISPLAY and XAUTHORITY of its XWayland,
# XDG_SESSION_TYPE/CURRENT_DESKTOP). The installed kwin_wayland carries the file capability
# cap_sys_resource, which a container refuses it; a copy has none and runs.
if [[ ${QM_ENV_COMPOSITOR:-} == kwin ]]; then
  if ! command -v kwin_wayland >/dev/null || ! command -v Xwayland >/dev/null; then
    env_fail KWIN "kwin_wayland or Xwayland is not installed (run scripts/setup)"
  else
    install -d -m 1777 -o root -g root /tmp/.X11-unix
    kwin_dir="$QM_ENV_DIR/kwin"
    mkdir -p "$kwin_dir"
    cp "$(command -v kwin_wayland)" "$kwin_dir/kwin_wayland"
    # KWin starts its session's programs once XWayland is up, with DISPLAY and XAUTHORITY set.
    "$kwin_dir/kwin_wayland" --virtual --xwayland --socket kwin-0 --width 1280 --height 720 \
      "sh -c 'echo \"\$DISPLAY\" >$kwin_dir/display; echo \"\${XAUTHORITY:-}\" >$kwin_dir/xauthority; exec sleep infinity'" \
      >"$kwin_dir/kwin.log" 2>&1 &
    env_track $!
    if env_wait_for 30 test -s "$kwin_dir/display"; then
      export WAYLAND_DISPLAY="$XDG_RUNTIME_DIR/kwin-0"
      DISPLAY=$(cat "$kwin_dir/display")
      export DISPLAY XDG_SESSION_TYPE=wayland XDG_CURRENT_DESKTOP=KDE
      env_keep_x11_socket
      if [[ -s $kwin_dir/xauthority && -n $(cat "$kwin_dir/xauthority") ]]; then
        export XAUTHORITY=$(cat "$kwin_dir/xauthority")
      fi
      env_join_bus_to_session
    else
      env_fail KWIN "kwin_wayland did not start: $(tail -5 "$kwin_dir/kwin.log")"
    fi
  fi
fi
