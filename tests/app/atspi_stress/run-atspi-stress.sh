#!/usr/bin/env bash
# Runs the AT-SPI stress test on a private X server, session bus and
# accessibility bus, with three GTK applications that churn their windows
# and are started again every few seconds as they quit. Without Xvfb, the
# accessibility bus or GTK for Python the test runs anyway and skips with
# the reason. Stops itself within SECONDS + 40 s.
#   run-atspi-stress.sh TEST_BINARY [SECONDS]
set -uo pipefail
. "$(dirname "$0")/../bounded-session.sh"
here="$(cd "$(dirname "$0")" && pwd)"
test_binary="$1"
seconds="${2:-30}"

reason=""
command -v Xvfb >/dev/null || reason="Xvfb is not installed"
[[ -n "$reason" || -x /usr/libexec/at-spi-bus-launcher ]] || reason="at-spi2-core (the accessibility bus) is not installed"
command -v dbus-run-session >/dev/null || [[ -n "$reason" ]] || reason="dbus is not installed"
[[ -n "$reason" ]] || /usr/bin/python3 -c 'import gi; gi.require_version("Gtk", "3.0"); from gi.repository import Gtk' \
  2>/dev/null || reason="GTK 3 for Python (python3-gi, gir1.2-gtk-3.0) is not installed"
if [[ -n "$reason" ]]; then
  BREVANTO_ATSPI_SKIP_REASON="$reason" exec "$test_binary"
fi

scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
export HOME="$scratch" XDG_RUNTIME_DIR="$scratch/run" XDG_CONFIG_HOME="$scratch/config" XDG_DATA_HOME="$scratch/data"
mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
unset DISPLAY WAYLAND_DISPLAY AT_SPI_BUS_ADDRESS
export HERE="$here" TEST_BINARY="$test_binary" SECONDS_TO_RUN="$seconds"

bounded_session "$scratch" $((seconds + 40)) dbus-run-session -- bash -c '
  set -u
  pids=()
  cleanup() { for p in "${pids[@]}"; do kill "$p" 2>/dev/null; done; }
  trap cleanup EXIT
  Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$XDG_RUNTIME_DIR/display" >/dev/null 2>&1 & pids+=($!)
  for _ in $(seq 50); do [[ -s "$XDG_RUNTIME_DIR/display" ]] && break; sleep 0.1; done
  display=":$(head -n1 "$XDG_RUNTIME_DIR/display")"
  if [[ "$display" == ":" ]]; then
    BREVANTO_ATSPI_SKIP_REASON="Xvfb did not start" "$TEST_BINARY"
    exit $?
  fi
  export DISPLAY="$display" GTK_A11Y=atspi NO_AT_BRIDGE=0 GDK_BACKEND=x11 LANG=C.UTF-8 LC_ALL=C.UTF-8
  /usr/libexec/at-spi-bus-launcher --launch-immediately >/dev/null 2>&1 & pids+=($!)
  sleep 0.5
  # Each slot keeps one application running, each for 2 to 5 s.
  for slot in 1 2 3; do
    ( while :; do /usr/bin/python3 "$HERE/gtk_churn.py" "$((2 + RANDOM % 4))" >>"$XDG_RUNTIME_DIR/app$slot.out" 2>/dev/null; done ) &
    pids+=($!)
  done
  for _ in $(seq 80); do grep -q ready "$XDG_RUNTIME_DIR/app1.out" 2>/dev/null && break; sleep 0.1; done
  if ! grep -q ready "$XDG_RUNTIME_DIR/app1.out" 2>/dev/null; then
    BREVANTO_ATSPI_SKIP_REASON="the GTK windows did not come up under Xvfb" "$TEST_BINARY"
    exit $?
  fi
  BREVANTO_ATSPI_STRESS_SECONDS="$SECONDS_TO_RUN" "$TEST_BINARY"
  status=$?
  echo "applications started: $(cat "$XDG_RUNTIME_DIR"/app*.out | grep -c ready)"
  exit $status
' 2> >(grep -v "Failed to set fd limit" >&2)
