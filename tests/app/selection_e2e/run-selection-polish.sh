#!/usr/bin/env bash
# Ctrl+Alt+I end to end: a GTK entry with its text selected on a private X
# server, the accessibility bus and ibus-daemon on a private session bus, the
# engine of this build with a loopback endpoint (127.0.0.1 only, bounded in
# requests and time) as its back-end. The key goes in through XTest; the
# entry must then hold the endpoint's polished text. Exits 77 (skipped)
# without Xvfb, xdotool, the accessibility bus or GTK for Python. Stops
# itself within ~60 s.
#   run-selection-polish.sh ENGINE FAKE_ENDPOINT ENDPOINT_TOOL
set -uo pipefail
. "$(dirname "$0")/../bounded-session.sh"
here="$(cd "$(dirname "$0")" && pwd)"
engine=$1
fake=$2
tool=$3

skip() { echo "skipped: $1"; exit 77; }
command -v Xvfb >/dev/null || skip "Xvfb is not installed"
command -v xdotool >/dev/null || skip "xdotool is not installed"
[[ -x /usr/libexec/at-spi-bus-launcher ]] || skip "at-spi2-core (the accessibility bus) is not installed"
/usr/bin/python3 -c 'import gi; gi.require_version("Gtk", "3.0"); from gi.repository import Gtk' 2>/dev/null ||
  skip "GTK 3 for Python (python3-gi, gir1.2-gtk-3.0) is not installed"

scratch=$(mktemp -d)
mkdir -m 700 "$scratch/run"
export HOME="$scratch" XDG_CONFIG_HOME="$scratch/config" XDG_CACHE_HOME="$scratch/cache" \
  XDG_DATA_HOME="$scratch/data" XDG_RUNTIME_DIR="$scratch/run" HF_HUB_CACHE="$scratch/hub"
unset DISPLAY WAYLAND_DISPLAY IBUS_ADDRESS DBUS_SESSION_BUS_ADDRESS
desktop_environment ibus
export BREVANTO_LOG_LEVEL=${BREVANTO_LOG_LEVEL:-error}
fake_pid=
cleanup() {
  [[ -n "$fake_pid" ]] && kill "$fake_pid" 2>/dev/null && wait "$fake_pid" 2>/dev/null
  rm -rf "$scratch"
}
trap cleanup EXIT

"$fake" --seconds 60 --requests 100 > "$scratch/endpoint.url" 2>"$scratch/endpoint.log" &
fake_pid=$!
for _ in $(seq 1 100); do [[ -s "$scratch/endpoint.url" ]] && break; sleep 0.05; done
url=$(head -n1 "$scratch/endpoint.url")
[[ -n "$url" ]] || { echo "the endpoint did not start"; exit 1; }
id=$(echo "sk-local" | "$tool" add --base-url "$url" --model toy --name toy) || exit 1
"$tool" use "$id" >/dev/null || exit 1

export ENGINE="$engine" HERE="$here" SOURCE="我们明天再聊这个问题吧" EXPECTED="我们明天再聊这个问题吧。"
bounded_session "$scratch" 60 dbus-run-session -- bash -c '
  set -u
  pids=()
  # The last started first: the X server goes last.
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
  BREVANTO_LOG_LEVEL=info "$ENGINE" 2>>"$XDG_RUNTIME_DIR/engine.log" & pids+=($!)
  /usr/bin/python3 "$HERE/gtk_selection.py" "$SOURCE" > "$XDG_RUNTIME_DIR/app.out" 2>/dev/null & pids+=($!)
  for _ in $(seq 100); do grep -q ready "$XDG_RUNTIME_DIR/app.out" 2>/dev/null && break; sleep 0.1; done
  grep -q ready "$XDG_RUNTIME_DIR/app.out" || { echo "the GTK window did not come up"; exit 1; }
  # The hot key is the engine'"'"'s only while it is the active engine.
  for _ in $(seq 100); do
    ibus engine brevanto >/dev/null 2>&1 && [[ "$(ibus engine 2>/dev/null)" == brevanto ]] && break
    sleep 0.2
  done
  [[ "$(ibus engine 2>/dev/null)" == brevanto ]] || { echo "the engine did not register"; exit 1; }
  for _ in $(seq 50); do grep -q "hot keys grabbed" "$XDG_RUNTIME_DIR/engine.log" && break; sleep 0.1; done
  sleep 1
  # A press that finds no selection (the field still getting its focus
  # back) changes nothing; a person would press again, and so does this.
  for _ in 1 2 3; do
    xdotool key --clearmodifiers ctrl+alt+i
    for _ in $(seq 50); do
      grep -qxF "text $EXPECTED" "$XDG_RUNTIME_DIR/app.out" && break 2
      sleep 0.1
    done
  done
  cat "$XDG_RUNTIME_DIR/app.out"
  if tail -n1 "$XDG_RUNTIME_DIR/app.out" | grep -qxF "text $EXPECTED"; then
    echo "selection polish: ok"
  else
    echo "selection polish: FAILED; the engine said:"
    cat "$XDG_RUNTIME_DIR/engine.log"
    exit 1
  fi
' 2>&1 | grep -v "Failed to set fd limit"
status=${PIPESTATUS[0]}
if [[ $status != 0 ]]; then
  echo "requests the endpoint saw:"
  cat "$scratch/endpoint.log"
fi
exit "$status"
