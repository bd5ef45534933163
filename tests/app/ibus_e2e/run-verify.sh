#!/usr/bin/env bash
# `--verify` against a private session bus and ibus-daemon, with settings in
# a keyfile under a private home: first a daemon that does not know the
# engine, then one that reads its component file, with the engine neither
# preloaded nor selected and then both, and last one whose engine fails to
# load its data (an empty bigram.bin in the lexicon override folder): the
# reason must reach engine.log, --verify and a desktop notification, and
# --verify must see the cause mended. Bounds its own time and stops what
# it started.
#   run-verify.sh ENGINE
set -uo pipefail
. "$(dirname "$0")/../bounded-session.sh"
engine=$1
scratch=$(mktemp -d)
mkdir -m 700 "$scratch/run" "$scratch/component"
export HOME="$scratch" XDG_CONFIG_HOME="$scratch/config" XDG_CACHE_HOME="$scratch/cache" \
  XDG_DATA_HOME="$scratch/data" XDG_RUNTIME_DIR="$scratch/run" GSETTINGS_BACKEND=keyfile
unset DISPLAY WAYLAND_DISPLAY IBUS_ADDRESS DBUS_SESSION_BUS_ADDRESS IBUS_COMPONENT_PATH
desktop_environment gtk-im-context-simple
export ENGINE="$engine" BREVANTO_LOG_LEVEL=${BREVANTO_LOG_LEVEL:-error}
trap 'rm -rf "$scratch"' EXIT
"$engine" --xml > "$scratch/component/brevanto.xml" || exit 1

# SCRIPT runs beside a fresh daemon, with expect STATUS STDOUT STDERR.
with_daemon() {
  bounded_session "$scratch" 40 dbus-run-session -- bash -c '
    set -u
    ibus-daemon --panel=disable --daemonize --replace --cache=none
    trap "ibus exit >/dev/null 2>&1" EXIT
    for _ in $(seq 1 100); do
      ibus list-engine >/dev/null 2>&1 && break
      sleep 0.1
    done
    expect() {
      out=$("$ENGINE" --verify 2>"$HOME/err"); status=$?
      err=$(cat "$HOME/err")
      if [[ "$status" != "$1" || "$out" != "$2" || "$err" != "$3" ]]; then
        echo "FAILED: --verify gave $status, \"$out\", \"$err\"; wanted $1, \"$2\", \"$3\""
        exit 1
      fi
    }
    '"$1" 2>&1 | grep -v "Failed to set fd limit\|dbus-daemon\|SpiRegistry"
  return "${PIPESTATUS[0]}"
}

with_daemon 'expect 1 "" "Brevanto: NOT registered — brevanto absent from the engines ibus-daemon lists"' || exit 1
export IBUS_COMPONENT_PATH="$scratch/component:/usr/share/ibus/component"
with_daemon '
  expect 2 "Brevanto: registered=YES parent_enabled=false mode_enabled=false selected=false id=brevanto" ""
  gsettings set org.freedesktop.ibus.general preload-engines "[\"brevanto\"]"
  ibus engine brevanto
  expect 0 "Brevanto: registered=YES parent_enabled=true mode_enabled=true selected=true id=brevanto" ""
' || exit 1
# The daemon starts the engine, which cannot load its data.
mkdir -p "$scratch/data/Brevanto" && : > "$scratch/data/Brevanto/bigram.bin"
export NOTIFICATIONS="$(dirname "$0")/fake-notifications.py"
with_daemon '
  /usr/bin/python3 "$NOTIFICATIONS" "$HOME/notes" 35 & notifications=$!
  for _ in $(seq 1 50); do [[ -e "$HOME/notes.ready" ]] && break; sleep 0.1; done
  gsettings set org.freedesktop.ibus.general preload-engines "[\"brevanto\"]"
  timeout 5 ibus engine brevanto >/dev/null 2>&1 &
  log="$XDG_DATA_HOME/org.brevanto.inputmethod.Brevanto/engine.log"
  for _ in $(seq 1 100); do grep -q "the engine could not start" "$log" 2>/dev/null && break; sleep 0.1; done
  if ! grep -q "the engine could not start: failed to load lexicon/readings/associations" "$log" 2>/dev/null; then
    echo "FAILED: engine.log says no reason; it holds:"; cat "$log" 2>/dev/null | tail -5; exit 1
  fi
  out=$("$ENGINE" --verify 2>"$HOME/err"); status=$?
  if [[ "$status" != 3 || "$(cat "$HOME/err")" != "Brevanto: the engine could not start — failed to load lexicon/readings/associations"* ]]; then
    echo "FAILED: --verify gave $status, \"$out\", \"$(cat "$HOME/err")\" after a failed start"; exit 1
  fi
  # When the supervisor gives up, the desktop user is told why and how to
  # bring the engine back.
  for _ in $(seq 1 150); do grep -q "Brevanto 没能启动" "$HOME/notes" 2>/dev/null && break; sleep 0.1; done
  if ! grep -q "bigram.bin" "$HOME/notes" 2>/dev/null || ! grep -q "ibus engine brevanto" "$HOME/notes"; then
    echo "FAILED: no desktop notification with the reason and the command; it got:"; cat "$HOME/notes" 2>/dev/null
    grep -v "^$" "$log" | tail -3; exit 1
  fi
  # The notification is in: the fake server has done its part.
  kill "$notifications" 2>/dev/null
  wait
  # The cause mended: --verify says so, and the command brings the engine back.
  rm "$XDG_DATA_HOME/Brevanto/bigram.bin"
  expect 0 "Brevanto: registered=YES parent_enabled=true mode_enabled=true selected=false id=brevanto" \
    "Brevanto: the engine'"'"'s last start failed, and that is mended now: ibus engine brevanto starts it again"
  ibus engine brevanto
  for _ in $(seq 1 150); do
    ls "$XDG_RUNTIME_DIR/org.brevanto.inputmethod.Brevanto/engines/"*.pid >/dev/null 2>&1 && break; sleep 0.1
  done
  expect 0 "Brevanto: registered=YES parent_enabled=true mode_enabled=true selected=true id=brevanto" ""
' || exit 1
echo "verify: not registered, registered, enabled and selected, failed to start, mended"
