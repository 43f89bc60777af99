# gnome-keyring's Secret Service with an unlocked login keyring. It must own the bus name before
# any client asks, or the bus would auto-start one without a login keyring.
if [[ -z ${QM_ENV_DBUS_ERROR:-} ]]; then
  if command -v gnome-keyring-daemon >/dev/null; then
    mkdir -p "$XDG_DATA_HOME/keyrings"
    (echo -n "test-password" | exec gnome-keyring-daemon --replace --unlock --components=secrets \
      --foreground >"$QM_ENV_DIR/keyring.log" 2>&1) &
    env_track $!
    env_wait_for 5 dbus-send --session --dest=org.freedesktop.DBus --type=method_call \
      --print-reply / org.freedesktop.DBus.GetNameOwner string:org.freedesktop.secrets ||
      env_fail KEYRING "gnome-keyring-daemon did not take org.freedesktop.secrets: $(cat "$QM_ENV_DIR/keyring.log")"
  else
    env_fail KEYRING "gnome-keyring-daemon is not installed (run scripts/setup)"
  fi
else
  env_fail KEYRING "no session bus"
fi
