#!/usr/bin/env bash
# Dictation end to end: a GTK entry on a private X server, the accessibility
# bus and ibus-daemon on a private session bus, a private PulseAudio server
# (its own runtime folder) whose default microphone is fed an espeak-ng
# utterance at 48 kHz stereo, and the loopback fake of the hosted service
# (127.0.0.1 only, bounded in requests and time) with a signed-in account.
# Ctrl+Shift+Space goes in through XTest (held for 2 s), the utterance
# plays, Ctrl+Shift+Space again: the first transcription fails (the clip is kept), the next
# press retries it, and the entry must then hold the service's polished
# transcript. Exits 77 (skipped) without Xvfb, xdotool, the accessibility
# bus, GTK for Python, PulseAudio, espeak-ng or sox. Stops itself within
# ~90 s.
# With SPEECH_MODEL_WRITER the account stays signed out and the planted
# on-device speech model is seeded instead: the entry must get its "你好"
# at the first try, and the service must see no request at all.
# With --switch-account the engine starts signed out and the account changes
# while it runs: signed in with the account tool, the next dictation goes to
# the service; signed out with it, the next one sends nothing, keeps its clip
# and shows the signed-out hint (read through a stand-in panel); signed in
# again as the settings program does it (the tool, then its bus call), the
# next press retries the clip through the service.
#   run-dictation.sh ENGINE FAKE_SERVICE ACCOUNT_TOOL [SPEECH_MODEL_WRITER|--switch-account]
set -uo pipefail
. "$(dirname "$0")/../bounded-session.sh"
here="$(cd "$(dirname "$0")" && pwd)"
engine=$1
fake=$2
account=$3
speech_writer=${4:-}

skip() { echo "skipped: $1"; exit 77; }
for tool in Xvfb xdotool pulseaudio pactl espeak-ng sox; do
  command -v "$tool" >/dev/null || skip "$tool is not installed"
done
[[ -x /usr/libexec/at-spi-bus-launcher ]] || skip "at-spi2-core (the accessibility bus) is not installed"
/usr/bin/python3 -c 'import gi; gi.require_version("Gtk", "3.0"); from gi.repository import Gtk' 2>/dev/null ||
  skip "GTK 3 for Python (python3-gi, gir1.2-gtk-3.0) is not installed"

scratch=$(mktemp -d)
mkdir -m 700 "$scratch/run" "$scratch/pulse"
export HOME="$scratch" XDG_CONFIG_HOME="$scratch/config" XDG_CACHE_HOME="$scratch/cache" \
  XDG_DATA_HOME="$scratch/data" XDG_RUNTIME_DIR="$scratch/run" HF_HUB_CACHE="$scratch/hub"
unset DISPLAY WAYLAND_DISPLAY IBUS_ADDRESS DBUS_SESSION_BUS_ADDRESS PULSE_SERVER
desktop_environment ibus
export BREVANTO_LOG_LEVEL=${BREVANTO_LOG_LEVEL:-error}
fake_pid=
pulse_pid=
cleanup() {
  [[ -n "$fake_pid" ]] && kill "$fake_pid" 2>/dev/null && wait "$fake_pid" 2>/dev/null
  [[ -n "$pulse_pid" ]] && kill "$pulse_pid" 2>/dev/null && wait "$pulse_pid" 2>/dev/null
  rm -rf "$scratch"
}
trap cleanup EXIT

# The utterance, as the microphone will hear it.
espeak-ng -v cmn -w "$scratch/say.wav" "今天天气不错" >/dev/null 2>&1 || skip "espeak-ng has no Mandarin voice"
sox "$scratch/say.wav" -r 48000 -c 2 -b 16 -e signed-integer -t raw "$scratch/feed.raw" pad 0.3 0.3 || exit 1

# PulseAudio of this test only: a null sink and a microphone fed from a FIFO.
start_test_microphone "$scratch/pulse" 30
pulse_pid=$test_microphone_pid
for _ in $(seq 1 100); do [[ -S "$scratch/pulse/native" ]] && break; sleep 0.05; done
[[ -S "$scratch/pulse/native" ]] || { echo "PulseAudio did not start"; cat "$scratch/pulse.log"; exit 1; }

if [[ "$speech_writer" == --switch-account ]]; then
  mode=switch expected="今天天气不错。" fail_voice=0
elif [[ -n "$speech_writer" ]]; then
  "$speech_writer" "$XDG_DATA_HOME/org.brevanto.inputmethod.Brevanto/models/models/mlx-community/Qwen3-ASR-0.6B-8bit" ||
    exit 1
  mode=local expected="你好" fail_voice=0
else
  mode=hosted expected="今天天气不错。" fail_voice=1
fi
"$fake" --seconds 90 --requests 200 --code 424242 --fail-voice "$fail_voice" > "$scratch/service.out" 2>"$scratch/service.log" &
fake_pid=$!
for _ in $(seq 1 100); do [[ -s "$scratch/service.out" ]] && break; sleep 0.05; done
url=$(head -n1 "$scratch/service.out")
[[ -n "$url" ]] || { echo "the fake service did not start"; exit 1; }
"$account" service "$url" >/dev/null || exit 1
if [[ $mode == hosted ]]; then
  echo 424242 | "$account" sign-in someone@example.com >/dev/null || { echo "sign-in failed"; exit 1; }
