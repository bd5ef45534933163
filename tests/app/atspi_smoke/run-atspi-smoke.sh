#!/usr/bin/env bash
# Runs the AT-SPI smoke test against a GTK window on a private X server and
# session bus. Without Xvfb, the accessibility bus or GTK for Python the
# test runs anyway and skips with the reason. Stops itself within ~20 s.
# With "gtk4" the window is gtk4_text_view.py and only its cases run.
#   run-atspi-smoke.sh TEST_BINARY [gtk4]
set -uo pipefail
. "$(dirname "$0")/../bounded-session.sh"
here="$(cd "$(dirname "$0")" && pwd)"
test_binary="$1"
toolkit="${2:-gtk3}"
app_script=gtk_entries.py gtk_version=3.0 gtk_package=gir1.2-gtk-3.0 filter=(--gtest_filter='-AtspiGtk4.*')
if [[ "$toolkit" == gtk4 ]]; then
  app_script=gtk4_text_view.py gtk_version=4.0 gtk_package=gir1.2-gtk-4.0 filter=(--gtest_filter='AtspiGtk4.*')
fi

reason=""
command -v Xvfb >/dev/null || reason="Xvfb is not installed"
[[ -n "$reason" || -x /usr/libexec/at-spi-bus-launcher ]] || reason="at-spi2-core (the accessibility bus) is not installed"
command -v dbus-run-session >/dev/null || [[ -n "$reason" ]] || reason="dbus is not installed"
[[ -n "$reason" ]] || /usr/bin/python3 -c "import gi; gi.require_version('Gtk', '$gtk_version'); from gi.repository import Gtk" \
  2>/dev/null || reason="GTK $gtk_version for Python (python3-gi, $gtk_package) is not installed"
if [[ -n "$reason" ]]; then
  BREVANTO_ATSPI_SKIP_REASON="$reason" exec "$test_binary" "${filter[@]}"
fi

scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
export HOME="$scratch" XDG_RUNTIME_DIR="$scratch/run" XDG_CONFIG_HOME="$scratch/config" XDG_DATA_HOME="$scratch/data"
desktop_environment gtk-im-context-simple
mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
export HERE="$here" TEST_BINARY="$test_binary" APP_SCRIPT="$app_script" TEST_FILTER="${filter[*]}"

bounded_session "$scratch" 20 dbus-run-session -- bash -c '
  set -u
  pids=()
  cleanup() { for p in "${pids[@]}"; do kill "$p" 2>/dev/null; done; }
  trap cleanup EXIT
  # Xvfb picks a free display itself and writes its number once it listens.
  Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$XDG_RUNTIME_DIR/display" >/dev/null 2>&1 & pids+=($!)
  for _ in $(seq 50); do [[ -s "$XDG_RUNTIME_DIR/display" ]] && break; sleep 0.1; done
  display=":$(head -n1 "$XDG_RUNTIME_DIR/display")"
  if [[ "$display" == ":" ]]; then
    BREVANTO_ATSPI_SKIP_REASON="Xvfb did not start" "$TEST_BINARY" $TEST_FILTER
    exit $?
  fi
  export DISPLAY="$display" GTK_A11Y=atspi NO_AT_BRIDGE=0
  /usr/libexec/at-spi-bus-launcher --launch-immediately >/dev/null 2>&1 & pids+=($!)
  sleep 0.5
  /usr/bin/python3 "$HERE/$APP_SCRIPT" > "$XDG_RUNTIME_DIR/app.out" 2>/dev/null & app=$!; pids+=($app)
  for _ in $(seq 80); do grep -q ready "$XDG_RUNTIME_DIR/app.out" 2>/dev/null && break; sleep 0.1; done
  if ! grep -q ready "$XDG_RUNTIME_DIR/app.out" 2>/dev/null; then
    BREVANTO_ATSPI_SKIP_REASON="the GTK window did not come up under Xvfb" "$TEST_BINARY" $TEST_FILTER
    exit $?
  fi
  sleep 0.5
  BREVANTO_ATSPI_APP_PID=$app "$TEST_BINARY" $TEST_FILTER
' 2> >(grep -v "Failed to set fd limit" >&2)
