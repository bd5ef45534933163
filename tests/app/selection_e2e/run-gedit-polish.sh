#!/usr/bin/env bash
# Ctrl+Alt+I end to end in gedit (a GTK 3 text view) with a slow endpoint:
# a private X server, the accessibility bus and ibus-daemon on a private
# session bus, the engine of this build, and a loopback endpoint (127.0.0.1
# only, bounded in requests and time) that answers after 0.3 s. Each round
# puts the source text in the document, selects it all, presses Ctrl+Alt+I
# once and waits for the document to hold the rewrite, then a while longer:
# it must hold it exactly once (no paste after a late write, no second
# write). Renderer, input-method module, fonts, locale and settings backend
# are set here, not inherited. Exits 77 (skipped) without Xvfb, xdotool,
# gedit, the accessibility bus or AT-SPI for Python.
#   run-gedit-polish.sh ENGINE FAKE_ENDPOINT ENDPOINT_TOOL [ROUNDS]
set -uo pipefail
. "$(dirname "$0")/../bounded-session.sh"
here="$(cd "$(dirname "$0")" && pwd)"
engine=$1
fake=$2
tool=$3
rounds=${4:-3}

skip() { echo "skipped: $1"; exit 77; }
command -v Xvfb >/dev/null || skip "Xvfb is not installed"
command -v xdotool >/dev/null || skip "xdotool is not installed"
command -v gedit >/dev/null || skip "gedit is not installed"
[[ -x /usr/libexec/at-spi-bus-launcher ]] || skip "at-spi2-core (the accessibility bus) is not installed"
/usr/bin/python3 -c 'import gi; gi.require_version("Atspi", "2.0"); from gi.repository import Atspi' 2>/dev/null ||
  skip "AT-SPI for Python (python3-gi, gir1.2-atspi-2.0) is not installed"

scratch=$(mktemp -d)
mkdir -m 700 "$scratch/run"
export HOME="$scratch" XDG_CONFIG_HOME="$scratch/config" XDG_CACHE_HOME="$scratch/cache" \
  XDG_DATA_HOME="$scratch/data" XDG_RUNTIME_DIR="$scratch/run" HF_HUB_CACHE="$scratch/hub"
unset DISPLAY WAYLAND_DISPLAY IBUS_ADDRESS DBUS_SESSION_BUS_ADDRESS XMODIFIERS QT_IM_MODULE
export LANG=C.UTF-8 LC_ALL=C.UTF-8 GSK_RENDERER=cairo GDK_BACKEND=x11 GTK_IM_MODULE=ibus GSETTINGS_BACKEND=memory
# The fonts: the system's CJK fonts, through a configuration of this test.
cat > "$scratch/fonts.conf" <<CONF
<?xml version="1.0"?>
<!DOCTYPE fontconfig SYSTEM "fonts.dtd">
<fontconfig><dir>/usr/share/fonts</dir><cachedir>$scratch/cache/fontconfig</cachedir></fontconfig>
CONF
export FONTCONFIG_FILE="$scratch/fonts.conf"
export BREVANTO_LOG_LEVEL=${BREVANTO_LOG_LEVEL:-error}
fake_pid=
cleanup() {
  [[ -n "$fake_pid" ]] && kill "$fake_pid" 2>/dev/null && wait "$fake_pid" 2>/dev/null
  rm -rf "$scratch"
}
trap cleanup EXIT

"$fake" --seconds 170 --requests 200 --delay-ms 300 > "$scratch/endpoint.url" 2>"$scratch/endpoint.log" &
fake_pid=$!
for _ in $(seq 1 100); do [[ -s "$scratch/endpoint.url" ]] && break; sleep 0.05; done
url=$(head -n1 "$scratch/endpoint.url")
[[ -n "$url" ]] || { echo "the endpoint did not start"; exit 1; }
id=$(echo "sk-local" | "$tool" add --base-url "$url" --model toy --name toy) || exit 1
"$tool" use "$id" >/dev/null || exit 1

source_text="我们明天再来"
printf '%s' "$source_text" > "$scratch/doc.txt"
export ENGINE="$engine" HERE="$here" SOURCE="$source_text" EXPECTED="${source_text}。" ROUNDS="$rounds" \
  DOC="$scratch/doc.txt"