fi

export ENGINE="$engine" HERE="$here" FEED="$scratch/feed.raw" FIFO="$scratch/pulse/mic.fifo" \
  EXPECTED="$expected" MODE="$mode" ACCOUNT="$account" SERVICE_LOG="$scratch/service.log"
bounded_session "$scratch" 80 dbus-run-session -- bash -c '
  set -u
  pids=()
  cleanup() {
    for ((i = ${#pids[@]} - 1; i >= 0; i--)); do kill "${pids[i]}" 2>/dev/null; wait "${pids[i]}" 2>/dev/null; done
    ibus exit >/dev/null 2>&1
  }
  trap cleanup EXIT
  Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$XDG_RUNTIME_DIR/display" >/dev/null 2>&1 & pids+=($!)
  for _ in $(seq 50); do [[ -s "$XDG_RUNTIME_DIR/display" ]] && break; sleep 0.1; done
  display=":$(head -n1 "$XDG_RUNTIME_DIR/display")"
  [[ "$display" != ":" ]] || { echo "Xvfb did not start"; exit 1; }
  export DISPLAY="$display" GTK_A11Y=atspi NO_AT_BRIDGE=0
  /usr/libexec/at-spi-bus-launcher --launch-immediately >/dev/null 2>&1 & pids+=($!)
  ibus-daemon --panel=disable --daemonize --replace --cache=none
  for _ in $(seq 1 100); do ibus list-engine >/dev/null 2>&1 && break; sleep 0.1; done
  if [[ $MODE == switch ]]; then
    /usr/bin/python3 "$HERE/aux_text_panel.py" > "$XDG_RUNTIME_DIR/panel.out" 2>&1 & pids+=($!)
    for _ in $(seq 50); do grep -q "panel ready" "$XDG_RUNTIME_DIR/panel.out" && break; sleep 0.1; done
    grep -q "panel ready" "$XDG_RUNTIME_DIR/panel.out" || { echo "the stand-in panel did not start"; exit 1; }
  fi
  BREVANTO_LOG_LEVEL=info "$ENGINE" 2>>"$XDG_RUNTIME_DIR/engine.log" & pids+=($!)
  /usr/bin/python3 "$HERE/gtk_dictation.py" > "$XDG_RUNTIME_DIR/app.out" 2>/dev/null & pids+=($!)
  for _ in $(seq 100); do grep -q ready "$XDG_RUNTIME_DIR/app.out" 2>/dev/null && break; sleep 0.1; done
  grep -q ready "$XDG_RUNTIME_DIR/app.out" || { echo "the GTK window did not come up"; exit 1; }
  for _ in $(seq 100); do
    ibus engine brevanto >/dev/null 2>&1 && [[ "$(ibus engine 2>/dev/null)" == brevanto ]] && break
    sleep 0.2
  done
  [[ "$(ibus engine 2>/dev/null)" == brevanto ]] || { echo "the engine did not register"; exit 1; }
  for _ in $(seq 50); do grep -q "hot keys grabbed" "$XDG_RUNTIME_DIR/engine.log" && break; sleep 0.1; done
  sleep 1
  press() { xdotool key --clearmodifiers ctrl+shift+space; }
  waitlog() {
    for _ in $(seq 100); do grep -q "$1" "$XDG_RUNTIME_DIR/engine.log" && return 0; sleep 0.1; done
    return 1
  }
  # Until PATTERN is on N lines of FILE (the engine log unless given).
  waitcount() {
    for _ in $(seq 100); do
      (($(grep -c "$1" "${3:-$XDG_RUNTIME_DIR/engine.log}") >= $2)) && return 0
      sleep 0.1
    done
    return 1
  }
  fail() {
    echo "dictation: FAILED ($1); the entry said:"
    cat "$XDG_RUNTIME_DIR/app.out"
    [[ -f "$XDG_RUNTIME_DIR/panel.out" ]] && { echo "the panel showed:"; cat "$XDG_RUNTIME_DIR/panel.out"; }
    echo "the engine said:"
    cat "$XDG_RUNTIME_DIR/engine.log"
    exit 1
  }
  # The microphone hears the utterance at the pace of real time.
  speak() {
    /usr/bin/python3 -c "
import sys, time
data = open(sys.argv[1], \"rb\").read()
step = 48000 * 2 * 2 // 50
with open(sys.argv[2], \"wb\", buffering=0) as fifo:
    for at in range(0, len(data), step):
        fifo.write(data[at:at + step])
        time.sleep(0.02)
" "$FEED" "$FIFO"
  }
  # Dictation number N: a press, the utterance, a press.
  dictate() {
    press
    waitcount "press decision=start" "$1" || fail "press $1 did not start a recording"
    sleep 0.3
    speak
    press
    waitcount "press decision=stop" "$1" || fail "press $1 did not stop the recording"
  }
  if [[ $MODE == switch ]]; then
    echo 424242 | "$ACCOUNT" sign-in someone@example.com >/dev/null || fail "sign-in failed"
    dictate 1
    for _ in $(seq 100); do grep -qxF "text $EXPECTED" "$XDG_RUNTIME_DIR/app.out" && break; sleep 0.1; done
    grep -qxF "text $EXPECTED" "$XDG_RUNTIME_DIR/app.out" || fail "signed in just now, the entry did not get the transcript"
    grep -q "transcribed id=[0-9]* viaCloud=true" "$XDG_RUNTIME_DIR/engine.log" || fail "the service did not transcribe it"
    # What the service heard so far is printed within 0.2 s.
    sleep 0.4
    heard=$(wc -l < "$SERVICE_LOG")
    "$ACCOUNT" sign-out >/dev/null || fail "sign-out failed"
    signed_out=$(date +%s%N)
    dictate 2
    waitlog "failed id=[0-9]* reason=.*missing_credential.*retryable=true" ||
      fail "signed out just now, the dictation did not fail for want of an account"
    waitcount "aux 还没登录，去「设置 › 账号」登录一下" 1 "$XDG_RUNTIME_DIR/panel.out" ||
      fail "the signed-out hint was not shown"
    sleep 0.4
    (($(wc -l < "$SERVICE_LOG") == heard)) || fail "a signed-out dictation reached the service"
    tail -n1 "$XDG_RUNTIME_DIR/app.out" | grep -qxF "text $EXPECTED" || fail "text arrived although signed out"
    # When the running engine re-wired itself after the sign-out.
    line=$(grep -m1 "account changed signedIn=false" "$XDG_RUNTIME_DIR/engine.log") ||
      fail "the engine did not log the sign-out"
    echo "sign-out re-wired $(( ($(date -d "${line:0:23}" +%s%N) - signed_out) / 1000000 )) ms after the tool ended"
    # As the settings program signs in: stored, then the engine is told.
    echo 424242 | "$ACCOUNT" sign-in someone@example.com >/dev/null || fail "the second sign-in failed"
    gdbus call --session --dest org.brevanto.inputmethod.Brevanto.Engine --object-path /org/brevanto/inputmethod/Brevanto \
      --method org.brevanto.inputmethod.Brevanto.Account.CredentialChanged true >/dev/null ||
      fail "the engine refused the call the settings program makes"
    press
    waitcount "retry requested" 1 || fail "the press after signing in again did not retry the kept clip"
    for _ in $(seq 100); do grep -qxF "text $EXPECTED$EXPECTED" "$XDG_RUNTIME_DIR/app.out" && break; sleep 0.1; done
    grep -qxF "text $EXPECTED$EXPECTED" "$XDG_RUNTIME_DIR/app.out" || fail "the retry did not write the transcript"
    waitcount "transcribed id=[0-9]* viaCloud=true" 2 || fail "the retry was not transcribed by the service"
    echo "dictation: ok"
    exit 0
  fi
  # Held for 2 s, as while speaking: the grab keeps the field from reporting
  # its focus until the release, and the dictation must still take it.
  xdotool keydown ctrl+shift+space
  sleep 2
  xdotool keyup ctrl+shift+space
  waitlog "press decision=start" || fail "the hot key did not start a recording"
  grep -q "turn abandoned" "$XDG_RUNTIME_DIR/engine.log" && fail "the held key did not take the field"
  sleep 0.5
  speak
  press
  waitlog "press decision=stop" || fail "the second press did not stop the recording"
  if [[ $MODE == local ]]; then
    for _ in $(seq 100); do grep -qxF "text $EXPECTED" "$XDG_RUNTIME_DIR/app.out" && break; sleep 0.1; done
    grep -qxF "text $EXPECTED" "$XDG_RUNTIME_DIR/app.out" || fail "the entry did not get the on-device transcript"
    echo "dictation: ok"
    exit 0
  fi
  waitlog "transcribe failed status=503" || fail "the first transcription did not fail as scripted"
  sleep 0.5
  grep -q "^text " "$XDG_RUNTIME_DIR/app.out" && fail "text arrived although the transcription failed"
  # The kept clip is retried by the next press, without the microphone. A
  # press that finds the field not answering yet (its focus just came back
  # from the grab) keeps the clip; a person would press again, and so does
  # this.
  for _ in 1 2 3; do
    press
    waitlog "retry requested" && break
  done
  grep -q "retry requested" "$XDG_RUNTIME_DIR/engine.log" || fail "the press did not retry the kept clip"
  for _ in $(seq 100); do grep -qxF "text $EXPECTED" "$XDG_RUNTIME_DIR/app.out" && break; sleep 0.1; done
  grep -qxF "text $EXPECTED" "$XDG_RUNTIME_DIR/app.out" || fail "the entry did not get the polished transcript"
  echo "dictation: ok"
' 2>&1 | grep -v "Failed to set fd limit"
status=${PIPESTATUS[0]}
if [[ $status == 0 && $mode == local && -s "$scratch/service.log" ]]; then
  echo "dictation: FAILED (a signed-out dictation reached the service)"
  status=1
fi
if [[ $status != 0 ]]; then
  echo "requests the service saw:"
  cat "$scratch/service.log"
fi
exit "$status"
