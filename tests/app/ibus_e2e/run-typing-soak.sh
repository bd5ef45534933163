#!/usr/bin/env bash
# Everyday typing through the engine the daemon starts from its component:
# SENTENCES sentences (default 40) at 20 ms a key into a GTK 3 editor
# (gedit where installed, else the GTK test window) and a Qt 5 editor
# (featherpad where installed, else the PyQt5 test window), the focus
# moving between the two every few sentences, with the accessibility bus
# on so that every commit reads the field over AT-SPI. The engine process
# must be the same one at the end and must have answered the keys. Skips
# when a tool is missing; stops itself within SENTENCES + 120 s.
#   run-typing-soak.sh ENGINE [SENTENCES]
set -uo pipefail
. "$(dirname "$0")/../bounded-session.sh"
here="$(cd "$(dirname "$0")" && pwd)"
export ENGINE="$1" HERE="$here" SENTENCES="${2:-40}"

skip() { echo "SKIPPED: $1"; exit 0; }
for tool in Xvfb xdotool ibus-daemon dbus-run-session; do command -v "$tool" >/dev/null || skip "$tool is not installed"; done
[[ -x /usr/libexec/at-spi-bus-launcher ]] || skip "at-spi2-core is not installed"
ls /usr/lib/*/gtk-3.0/3.0.0/immodules/im-ibus.so >/dev/null 2>&1 || skip "ibus-gtk3 is not installed"
ls /usr/lib/*/qt5/plugins/platforminputcontexts/libibusplatforminputcontextplugin.so >/dev/null 2>&1 ||
  skip "Qt 5's IBus input context is not installed"
/usr/bin/python3 -c 'import gi; gi.require_version("Gtk", "3.0"); from gi.repository import Gtk' 2>/dev/null ||
  skip "GTK 3 for Python is not installed"
[[ -x /usr/bin/featherpad ]] || /usr/bin/python3 -c 'from PyQt5 import QtWidgets' 2>/dev/null ||
  skip "neither featherpad nor PyQt5 is installed"

scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
export HOME="$scratch" XDG_RUNTIME_DIR="$scratch/run" XDG_CONFIG_HOME="$scratch/config" XDG_DATA_HOME="$scratch/data" \
  XDG_CACHE_HOME="$scratch/cache" BREVANTO_LOG_FILE="$scratch/engine.log" BREVANTO_LOG_LEVEL=info GSETTINGS_BACKEND=keyfile
mkdir -p "$XDG_RUNTIME_DIR" "$scratch/component" && chmod 700 "$XDG_RUNTIME_DIR"
unset DISPLAY WAYLAND_DISPLAY IBUS_ADDRESS DBUS_SESSION_BUS_ADDRESS AT_SPI_BUS_ADDRESS
"$ENGINE" --xml > "$scratch/component/brevanto.xml" || exit 1
export IBUS_COMPONENT_PATH="$scratch/component:/usr/share/ibus/component"
/usr/bin/python3 "$here/everyday_sentences.py" "$SENTENCES" > "$scratch/sentences"

