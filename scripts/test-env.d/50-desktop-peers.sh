# The desktop's tray and notification peers: a StatusNotifierWatcher (its own host) and a
# notification server on the private bus. What reaches them is logged as JSON lines:
# QM_SNI_WATCHER_LOG and QM_NOTIFICATIONS_LOG.
peer_python=/usr/bin/python3  # Debian's, which has python3-dbus and python3-gi
peers_dir="$here/test-peers"
export QM_SNI_WATCHER_LOG="$QM_ENV_DIR/sni-watcher.jsonl" QM_NOTIFICATIONS_LOG="$QM_ENV_DIR/notifications.jsonl"

peer_start() { # NAME bus-name script log
  local name=$1 bus_name=$2 script=$3 log=$4
  if [[ -n ${QM_ENV_DBUS_ERROR:-} ]]; then
    env_fail "$name" "no session bus"
    return
  fi
  if ! "$peer_python" -c 'import dbus, gi' 2>/dev/null; then
    env_fail "$name" "$peer_python lacks python3-dbus or python3-gi (run scripts/setup)"
    return
  fi
  : >"$log"
  PYTHONDONTWRITEBYTECODE=1 "$peer_python" "$peers_dir/$script" "$log" >"$QM_ENV_DIR/$script.log" 2>&1 &
  env_track $!
  env_wait_for 10 dbus-send --session --dest=org.freedesktop.DBus --type=method_call \
    --print-reply / org.freedesktop.DBus.GetNameOwner "string:$bus_name" ||
    env_fail "$name" "$script did not take $bus_name: $(cat "$QM_ENV_DIR/$script.log")"
}

peer_start SNI org.kde.StatusNotifierWatcher sni_watcher.py "$QM_SNI_WATCHER_LOG"
peer_start NOTIFICATIONS org.freedesktop.Notifications notification_server.py "$QM_NOTIFICATIONS_LOG"
