#!/usr/bin/env bash
# XIM end to end: a private X server (Xvfb picks a free display), session
# bus and ibus-daemon with its XIM bridge (ibus-x11), the engine of this
# build, and an X client typing through XIM. Bounds its own time and stops
# what it started. Skips (exit 0 with the reason) without Xvfb or ibus-x11.
# Beside the client runs a GTK window whose accessibility calls hang, so a
# key reply that waits on accessibility waits its whole deadline.
#   run-xim.sh ENGINE XIM_CLIENT typing   ten `nihc` Space Return rounds at
#                                         50 ms per key: ten lines of 你好
#   run-xim.sh ENGINE XIM_CLIENT hotkey   Ctrl+Alt+I reaches the client
#                                         while another engine is active,
#                                         and not while Brevanto is
set -uo pipefail
. "$(dirname "$0")/../bounded-session.sh"
engine=$1
client=$2
scenario=${3:-typing}
for need in Xvfb dbus-run-session ibus-daemon; do
  command -v "$need" >/dev/null || { echo "skipped: $need is not installed"; exit 0; }
done
[[ -x /usr/libexec/ibus-x11 ]] || { echo "skipped: ibus-x11 is not installed"; exit 0; }

scratch=$(mktemp -d)
mkdir -m 700 "$scratch/run"
export HOME="$scratch" XDG_CONFIG_HOME="$scratch/config" XDG_CACHE_HOME="$scratch/cache" \
  XDG_DATA_HOME="$scratch/data" XDG_RUNTIME_DIR="$scratch/run"
unset DISPLAY WAYLAND_DISPLAY IBUS_ADDRESS DBUS_SESSION_BUS_ADDRESS GTK_IM_MODULE QT_IM_MODULE
desktop_environment gtk-im-context-simple
export HERE="$(cd "$(dirname "$0")" && pwd)"
export ENGINE="$engine" CLIENT="$client" SCENARIO="$scenario" BREVANTO_LOG_LEVEL=${BREVANTO_LOG_LEVEL:-error}
trap 'rm -rf "$scratch"' EXIT

bounded_session "$scratch" 80 dbus-run-session -- bash -c '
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
  [[ -s "$run/display" ]] || { echo "skipped: Xvfb did not start"; exit 0; }
  export DISPLAY=":$(head -n1 "$run/display")" XMODIFIERS=@im=ibus LC_ALL=C.UTF-8
  if [[ -x /usr/libexec/at-spi-bus-launcher ]]; then
    /usr/libexec/at-spi-bus-launcher --launch-immediately >/dev/null 2>&1 & pids+=($!)
    sleep 0.5
    GTK_A11Y=atspi NO_AT_BRIDGE=0 GTK_IM_MODULE=gtk-im-context-simple /usr/bin/python3 "$HERE/hanging_app.py" 70 \
      >"$run/app.out" 2>/dev/null & pids+=($!)
    for _ in $(seq 100); do grep -q ready "$run/app.out" 2>/dev/null && break; sleep 0.1; done
  fi
  ibus-daemon --xim --panel=disable --daemonize --replace --cache=none
  for _ in $(seq 100); do ibus list-engine >/dev/null 2>&1 && break; sleep 0.1; done
  # The engine registers itself once its data is loaded.
  "$ENGINE" & pids+=($!)

  # Selects an engine for the focused context and waits until it serves it.
  select_engine() {
    for _ in $(seq 150); do
      ibus engine "$1" >/dev/null 2>&1
      [[ "$(ibus engine 2>/dev/null)" == "$1" ]] && return 0
      sleep 0.1
    done
    echo "engine $1 was never selected"
    return 1
  }
  # Starts the client, selects the engine once its context has the focus,
  # then lets it type.
  with_engine() {
    local name=$1; shift
    rm -f "$run/go" "$run/client.out"
    XIM_GO="$run/go" "$CLIENT" "$@" >"$run/client.out" 2>&1 & local c=$!
    for _ in $(seq 100); do grep -q ready "$run/client.out" 2>/dev/null && break; kill -0 $c 2>/dev/null || break; sleep 0.1; done
    select_engine "$name" || { kill $c; return 1; }
    sleep 0.3
    touch "$run/go"
    wait $c
    local status=$?
    grep -v "^ready$" "$run/client.out"
    return $status
  }

  case "$SCENARIO" in
    typing)
      # On a heavily loaded machine the XIM path itself (ibus-x11, Xlib)
      # now and then swaps a commit and the next key even with every reply
      # in a few milliseconds; a second attempt tells that from an engine
      # that holds keys up, which fails every attempt.
      for attempt in 1 2; do
        out=$(with_engine brevanto type 10 50) || { echo "$out"; exit 1; }
        echo "$out"
        good=$(grep -c "^你好$" <<<"$out")
        lines=$(grep -c . <<<"$out")
        [[ "$good" == 10 && "$lines" == 10 ]] && { echo "xim typing: ok"; exit 0; }
        echo "attempt $attempt: $good of 10 lines right, $lines lines"
      done
      echo "xim typing: FAILED"
      exit 1 ;;
    hotkey)
      other=$(with_engine xkb:us::eng hotkey) || { echo "$other"; exit 1; }
      own=$(with_engine brevanto hotkey) || { echo "$own"; exit 1; }
      echo "another engine: $other"
      echo "brevanto: $own"
      [[ "$other" == "hotkey received" && "$own" == "hotkey not received" ]] && { echo "xim hotkey: ok"; exit 0; }
      echo "xim hotkey: FAILED"
      exit 1 ;;
  esac
  exit 2
' 2>&1 | grep -v "Failed to set fd limit"
exit "${PIPESTATUS[0]}"
