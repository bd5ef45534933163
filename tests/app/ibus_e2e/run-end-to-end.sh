#!/usr/bin/env bash
# The IBus end-to-end test: a private session bus and ibus-daemon, the
# engine and the test client as separate processes. Bounds its own time and
# stops what it started, whatever happens.
#   run-end-to-end.sh ENGINE CLIENT            the engine registers itself
#   run-end-to-end.sh ENGINE CLIENT component  the daemon starts the engine
#                                              from its component file
#   run-end-to-end.sh ENGINE CLIENT register panel   the client also stands
#                                              in for the panel
set -uo pipefail
. "$(dirname "$0")/../bounded-session.sh"
engine=$1
client=$2
mode=${3:-register}
client_args=${4:-}

scratch=$(mktemp -d)
mkdir -m 700 "$scratch/run"
export HOME="$scratch" XDG_CONFIG_HOME="$scratch/config" XDG_CACHE_HOME="$scratch/cache" \
  XDG_DATA_HOME="$scratch/data" XDG_RUNTIME_DIR="$scratch/run"
unset DISPLAY WAYLAND_DISPLAY IBUS_ADDRESS DBUS_SESSION_BUS_ADDRESS
desktop_environment gtk-im-context-simple
export ENGINE="$engine" CLIENT="$client" MODE="$mode" CLIENT_ARGS="$client_args" BREVANTO_LOG_LEVEL=${BREVANTO_LOG_LEVEL:-error}
trap 'rm -rf "$scratch"' EXIT
if [[ "$mode" == component ]]; then
  mkdir "$scratch/component"
  "$engine" --xml > "$scratch/component/brevanto.xml" || exit 1
  export IBUS_COMPONENT_PATH="$scratch/component:/usr/share/ibus/component"
fi

bounded_session "$scratch" 90 dbus-run-session -- bash -c '
  set -u
  ibus-daemon --panel=disable --daemonize --replace --cache=none
  engine_pid=
  stop() {
    [[ -n "$engine_pid" ]] && kill "$engine_pid" 2>/dev/null && wait "$engine_pid" 2>/dev/null
    ibus exit >/dev/null 2>&1
  }
  trap stop EXIT
  for _ in $(seq 1 100); do
    ibus list-engine >/dev/null 2>&1 && break
    sleep 0.1
  done
  if [[ "$MODE" != component ]]; then
    "$ENGINE" &
    engine_pid=$!
  fi
  "$CLIENT" $CLIENT_ARGS
  status=$?
  [[ "$status" == 0 ]] || exit "$status"
  if [[ "$CLIENT_ARGS" == panel ]]; then
    # The menu'"'"'s quit item ended the engine (under the sanitizers its
    # leak check at exit can take seconds on a loaded machine).
    asked=$(date +%s%N); deadline=$(( SECONDS + 30 * ${BREVANTO_TEST_TIME_SCALE:-1} ))
    while kill -0 "$engine_pid" 2>/dev/null && (( SECONDS < deadline )); do sleep 0.05; done
    if kill -0 "$engine_pid" 2>/dev/null; then echo "the quit item did not end the engine within 30 s"; exit 1; fi
    echo "the engine ended $(( ($(date +%s%N) - asked) / 1000000 )) ms after the client saw the quit"
    engine_pid=
  fi
' 2>&1 | grep -v "Failed to set fd limit"
exit "${PIPESTATUS[0]}"
