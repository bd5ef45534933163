#!/usr/bin/env bash
# The IBus key reply benchmark: a private X server (Xvfb picks a free
# display), session and accessibility buses, a GTK window whose
# accessibility calls hang, ibus-daemon, the engine of the build, then the
# benchmark client. Prints the processor and the load beside the figures.
# Stops what it started, within about three minutes at most.
#   bench/ibus/run-key-reply-bench.sh BUILD_DIR [benchmark arguments]
set -uo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build=$(cd "${1:?usage: run-key-reply-bench.sh BUILD_DIR}" && pwd)
shift
export ENGINE="$build/app/brevanto-ibus" BENCH="$build/bench/ibus/brevanto-ibus-key-bench" HERE="$here"
export BENCH_ARGS="$*" BREVANTO_LOG_LEVEL=${BREVANTO_LOG_LEVEL:-error}
export BREVANTO_RESOURCE_DIR=${BREVANTO_RESOURCE_DIR:-"$here/../../resources"}
scratch=$(mktemp -d)
mkdir -m 700 "$scratch/run"
export HOME="$scratch" XDG_CONFIG_HOME="$scratch/config" XDG_CACHE_HOME="$scratch/cache" \
  XDG_DATA_HOME="$scratch/data" XDG_RUNTIME_DIR="$scratch/run"
unset DISPLAY WAYLAND_DISPLAY IBUS_ADDRESS DBUS_SESSION_BUS_ADDRESS
trap 'rm -rf "$scratch"' EXIT
echo "processor: $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ //')"
echo "load before: $(uptime)"
timeout --kill-after=5 180 dbus-run-session -- bash -c '
  set -u
  run=$XDG_RUNTIME_DIR
  pids=()
  # The engine first, the X server last: nothing is left talking to it.
  stop() {
    for ((i = ${#pids[@]} - 1; i >= 1; i--)); do kill "${pids[i]}" 2>/dev/null; wait "${pids[i]}" 2>/dev/null; done
    ibus exit >/dev/null 2>&1
    sleep 0.2
    kill "${pids[0]}" 2>/dev/null
    wait 2>/dev/null
  }
  trap stop EXIT
  Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$run/display" >/dev/null 2>&1 & pids+=($!)
  for _ in $(seq 50); do [[ -s "$run/display" ]] && break; sleep 0.1; done
  export DISPLAY=":$(head -n1 "$run/display")" GTK_A11Y=atspi NO_AT_BRIDGE=0
  /usr/libexec/at-spi-bus-launcher --launch-immediately >/dev/null 2>&1 & pids+=($!)
  sleep 0.5
  /usr/bin/python3 "$HERE/../../tests/app/ibus_e2e/hanging_app.py" 170 >"$run/app.out" 2>/dev/null & pids+=($!)
  for _ in $(seq 100); do grep -q ready "$run/app.out" 2>/dev/null && break; sleep 0.1; done
  grep -q ready "$run/app.out" || echo "(the hanging window did not come up: figures without it)"
  ibus-daemon --panel=disable --daemonize --replace --cache=none
  for _ in $(seq 100); do ibus list-engine >/dev/null 2>&1 && break; sleep 0.1; done
  "$ENGINE" & pids+=($!)
  "$BENCH" $BENCH_ARGS
' 2>&1 | grep -v "Failed to set fd limit\|dbus-daemon\|SpiRegistry"
status=${PIPESTATUS[0]}
echo "load after: $(uptime)"
exit "$status"
