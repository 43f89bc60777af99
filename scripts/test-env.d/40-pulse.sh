# PulseAudio on a private socket with a virtual default microphone: whatever is played into the
# null sink "vspk" is captured from "vmic". Without norewinds=1 the capture lags by up to 2 s.
# A remap source (rather than the monitor itself) lets tests load others with their own specs.
if command -v pulseaudio >/dev/null && command -v pactl >/dev/null; then
  pulse_dir="$QM_ENV_DIR/pulse"
  mkdir -p "$pulse_dir/runtime" "$pulse_dir/state"
  chmod 700 "$pulse_dir/runtime"
  export PULSE_RUNTIME_PATH="$pulse_dir/runtime" PULSE_STATE_PATH="$pulse_dir/state"
  export PULSE_SERVER="unix:$pulse_dir/native"
  export PULSE_CLIENTCONFIG="$pulse_dir/client.conf"
  echo "autospawn = no" >"$PULSE_CLIENTCONFIG"
  cat >"$pulse_dir/default.pa" <<EOF
load-module module-native-protocol-unix auth-anonymous=1 socket=$pulse_dir/native
load-module module-null-sink sink_name=vspk rate=48000 channels=2 format=float32le norewinds=1
load-module module-remap-source master=vspk.monitor source_name=vmic
set-default-sink vspk
set-default-source vmic
EOF
  pulseaudio -n --daemonize=no --exit-idle-time=-1 --system=false --use-pid-file=no \
    -F "$pulse_dir/default.pa" </dev/null >"$QM_ENV_DIR/pulse.log" 2>&1 &
  env_track $!
  if env_wait_for 10 pactl info; then
    export QM_ENV_PULSE_SERVER="$PULSE_SERVER"
  else
    env_fail PULSE "pulseaudio did not start: $(tail -n 20 "$QM_ENV_DIR/pulse.log")"
  fi
else
  env_fail PULSE "pulseaudio or pactl is not installed (run scripts/setup)"
fi
