#!/usr/bin/env bash
# The learning end to end through IBus: a GTK window on a private X server
# with its own session bus, accessibility bus and ibus-daemon, the engine of
# this build, and keys typed with XTest. In the text view (a few lines of
# earlier text) and then, over a fresh dictionary, in the entry: 我们试试 is
# committed, 试试 is typed over (view) or deleted (entry) and 实施 typed,
# and the text is sent with Return, twice; then the same keys must give
# 我们实施, and the dictionary must hold uiui 实施 at count 2 and no
# single-character pick. Last, with the window's main loop stalled
# so that accessibility reads time out, the field must not be taken for
# another one. Every event must name the window's program, and the window
# run as a program on the capture denylist must teach nothing. Skips when
# a tool is missing; stops itself within ~170 s.
#   run-gtk-learning.sh ENGINE DICT_TOOL
set -uo pipefail
. "$(dirname "$0")/../bounded-session.sh"
here="$(cd "$(dirname "$0")" && pwd)"
export ENGINE="$1" DICT="$2" HERE="$here"

skip() { echo "SKIPPED: $1"; exit 0; }
for tool in Xvfb xdotool ibus-daemon dbus-run-session; do command -v "$tool" >/dev/null || skip "$tool is not installed"; done
[[ -x /usr/libexec/at-spi-bus-launcher ]] || skip "at-spi2-core is not installed"
ls /usr/lib/*/gtk-3.0/3.0.0/immodules/im-ibus.so >/dev/null 2>&1 || skip "ibus-gtk3 is not installed"
/usr/bin/python3 -c 'import gi; gi.require_version("Gtk", "3.0"); from gi.repository import Gtk' 2>/dev/null ||
  skip "GTK 3 for Python is not installed"

scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
export HOME="$scratch" XDG_RUNTIME_DIR="$scratch/run" XDG_CONFIG_HOME="$scratch/config" XDG_DATA_HOME="$scratch/data" \
  XDG_CACHE_HOME="$scratch/cache" BREVANTO_LOG_FILE="$scratch/engine.log" BREVANTO_LOG_LEVEL=debug
mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
unset DISPLAY WAYLAND_DISPLAY IBUS_ADDRESS DBUS_SESSION_BUS_ADDRESS
desktop_environment ibus

bounded_session "$scratch" 170 dbus-run-session -- bash -c '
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
  export DISPLAY=":$(head -n1 "$XDG_RUNTIME_DIR/display")" GTK_A11Y=atspi NO_AT_BRIDGE=0
  /usr/libexec/at-spi-bus-launcher --launch-immediately >/dev/null 2>&1 & pids+=($!)
  ibus-daemon --panel=disable --daemonize --replace --cache=none
  for _ in $(seq 100); do ibus list-engine >/dev/null 2>&1 && break; sleep 0.1; done
  engine_pid=
  # A fresh engine over a fresh dictionary; it registers itself once its
  # data is loaded.
  start_engine() {
    if [[ -n "$engine_pid" ]]; then kill "$engine_pid"; wait "$engine_pid" 2>/dev/null; fi
    rm -rf "$XDG_DATA_HOME/org.brevanto.inputmethod.Brevanto"
    ibus engine xkb:us::eng >/dev/null 2>&1
    "$ENGINE" & engine_pid=$!; pids+=($engine_pid)
    for _ in $(seq 100); do
      ibus engine brevanto >/dev/null 2>&1 && [[ "$(ibus engine 2>/dev/null)" == brevanto ]] && break
      sleep 0.2
    done
    [[ "$(ibus engine 2>/dev/null)" == brevanto ]] || fail "the engine did not register"
  }
  start_engine

  mkfifo "$XDG_RUNTIME_DIR/app.in"
  /usr/bin/python3 "$HERE/gtk_learning_app.py" < "$XDG_RUNTIME_DIR/app.in" >> "$XDG_RUNTIME_DIR/app.out" 2>/dev/null &
  pids+=($!)
  exec 7>"$XDG_RUNTIME_DIR/app.in"
  for _ in $(seq 80); do grep -q ready "$XDG_RUNTIME_DIR/app.out" 2>/dev/null && break; sleep 0.1; done
  grep -q ready "$XDG_RUNTIME_DIR/app.out" || { echo "SKIPPED: the GTK window did not come up"; exit 0; }
  window=$(xdotool search --name BrevantoLearning | head -n1)
  app() { echo "$1" >&7; sleep 0.3; }
  keys() { for k in "$@"; do xdotool key --window "$window" --delay 40 "$k"; done; sleep 0.3; }
  dump() { : > "$XDG_RUNTIME_DIR/app.out"; app dump; grep -a "^$1 " "$XDG_RUNTIME_DIR/app.out" | cut -d" " -f2-; }
  # 我们试试, then 试试 selected and typed over with 实施 (the word list’s first entry), then sent.
  # In the entry 试试 is deleted with Backspace: GTK 3 tells IBus of no
  # selection, so a selected 试试 reads as the text after the caret, and
  # with it after the caret the list offers 试试 first.
  # A key IBus hands back to GTK is put back in the window’s queue and may
  # act after keys sent later, so each step waits until the field shows it
  # before the next keys go.
  shows() {
    local what="$1" pattern="$2" seen
    for _ in $(seq 40); do
      seen=$(dump "$what")
      [[ "$seen" == $pattern ]] && return 0
      sleep 0.25
    done
    fail "$widget: typing left «$seen» where $what should match «$pattern»"
  }
  correct() {
    keys w o m f u i u i space
    shows "$widget" "*我们试试"
    if [[ "$widget" == entry ]]; then
      keys BackSpace BackSpace
      shows "$widget" "*我们"
      keys u i u i 1
    else
      keys shift+Left shift+Left
      shows selected "试试"
      keys u i u i 1 End
    fi
    shows "$widget" "*我们实施"
    sleep 3.5
    # GTK reports its text to IBus as a key arrives, before the key acts:
    # Return shows the corrected text, the caret key after it the field (or
    # line) emptied, as the next typing would.
    keys Return
    sleep 2
    keys Right
    sleep 3.5
  }
  timeout 20 xdotool windowfocus --sync "$window" || fail "the window did not take the focus"
  for widget in view entry; do
    # Each widget learns into a dictionary of its own.
    [[ "$widget" == entry ]] && start_engine
    app "focus $widget"
    correct
    correct
    keys w o m f u i u i space
    sleep 0.5
    text=$(dump "$widget")
    [[ "$text" == *"我们实施" ]] || fail "$widget: the same keys gave «$text»"
    [[ "$widget" == view ]] && { [[ "$text" == "第一行是以前写的。\n第二行也是。\n我们实施\n我们实施\n我们实施" ]] || fail "view holds «$text»"; }
    words=$("$DICT" --db "$XDG_DATA_HOME/org.brevanto.inputmethod.Brevanto/userdict.sqlite" list)
    echo "$widget: $(echo "$words" | tail -n +2 | cut -f1,4,5 | tr "\t\n" " ;")"
    echo "$words" | grep -qP "^2\tyes\tno\tuiui\t实施\t" || fail "$widget: the dictionary holds: $words"
    echo "$words" | grep -qP "\tui\t" && fail "$widget: a single character was learned: $words"
    keys Return
    sleep 2
  done

  # Accessibility slow to answer: the field stays the same field.
  # (The entry, left now, may still be followed: its end as another field
  # comes first.)
  app "focus view"
  sleep 2
  keys n i h c space
  mark=$(wc -l < "$BREVANTO_LOG_FILE")
  app "stall 5"
  sleep 6
  tail -n +"$((mark + 1))" "$BREVANTO_LOG_FILE" | grep -a "reason=otherField" &&
    fail "a slow read was taken for another field"
  grep -aq "took longer than" "$BREVANTO_LOG_FILE" || echo "note: no accessibility read timed out"

  # Every event names the program it was typed in.
  apps=$("$DICT" --db "$XDG_DATA_HOME/org.brevanto.inputmethod.Brevanto/userdict.sqlite" events 100 | tail -n +2 | cut -f4 | sort -u)
  [[ "$apps" == gtk_learning_app.py ]] || fail "the events name the applications «$apps»"
  # The same window run as a program on the capture denylist: a word picked
  # there and sent teaches nothing.
  echo quit >&7; exec 7>&-
  ln -s "$HERE/gtk_learning_app.py" "$XDG_RUNTIME_DIR/xfce4-terminal"
  : > "$XDG_RUNTIME_DIR/app.out"
  "$XDG_RUNTIME_DIR/xfce4-terminal" < "$XDG_RUNTIME_DIR/app.in" >> "$XDG_RUNTIME_DIR/app.out" 2>/dev/null & pids+=($!)
  exec 7>"$XDG_RUNTIME_DIR/app.in"
  for _ in $(seq 80); do grep -q ready "$XDG_RUNTIME_DIR/app.out" 2>/dev/null && break; sleep 0.1; done
  window=$(xdotool search --name BrevantoLearning | tail -n1)
  timeout 20 xdotool windowfocus --sync "$window" || fail "the denylisted window did not take the focus"
  app "focus entry"
  before=$("$DICT" --db "$XDG_DATA_HOME/org.brevanto.inputmethod.Brevanto/userdict.sqlite" events 100 | wc -l)
  widget=entry
  keys u i 2
  shows entry "?*"
  keys Return
  sleep 2
  keys u i 2 Return
  sleep 2
  after=$("$DICT" --db "$XDG_DATA_HOME/org.brevanto.inputmethod.Brevanto/userdict.sqlite" events 100 | wc -l)
  [[ "$after" == "$before" ]] || fail "the denylisted program was learned from: $("$DICT" --db "$XDG_DATA_HOME/org.brevanto.inputmethod.Brevanto/userdict.sqlite" events 5)"
  grep -aq "picks dropped reason=suppressed" "$BREVANTO_LOG_FILE" || fail "no pick was dropped as suppressed"
  echo "PASSED"
' 2> >(grep -v "Failed to set fd limit" >&2)
