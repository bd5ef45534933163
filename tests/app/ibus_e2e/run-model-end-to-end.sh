#!/usr/bin/env bash
# The IBus end-to-end test with a model back-end: two loopback endpoints
# (127.0.0.1 only, each bounded in requests and time), a private session bus
# and ibus-daemon, the engine and the test client as separate processes.
# The first endpoint is the active profile when the engine starts; the
# client switches to the second with `brevanto-endpoint use` while the
# engine runs. Bounds its own time and stops what it started.
#   run-model-end-to-end.sh ENGINE CLIENT FAKE_ENDPOINT ENDPOINT_TOOL
set -uo pipefail
. "$(dirname "$0")/../bounded-session.sh"
engine=$1
client=$2
fake=$3
tool=$4

scratch=$(mktemp -d)
mkdir -m 700 "$scratch/run"
export HOME="$scratch" XDG_CONFIG_HOME="$scratch/config" XDG_CACHE_HOME="$scratch/cache" \
  XDG_DATA_HOME="$scratch/data" XDG_RUNTIME_DIR="$scratch/run" HF_HUB_CACHE="$scratch/hub"
unset DISPLAY WAYLAND_DISPLAY IBUS_ADDRESS DBUS_SESSION_BUS_ADDRESS
desktop_environment gtk-im-context-simple
export ENGINE="$engine" CLIENT="$client" BREVANTO_LOG_LEVEL=${BREVANTO_LOG_LEVEL:-error}
fakes=()
cleanup() {
  for pid in "${fakes[@]}"; do kill "$pid" 2>/dev/null; wait "$pid" 2>/dev/null; done
  rm -rf "$scratch"
}
trap cleanup EXIT

# Starts an endpoint; its base URL is the first line it prints.
start_endpoint() {
  local name=$1; shift
  "$fake" --seconds 80 --requests 400 "$@" > "$scratch/$name.url" 2>/dev/null &
  fakes+=($!)
  for _ in $(seq 1 100); do
    [[ -s "$scratch/$name.url" ]] && break
    sleep 0.05
  done
  head -n1 "$scratch/$name.url"
}
first_url=$(start_endpoint first)
second_url=$(start_endpoint second --not-found)
[[ -n "$first_url" && -n "$second_url" ]] || { echo "the endpoints did not start"; exit 1; }
first=$(echo "sk-first" | "$tool" add --base-url "$first_url" --model toy --name first) || exit 1
second=$(echo "sk-second" | "$tool" add --base-url "$second_url" --model toy --name second) || exit 1
"$tool" use "$first" >/dev/null || exit 1
export SWITCH="$tool use $second"

bounded_session "$scratch" 100 dbus-run-session -- bash -c '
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
  "$ENGINE" &
  engine_pid=$!
  "$CLIENT" "$SWITCH"
' 2>&1 | grep -v "Failed to set fd limit"
exit "${PIPESTATUS[0]}"
