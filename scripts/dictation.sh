# One dictation on the private desktop of scripts/test-env, made as a user makes it: the
# program's settings with a known hotkey, a text window in front, the hotkey pressed with
# xdotool, a phrase spoken into the virtual microphone, the hotkey pressed again, and the
# transcription awaited in the program's log and in the window. Sourced by scripts/demo and
# scripts/test-package, which define fail().

dictation_hotkey="Ctrl+Alt+D"
dictation_hotkey_keys="ctrl+alt+d"
# Spoken by flite's slt voice, which Whisper base hears word for word (its kal16 voice, which
# pocketsphinx heard, came out of Whisper as "Although, well, this is the real dictation").
dictation_phrase="hello world this is a real dictation"
dictation_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

dictation_wait_for() { # seconds description command...
  local deadline=$((SECONDS + $1)) what=$2
  shift 2
  until "$@" >/dev/null 2>&1; do
    ((SECONDS < deadline)) || fail "timed out waiting for $what"
    sleep 0.2
  done
}

# The settings of a first run that is over: the hotkey, pasting and the history on.
dictation_settings() { # DATA_DIR
  mkdir -p "$1"
  cat >"$1/settings.json" <<EOF2
{
  "app_settings": {
    "onboarding_completed": true,
    "hotkey": "$dictation_hotkey",
    "auto_paste": true,
    "history_enabled": true
  }
}
EOF2
}

# The text window that gets the paste, once it has the focus; its pid in dictation_target_pid,
# what it holds as "text:" lines in OUT/target.out.
dictation_target() { # OUT
  /usr/bin/python3 "$dictation_root/tests/support/desktop/paste_target.py" dictation-target DictationTarget \
    >"$1/target.out" 2>"$1/target.err" &
  dictation_target_pid=$!
  dictation_wait_for 20 "the target window to get the focus" grep -qx ready "$1/target.out"
}

# The phrase spoken, with the silence a speaker leaves around it, as the microphone hears it.
dictation_heard_closely() { # TEXT: at most one word of the phrase missed, added or changed
  python3 - "$dictation_phrase" "$1" <<'PY'
import re, sys
# Case and punctuation aside: Whisper writes sentences, pocketsphinx lower-case words.
def words(text):
    return re.sub(r"[^\w\s']", " ", text.lower()).split()
said, heard = words(sys.argv[1]), words(sys.argv[2])
row = list(range(len(heard) + 1))
for i, word in enumerate(said, 1):
    previous, row[0] = row[0], i
    for j, other in enumerate(heard, 1):
        previous, row[j] = row[j], min(row[j] + 1, row[j - 1] + 1, previous + (word != other))
sys.exit(0 if row[-1] <= 1 else 1)
PY
}

dictation_speech() { # OUT: writes OUT/speech.wav
  flite -voice slt -t "$dictation_phrase" -o "$1/spoken.wav"
  sox "$1/spoken.wav" -r 48000 -c 2 "$1/speech.wav" pad 0.5 1.0
}

# The hotkey, the speech, the hotkey again; returns once the transcription is in the program's
# log and text has reached the window, and fails with the program's reason when there is none.
dictation_run() { # LOG_DIR OUT
  local log_dir=$1 out=$2
  xdotool key --clearmodifiers "$dictation_hotkey_keys"
  dictation_wait_for 10 "the recording to start" grep -q "recording started" "$log_dir"/quillmere.*
  paplay "$out/speech.wav"
  xdotool key --clearmodifiers "$dictation_hotkey_keys"
  dictation_transcribed() {
    local failure
    failure=$(grep -hE " ERROR |audio too (quiet|short)" "$log_dir"/quillmere.* | tail -n 1 || true)
    [[ -z $failure ]] || fail "the dictation failed: ${failure#* }"
    grep -q "transcription: " "$log_dir"/quillmere.*
  }
  dictation_wait_for 60 "the transcription" dictation_transcribed
  dictation_wait_for 15 "the text in the target window" grep -q '^text:.' "$out/target.out"
  sleep 0.5  # the last keystrokes of the paste settle
}

dictation_transcription() { # LOG_DIR
  grep -h "transcription: " "$1"/quillmere.* | tail -n 1 | sed 's/.*transcription: //'
}

dictation_pasted() { # OUT
  grep '^text:' "$1/target.out" | tail -n 1 | cut -c6-
}
