#!/usr/bin/env bash
# Whatever ends the engine, the next key in the field is Brevanto's: the
# daemon starts the engine from its component file for a GTK entry on a
# private X server, and after kill -9 of the engine, after `--quit` and
# after "退出 Brevanto" in its menu, nihc Space typed into the entry must
# still give 你好, from a new engine process. Skips when a tool is missing;
# stops itself within ~120 s.
#   run-restart.sh ENGINE
set -uo pipefail
. "$(dirname "$0")/../bounded-session.sh"
here="$(cd "$(dirname "$0")" && pwd)"
export ENGINE="$1" HERE="$here"

skip() { echo "SKIPPED: $1"; exit 0; }
for tool in Xvfb xdotool ibus-daemon dbus-run-session; do command -v "$tool" >/dev/null || skip "$tool is not installed"; done
ls /usr/lib/*/gtk-3.0/3.0.0/immodules/im-ibus.so >/dev/null 2>&1 || skip "ibus-gtk3 is not installed"
/usr/bin/python3 -c 'import gi; gi.require_version("Gtk", "3.0"); gi.require_version("IBus", "1.0"); from gi.repository import Gtk, IBus' \
  2>/dev/null || skip "GTK 3 or IBus for Python is not installed"

scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
export HOME="$scratch" XDG_RUNTIME_DIR="$scratch/run" XDG_CONFIG_HOME="$scratch/config" XDG_DATA_HOME="$scratch/data" \
  XDG_CACHE_HOME="$scratch/cache" BREVANTO_LOG_FILE="$scratch/engine.log" BREVANTO_LOG_LEVEL=info GSETTINGS_BACKEND=keyfile
mkdir -p "$XDG_RUNTIME_DIR" "$scratch/component" && chmod 700 "$XDG_RUNTIME_DIR"
unset DISPLAY WAYLAND_DISPLAY IBUS_ADDRESS DBUS_SESSION_BUS_ADDRESS AT_SPI_BUS_ADDRESS
"$ENGINE" --xml > "$scratch/component/brevanto.xml" || exit 1
export IBUS_COMPONENT_PATH="$scratch/component:/usr/share/ibus/component"

bounded_session "$scratch" 120 dbus-run-session -- bash -c '
  set -u; [[ -n "${TRACE:-}" ]] && set -x
  pids=()
  cleanup() {
    exec 7>&- 2>/dev/null
    for p in "${pids[@]}"; do kill "$p" 2>/dev/null; done
    ibus exit >/dev/null 2>&1
  }
  trap cleanup EXIT
  fail() { echo "FAILED: $1"; echo "--- engine log"; tail -n 20 "$BREVANTO_LOG_FILE"; exit 1; }
  Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$XDG_RUNTIME_DIR/display" >/dev/null 2>&1 & pids+=($!)
  for _ in $(seq 50); do [[ -s "$XDG_RUNTIME_DIR/display" ]] && break; sleep 0.1; done
  [[ -s "$XDG_RUNTIME_DIR/display" ]] || { echo "SKIPPED: Xvfb did not start"; exit 0; }
  export DISPLAY=":$(head -n1 "$XDG_RUNTIME_DIR/display")" GTK_IM_MODULE=ibus NO_AT_BRIDGE=1 LANG=C.UTF-8
  gsettings set org.freedesktop.ibus.general preload-engines "[\"brevanto\"]"
  ibus-daemon --panel=disable --daemonize --replace --cache=none
  for _ in $(seq 100); do ibus list-engine >/dev/null 2>&1 && break; sleep 0.1; done

  mkfifo "$XDG_RUNTIME_DIR/app.in"
  /usr/bin/python3 "$HERE/gtk_learning_app.py" < "$XDG_RUNTIME_DIR/app.in" >> "$XDG_RUNTIME_DIR/app.out" 2>/dev/null &
  pids+=($!)
  exec 7>"$XDG_RUNTIME_DIR/app.in"
  for _ in $(seq 80); do grep -q ready "$XDG_RUNTIME_DIR/app.out" 2>/dev/null && break; sleep 0.1; done
  grep -q ready "$XDG_RUNTIME_DIR/app.out" || { echo "SKIPPED: the GTK window did not come up"; exit 0; }
  window=$(xdotool search --name BrevantoLearning | head -n1)
  timeout 20 xdotool windowfocus --sync "$window" || fail "the window did not take the focus"
  echo "focus entry" >&7; sleep 0.5
  engines="$XDG_RUNTIME_DIR/org.brevanto.inputmethod.Brevanto/engines"
  engine_pid() { ls "$engines" 2>/dev/null | sed -n "s/\.pid$//p" | head -n1; }
  # The daemon starts the engine for the focused entry.
  for _ in $(seq 100); do
    [[ -n "$(engine_pid)" ]] && [[ "$(ibus engine 2>/dev/null)" == brevanto ]] && break
    ibus engine brevanto >/dev/null 2>&1; sleep 0.2
  done
  [[ -n "$(engine_pid)" ]] || fail "the daemon did not start the engine"
  typed=""
  type_nihc() {
    local seen
    typed+="你好"
    for _ in $(seq 40); do
      xdotool key --window "$window" --delay 40 n i h c space
      for _ in $(seq 20); do
        : > "$XDG_RUNTIME_DIR/app.out"; echo dump >&7; sleep 0.2
        seen=$(grep -a "^entry " "$XDG_RUNTIME_DIR/app.out" | cut -d" " -f2-)
        [[ "$seen" == "$typed" ]] && return 0
        [[ "$seen" == "${typed%你好}"* && "$seen" != "${typed%你好}" ]] && break
      done
      [[ "$seen" == "$typed" ]] && return 0
      fail "after $1 nihc Space left «$seen» in the entry, wanted «$typed»"
    done
  }
  # A new engine process, after the old one ended.
  starts() { grep -ac "ibus engine brevanto ready" "$BREVANTO_LOG_FILE"; }
  wait_for_new_engine() {
    local old="$1" before="$3" pid
    for _ in $(seq 200); do
      pid=$(engine_pid)
      [[ -n "$pid" && "$pid" != "$old" && "$(starts)" -gt "$before" ]] && break
      sleep 0.1
    done
    [[ -n "$pid" && "$pid" != "$old" && "$(starts)" -gt "$before" ]] || fail "$2: no new engine came up"
    # It attaches itself to the focused field.
    sleep 0.5
  }
  type_nihc "the first start"
  for end in kill quit menu; do
    old=$(engine_pid)
    before=$(starts)
    case $end in
      kill) kill -KILL "$old" ;;
      quit) "$ENGINE" --quit >/dev/null ;;
      menu) /usr/bin/python3 "$HERE/quit_from_menu.py" || fail "the menu click did not reach the daemon" ;;
    esac
    for _ in $(seq 50); do kill -0 "$old" 2>/dev/null || break; sleep 0.1; done
    kill -0 "$old" 2>/dev/null && fail "$end did not end the engine"
    rm -f "$engines/$old.pid"
    wait_for_new_engine "$old" "$end" "$before"
    type_nihc "$end"
    echo "$end: the next key was Brevanto'"'"'s again (engine $old, then $(engine_pid))"
  done
  echo "PASSED"
' 2> >(grep -v "Failed to set fd limit" >&2)