bounded_session "$scratch" $((SENTENCES + 120)) dbus-run-session -- bash -c '
  set -u; [[ -n "${TRACE:-}" ]] && set -x
  pids=()
  cleanup() {
    exec 7>&- 8>&- 2>/dev/null
    for p in "${pids[@]}"; do kill "$p" 2>/dev/null; done
    ibus exit >/dev/null 2>&1
  }
  trap cleanup EXIT
  fail() { echo "FAILED: $1"; echo "--- engine log"; grep -av "key reply took" "$BREVANTO_LOG_FILE" | tail -n 20; exit 1; }
  Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$XDG_RUNTIME_DIR/display" >/dev/null 2>&1 & pids+=($!)
  for _ in $(seq 50); do [[ -s "$XDG_RUNTIME_DIR/display" ]] && break; sleep 0.1; done
  [[ -s "$XDG_RUNTIME_DIR/display" ]] || { echo "SKIPPED: Xvfb did not start"; exit 0; }
  export DISPLAY=":$(head -n1 "$XDG_RUNTIME_DIR/display")" GTK_IM_MODULE=ibus QT_IM_MODULE=ibus QT_QPA_PLATFORM=xcb \
    GTK_A11Y=atspi NO_AT_BRIDGE=0 QT_ACCESSIBILITY=1 QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 LANG=C.UTF-8 GDK_BACKEND=x11
  /usr/libexec/at-spi-bus-launcher --launch-immediately >/dev/null 2>&1 & pids+=($!)
  gsettings set org.freedesktop.ibus.general preload-engines "[\"brevanto\"]"
  ibus-daemon --panel=disable --daemonize --replace --cache=none
  for _ in $(seq 100); do ibus list-engine >/dev/null 2>&1 && break; sleep 0.1; done

  if [[ -x /usr/bin/gedit ]]; then
    gtk_title="gedit"; gedit --standalone >/dev/null 2>&1 & pids+=($!)
  else
    gtk_title="BrevantoLearning"; mkfifo "$XDG_RUNTIME_DIR/gtk.in"
    /usr/bin/python3 "$HERE/gtk_learning_app.py" < "$XDG_RUNTIME_DIR/gtk.in" >/dev/null 2>&1 & pids+=($!)
    exec 7>"$XDG_RUNTIME_DIR/gtk.in"
  fi
  if [[ -x /usr/bin/featherpad ]]; then
    qt_title="^Untitled$"; featherpad --standalone >/dev/null 2>&1 & pids+=($!)
  else
    qt_title="BrevantoQtLearning"; mkfifo "$XDG_RUNTIME_DIR/qt.in"
    /usr/bin/python3 "$HERE/qt_learning_app.py" < "$XDG_RUNTIME_DIR/qt.in" >/dev/null 2>&1 & pids+=($!)
    exec 8>"$XDG_RUNTIME_DIR/qt.in"
  fi
  window_of() {
    local found
    for _ in $(seq 100); do
      found=$(xdotool search --onlyvisible --name "$1" 2>/dev/null | head -n1)
      [[ -n "$found" ]] && { echo "$found"; return 0; }
      sleep 0.2
    done
    return 1
  }
  gtk_window=$(window_of "$gtk_title") || fail "the $gtk_title window did not come up"
  qt_window=$(window_of "$qt_title") || fail "the $qt_title window did not come up"
  echo "editors: $gtk_title and $qt_title"
  engines="$XDG_RUNTIME_DIR/org.brevanto.inputmethod.Brevanto/engines"
  engine_pid() { ls "$engines" 2>/dev/null | sed -n "s/\.pid$//p" | head -n1; }
  timeout 20 xdotool windowfocus --sync "$gtk_window" || fail "the $gtk_title window did not take the focus"
  for _ in $(seq 100); do
    [[ -n "$(engine_pid)" ]] && [[ "$(ibus engine 2>/dev/null)" == brevanto ]] && break
    ibus engine brevanto >/dev/null 2>&1; sleep 0.2
  done
  first=$(engine_pid)
  [[ -n "$first" ]] || fail "the daemon did not start the engine"
  for _ in $(seq 100); do grep -aq "ibus engine brevanto ready" "$BREVANTO_LOG_FILE" && break; sleep 0.1; done
  sleep 1

  engine_size() { echo "RSS $(awk "/VmRSS/ {print \$2}" /proc/$first/status) kB, $(ls /proc/$first/task | wc -l) threads"; }
  started=$(date +%s); n=0; windows=("$gtk_window" "$qt_window"); at=0
  while read -r line; do
    # shellcheck disable=SC2086
    xdotool key --delay 20 $line
    n=$((n + 1))
    if (( n % 5 == 0 )); then
      xdotool key --delay 20 Return
      at=$(( (at + 1) % 2 ))
      timeout 10 xdotool windowfocus --sync "${windows[$at]}" || fail "the focus did not move after $n sentences"
      sleep 0.2
    fi
    kill -0 "$first" 2>/dev/null || fail "the engine died after $n sentences"
    # By hand: SOAK_SECONDS=S stops the typing after S seconds, and every
    # 500 sentences the engine'"'"'s size is printed.
    if (( n % 500 == 0 )); then
      echo "after $n sentences, $(( $(date +%s) - started )) s: $(engine_size)"
    fi
    [[ -n "${SOAK_SECONDS:-}" ]] && (( $(date +%s) - started >= SOAK_SECONDS )) && break
  done < "$HOME/sentences"
  sleep 1
  now=$(engine_pid)
  [[ "$now" == "$first" ]] && kill -0 "$first" 2>/dev/null || fail "the engine process changed ($first, then ${now:-none})"
  grep -aq "the engine ended" "$BREVANTO_LOG_FILE" && fail "the engine ended on the way"
  replies=$(grep -ac "key reply took" "$BREVANTO_LOG_FILE")
  echo "typed $n sentences in $(( $(date +%s) - started )) s; engine $first alive, $replies slow key replies logged, $(engine_size)"
  # By hand: SOAK_SCREENSHOT=FILE.png keeps a picture of the screen.
  if [[ -n "${SOAK_SCREENSHOT:-}" ]]; then
    xdotool windowmove "$gtk_window" 0 0 windowsize "$gtk_window" 640 780 windowmove "$qt_window" 640 0 windowsize "$qt_window" 640 780
    sleep 1
    /usr/bin/python3 -c "import sys, gi; gi.require_version(\"Gdk\", \"3.0\"); from gi.repository import Gdk; w = Gdk.get_default_root_window(); Gdk.pixbuf_get_from_window(w, 0, 0, w.get_width(), w.get_height()).savev(sys.argv[1], \"png\", [], [])" "$SOAK_SCREENSHOT"
  fi
  echo "PASSED"
' 2> >(grep -v "Failed to set fd limit\|dbus-daemon\|SpiRegistry" >&2)