bounded_session "$scratch" $((40 + 8 * rounds)) dbus-run-session -- bash -c '
  set -u
  pids=()
  cleanup() {
    for ((i = ${#pids[@]} - 1; i >= 0; i--)); do kill "${pids[i]}" 2>/dev/null; wait "${pids[i]}" 2>/dev/null; done
    ibus exit >/dev/null 2>&1
  }
  trap cleanup EXIT
  log="$XDG_RUNTIME_DIR/engine.log"
  fail() { echo "gedit polish: FAILED ($1); the engine said:"; cat "$log"; exit 1; }
  Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$XDG_RUNTIME_DIR/display" >/dev/null 2>&1 & pids+=($!)
  for _ in $(seq 50); do [[ -s "$XDG_RUNTIME_DIR/display" ]] && break; sleep 0.1; done
  display=":$(head -n1 "$XDG_RUNTIME_DIR/display")"
  [[ "$display" != ":" ]] || { echo "Xvfb did not start within 5 s"; exit 1; }
  export DISPLAY="$display" GTK_A11Y=atspi NO_AT_BRIDGE=0
  /usr/libexec/at-spi-bus-launcher --launch-immediately >/dev/null 2>&1 & pids+=($!)
  ibus-daemon --panel=disable --daemonize --replace --cache=none
  for _ in $(seq 1 100); do ibus list-engine >/dev/null 2>&1 && break; sleep 0.1; done
  BREVANTO_LOG_LEVEL=info "$ENGINE" 2>>"$log" & pids+=($!)
  gedit --standalone "$DOC" >"$XDG_RUNTIME_DIR/gedit.log" 2>&1 & gedit=$!; pids+=($gedit)
  seen=
  for _ in $(seq 50); do
    seen=$(/usr/bin/python3 "$HERE/document_text.py" "$gedit" get) || fail "gedit showed no text view"
    [[ "$seen" == "$SOURCE" ]] && break
    sleep 0.2
  done
  [[ "$seen" == "$SOURCE" ]] || fail "gedit did not show the document within 10 s; its view held \"$seen\""
  for _ in $(seq 100); do
    ibus engine brevanto >/dev/null 2>&1 && [[ "$(ibus engine 2>/dev/null)" == brevanto ]] && break
    sleep 0.2
  done
  [[ "$(ibus engine 2>/dev/null)" == brevanto ]] || fail "the engine did not register within 20 s"
  for _ in $(seq 50); do grep -q "hot keys grabbed" "$log" && break; sleep 0.1; done
  grep -q "hot keys grabbed" "$log" || fail "the hot keys were not grabbed within 5 s"
  sleep 1
  good=0
  for round in $(seq "$ROUNDS"); do
    /usr/bin/python3 "$HERE/document_text.py" "$gedit" set "$SOURCE" || fail "round $round: the document could not be reset"
    xdotool key --clearmodifiers ctrl+a
    sleep 0.3
    done_before=$(grep -c "selection rewrite via=" "$log")
    # One press per round: a press that changes nothing is a failure.
    xdotool key --clearmodifiers ctrl+alt+i
    # Changed within 6 s, then 1.5 s more for a late write or a paste after it.
    seen=$(/usr/bin/python3 "$HERE/document_text.py" "$gedit" settle "$SOURCE" 6 1.5) ||
      fail "round $round: the document could not be read"
    route=$(grep "selection rewrite via=" "$log" | tail -n +$((done_before + 1)) | sed -n "s/.*via=\([a-z]*\).*/\1/p")
    if [[ "$seen" == "$EXPECTED" ]]; then
      good=$((good + 1))
      echo "round $round: ok (via=${route:-none})"
    else
      echo "round $round: the document holds \"$seen\" (via=${route:-none}), not \"$EXPECTED\""
    fi
  done
  echo "gedit polish: $good of $ROUNDS rounds held the rewrite exactly once"
  [[ $good == "$ROUNDS" ]] || fail "$((ROUNDS - good)) rounds went wrong"
' 2>&1 | grep -v "Failed to set fd limit"
status=${PIPESTATUS[0]}
if [[ $status != 0 ]]; then
  echo "requests the endpoint saw:"
  cat "$scratch/endpoint.log"
fi
exit "$status"
