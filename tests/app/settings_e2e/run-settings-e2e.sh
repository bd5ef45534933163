#!/usr/bin/env bash
# The settings program end to end: a private X server, session bus,
# accessibility bus and ibus-daemon, the engine of this build (it offers its
# areas on that session bus), then one case (case_CASE.py), which starts the
# settings program itself and drives it through AT-SPI. Screenshots go to
# $SETTINGS_SHOTS (default: a folder under the build's tests). Helper paths a
# case needs (fake endpoint, tools) come in the environment. Skips (exit 77)
# when a tool is missing; stops itself within 140 s (times
# $BREVANTO_TEST_TIME_SCALE), which is also how long the servers a case
# starts may live ($SESSION_SECONDS). A new case is a new
# case_NAME.py beside this (CMake makes a test of each) built on
# settings_e2e.py.
#   run-settings-e2e.sh ENGINE SETTINGS CASE
set -uo pipefail
. "$(dirname "$0")/../bounded-session.sh"
here="$(cd "$(dirname "$0")" && pwd)"
export ENGINE="$1" SETTINGS="$2" CASE="$3" HERE="$here"
export SHOTS="${SETTINGS_SHOTS:-$(dirname "$SETTINGS")/../tests/settings-screenshots}"

skip() { echo "SKIPPED: $1"; exit 77; }
for tool in Xvfb xdotool ibus-daemon dbus-run-session fc-list; do
  command -v "$tool" >/dev/null || skip "$tool is not installed"
done
[[ -x /usr/libexec/at-spi-bus-launcher ]] || skip "at-spi2-core is not installed"
/usr/bin/python3 -c '
import gi
gi.require_version("Atspi", "2.0"); gi.require_version("Gdk", "3.0"); gi.require_version("GdkX11", "3.0")
from gi.repository import Atspi, Gdk, GdkX11' 2>/dev/null ||
  skip "AT-SPI and GDK for Python (python3-gi, gir1.2-atspi-2.0, gir1.2-gtk-3.0) are not installed"
[[ -n "$(fc-list :lang=zh-cn file)" ]] || skip "no font for Simplified Chinese (fonts-noto-cjk)"
mkdir -p "$SHOTS"

scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
export HOME="$scratch" XDG_RUNTIME_DIR="$scratch/run" XDG_CONFIG_HOME="$scratch/config" XDG_DATA_HOME="$scratch/data" \
  XDG_CACHE_HOME="$scratch/cache" HF_HUB_CACHE="$scratch/hub" BREVANTO_LOG_FILE="$scratch/engine.log" \
  BREVANTO_LOG_LEVEL=info
mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
# The engine downloads models from here; a case that needs the model server
# starts it on this port (loopback only).
MODEL_SERVER_PORT=$(/usr/bin/python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
export MODEL_SERVER_PORT BREVANTO_MODELS_BASE_URL="http://127.0.0.1:$MODEL_SERVER_PORT"
unset DISPLAY WAYLAND_DISPLAY IBUS_ADDRESS DBUS_SESSION_BUS_ADDRESS
export SESSION_SECONDS=$((140 * ${BREVANTO_TEST_TIME_SCALE:-1}))
desktop_environment gtk-im-context-simple

bounded_session "$scratch" 140 dbus-run-session -- bash -c '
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
  [[ -s "$XDG_RUNTIME_DIR/display" ]] || { echo "SKIPPED: Xvfb did not start"; exit 77; }
  export DISPLAY=":$(head -n1 "$XDG_RUNTIME_DIR/display")" GTK_A11Y=atspi NO_AT_BRIDGE=0
  /usr/libexec/at-spi-bus-launcher --launch-immediately >/dev/null 2>&1 & pids+=($!)
  ibus-daemon --panel=disable --daemonize --replace --cache=none
  for _ in $(seq 100); do ibus list-engine >/dev/null 2>&1 && break; sleep 0.1; done
  ibus list-engine >/dev/null 2>&1 || { echo "FAILED: ibus-daemon did not answer within 10 s"; exit 1; }
  "$ENGINE" & pids+=($!)
  # The engine takes its bus name once its data is loaded (slower in a
  # sanitizer build among other tests).
  engine_named() {
    gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus \
      --method org.freedesktop.DBus.NameHasOwner org.brevanto.inputmethod.Brevanto.Engine 2>/dev/null | grep -q true
  }
  for _ in $(seq 300); do engine_named && break; sleep 0.1; done
  if ! engine_named; then
    echo "FAILED: the engine did not take its bus name within 30 s"
    tail -n 20 "$BREVANTO_LOG_FILE" 2>/dev/null
    exit 1
  fi
  /usr/bin/python3 "$HERE/case_$CASE.py"
  status=$?
  if [[ $status != 0 ]]; then echo "--- engine log"; tail -n 40 "$BREVANTO_LOG_FILE" 2>/dev/null; fi
  exit $status
' 2>&1 | grep -v "Failed to set fd limit\|Screen coordinates not supported\|^$"
exit "${PIPESTATUS[0]}"
