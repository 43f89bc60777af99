# PulseAudio on a private socket with a virtual default microphone: whatever is played into the
# null sink "vspk" is captured from "vmic". A remap source (rather than the monitor itself) lets
# tests load others with their own specs.
# A null sink renders, and its monitor delivers, in blocks as long as the lowest latency its
# clients ask for: 2 s with none (capture then starts up to 2 s late), a fixed 50 ms with
# norewinds=1 (each fragment a recorder asks for comes late, five at once). A reader asking for
# 5 ms keeps the blocks short, so vmic hands over every fragment when it is due, as a real
# microphone does. The sink stays suspended until the reader is there: its first block would be
# the 2 s one.
if command -v pulseaudio >/dev/null && command -v pactl >/dev/null && command -v pacat >/dev/null; then
  pulse_dir="$QM_ENV_DIR/pulse"
  mkdir -p "$pulse_dir/runtime" "$pulse_dir/state"
  chmod 700 "$pulse_dir/runtime"
  export PULSE_RUNTIME_PATH="$pulse_dir/runtime" PULSE_STATE_PATH="$pulse_dir/state"
  export PULSE_SERVER="unix:$pulse_dir/native"
  export PULSE_CLIENTCONFIG="$pulse_dir/client.conf"
  echo "autospawn = no" >"$PULSE_CLIENTCONFIG"
  cat >"$pulse_dir/default.pa" <<EOF
load-module module-native-protocol-unix auth-anonymous=1 socket=$pulse_dir/native
load-module module-null-sink sink_name=vspk rate=48000 channels=2 format=float32le
suspend-sink vspk 1
load-module module-remap-source master=vspk.monitor source_name=vmic
set-default-sink vspk
set-default-source vmic
EOF
  pulseaudio -n --daemonize=no --exit-idle-time=-1 --system=false --use-pid-file=no \
    -F "$pulse_dir/default.pa" </dev/null >"$QM_ENV_DIR/pulse.log" 2>&1 &
  env_track $!
  pulse_clock_running() { pactl list source-outputs | grep -q 'media.name = "vspk clock"'; }
  if ! env_wait_for 10 pactl info; then
    env_fail PULSE "pulseaudio did not start: $(tail -n 20 "$QM_ENV_DIR/pulse.log")"
  else
    pacat --record --device=vspk.monitor --format=float32le --rate=48000 --channels=2 --raw \
      --latency-msec=5 --client-name=test-env --stream-name="vspk clock" \
      </dev/null >/dev/null 2>>"$QM_ENV_DIR/pulse.log" &
    env_track $!
    if env_wait_for 10 pulse_clock_running && pactl suspend-sink vspk 0; then
      export QM_ENV_PULSE_SERVER="$PULSE_SERVER"
    else
      env_fail PULSE "the reader of vspk did not start: $(tail -n 20 "$QM_ENV_DIR/pulse.log")"
    fi
  fi
else
  env_fail PULSE "pulseaudio, pactl or pacat is not installed (run scripts/setup)"
fi
