#!/usr/bin/env bash
# The learning end to end through IBus in a Qt 5 multi-line text edit on a
# private X server, typed into through Qt's own IBus input context, with
# Qt's accessibility off: IBus is offered only the caret's paragraph, so
# Return leaves the field reading empty. 我们试试 is committed, 试试 selected
# and typed over with 实施, and Return, pressed at once, starts the next
# line before a poll has seen the correction, where 你好 is typed at once
# too; twice. The same
# keys must then give 我们实施, the dictionary must hold uiui 实施 at count
# 2 and no single character, and no Return may have ended the field as
# another one. Skips when a tool is missing; stops itself within ~100 s.
#   run-qt-learning.sh ENGINE DICT_TOOL
set -uo pipefail
. "$(dirname "$0")/../bounded-session.sh"
here="$(cd "$(dirname "$0")" && pwd)"
export ENGINE="$1" DICT="$2" HERE="$here"

skip() { echo "SKIPPED: $1"; exit 0; }
for tool in Xvfb xdotool ibus-daemon dbus-run-session; do command -v "$tool" >/dev/null || skip "$tool is not installed"; done
ls /usr/lib/*/qt5/plugins/platforminputcontexts/libibusplatforminputcontextplugin.so >/dev/null 2>&1 ||
  skip "Qt 5's IBus input context is not installed"
/usr/bin/python3 -c 'from PyQt5 import QtWidgets' 2>/dev/null || skip "PyQt5 is not installed"

scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
export HOME="$scratch" XDG_RUNTIME_DIR="$scratch/run" XDG_CONFIG_HOME="$scratch/config" XDG_DATA_HOME="$scratch/data" \
  XDG_CACHE_HOME="$scratch/cache" BREVANTO_LOG_FILE="$scratch/engine.log" BREVANTO_LOG_LEVEL=debug
mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
unset DISPLAY WAYLAND_DISPLAY IBUS_ADDRESS DBUS_SESSION_BUS_ADDRESS AT_SPI_BUS_ADDRESS
desktop_environment gtk-im-context-simple

bounded_session "$scratch" 100 dbus-run-session -- bash -c '
  set -u; [[ -n "${TRACE:-}" ]] && set -x
  pids=()
  cleanup() {
    exec 7>&- 2>/dev/null
    for p in "${pids[@]}"; do kill "$p" 2>/dev/null; done
    ibus exit >/dev/null 2>&1
  }
  trap cleanup EXIT
  fail() { echo "FAILED: $1"; echo "--- learning log"; grep -a ":learn\]" "$BREVANTO_LOG_FILE" | cut -c25- | tail -40; exit 1; }
  Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$XDG_RUNTIME_DIR/display" >/dev/null 2>&1 & pids+=($!)
  for _ in $(seq 50); do [[ -s "$XDG_RUNTIME_DIR/display" ]] && break; sleep 0.1; done
  [[ -s "$XDG_RUNTIME_DIR/display" ]] || { echo "SKIPPED: Xvfb did not start"; exit 0; }
  export DISPLAY=":$(head -n1 "$XDG_RUNTIME_DIR/display")" QT_IM_MODULE=ibus QT_QPA_PLATFORM=xcb \
    QT_ACCESSIBILITY=0 NO_AT_BRIDGE=1
  ibus-daemon --panel=disable --daemonize --replace --cache=none
  for _ in $(seq 100); do ibus list-engine >/dev/null 2>&1 && break; sleep 0.1; done
  "$ENGINE" & pids+=($!)
  # The engine registers itself once its data is loaded.
  for _ in $(seq 100); do
    ibus engine brevanto >/dev/null 2>&1 && [[ "$(ibus engine 2>/dev/null)" == brevanto ]] && break
    sleep 0.2
  done
  [[ "$(ibus engine 2>/dev/null)" == brevanto ]] || fail "the engine did not register"

  mkfifo "$XDG_RUNTIME_DIR/app.in"
  /usr/bin/python3 "$HERE/qt_learning_app.py" < "$XDG_RUNTIME_DIR/app.in" >> "$XDG_RUNTIME_DIR/app.out" 2>/dev/null &
  pids+=($!)
  exec 7>"$XDG_RUNTIME_DIR/app.in"
  for _ in $(seq 80); do grep -q ready "$XDG_RUNTIME_DIR/app.out" 2>/dev/null && break; sleep 0.1; done
  grep -q ready "$XDG_RUNTIME_DIR/app.out" || { echo "SKIPPED: the Qt window did not come up"; exit 0; }
  window=$(xdotool search --name BrevantoQtLearning | head -n1)
  timeout 20 xdotool windowfocus --sync "$window" || fail "the window did not take the focus"
  sleep 0.5
  keys() { for k in "$@"; do xdotool key --window "$window" --delay 40 "$k"; done; sleep 0.3; }
  dump() { : > "$XDG_RUNTIME_DIR/app.out"; echo dump >&7; sleep 0.3; grep -a "^edit " "$XDG_RUNTIME_DIR/app.out" | cut -d" " -f2-; }
  # Return at once after the correction, before a poll can have seen it,
  # and the next line typed at once too.
  correct() {
    keys w o m f u i u i space
    sleep 2
    keys shift+Left shift+Left u i u i 1 End Return n i h c space Return
    sleep 3.5
  }
  correct
  correct
  keys w o m f u i u i space
  sleep 0.5
  text=$(dump)
  [[ "$text" == "第一行是以前写的。\n我们实施\n你好\n我们实施\n你好\n我们实施" ]] || fail "the edit holds «$text»"
  words=$("$DICT" --db "$XDG_DATA_HOME/org.brevanto.inputmethod.Brevanto/userdict.sqlite" list)
  echo "$words" | grep -qP "^2\tyes\tno\tuiui\t实施\t" || fail "the dictionary holds: $words"
  echo "$words" | grep -qP "\tui\t" && fail "a single character was learned: $words"
  grep -a "reason=otherField" "$BREVANTO_LOG_FILE" && fail "a Return was taken for another field"
  echo "PASSED"
' 2> >(grep -v "Failed to set fd limit" >&2)
