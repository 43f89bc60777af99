# A private session bus; everything after this talks to it only.
if command -v dbus-daemon >/dev/null; then
  dbus_out=$(dbus-daemon --session --fork --nopidfile --print-address=1 --print-pid=1 \
    --address="unix:path=$QM_ENV_DIR/bus" 2>&1)
  if [[ $? -eq 0 ]]; then
    export DBUS_SESSION_BUS_ADDRESS=$(sed -n 1p <<<"$dbus_out")
    env_track "$(sed -n 2p <<<"$dbus_out")"
  else
    env_fail DBUS "dbus-daemon did not start: $dbus_out"
  fi
else
  env_fail DBUS "dbus-daemon is not installed (run scripts/setup)"
fi
