# The GNOME session and the scenario, on the test's session bus.
set -u
. "$(dirname "$0")/../bounded-session.sh"
run=$XDG_RUNTIME_DIR
log="$XDG_DATA_HOME/org.brevanto.inputmethod.Brevanto/engine.log"
pids=()
cleanup() {
  [[ -n "${keys_pid:-}" ]] && { exec {keys_in}>&- ; wait "$keys_pid" 2>/dev/null; }
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do kill "${pids[i]}" 2>/dev/null; wait "${pids[i]}" 2>/dev/null; done
}
trap cleanup EXIT
fail() {
  echo "wayland: FAILED ($1)"
  for f in "$run"/*.out; do [[ -e "$f" ]] && { echo "--- $(basename "$f"):"; tail -n 5 "$f"; }; done
  echo "--- the engine said:"; grep -v "^$" "$log" 2>/dev/null | tail -n 40
  echo "--- the applications said:"; tail -n 15 "$run/apps.err" 2>/dev/null
  echo "--- the shell said:"; grep -v "^$" "$run/shell.log" | tail -n 8
  echo "--- IBus said:"; grep -a -i "ibus" "$SCRATCH/desktop.err" 2>/dev/null | tail -n 8
  exit 1
}
# wait_for WHAT SECONDS COMMAND...: polls COMMAND every 0.1 s. With
# seen=CMD, what CMD prints when it gives up is added to WHAT.
wait_for() {
  local what=$1 tenths=$(($2 * 10 * ${BREVANTO_TEST_TIME_SCALE:-1}))
  shift 2
  for ((t = 0; t < tenths; t++)); do "$@" && return 0; sleep 0.1; done
  [[ -n "${seen:-}" ]] && what="$what ($($seen))"
  fail "$what"
}
started=$(date +%s%N)

# The model the rewrite asks: a loopback endpoint of this namespace.
"$FAKE" --seconds 60 --requests 50 > "$run/endpoint.url" 2>"$run/endpoint.log" &
pids+=($!)
wait_for "the endpoint did not start" 5 test -s "$run/endpoint.url"
id=$(echo "sk-local" | "$TOOL" add --base-url "$(head -n1 "$run/endpoint.url")" --model toy --name toy 2>"$run/tool.err") ||
  fail "the endpoint could not be added: $(cat "$run/tool.err")"
"$TOOL" use "$id" >/dev/null || fail "the endpoint could not be chosen"
ms() { echo $(( ($(date +%s%N) - started) / 1000000 )); }

# The microphone: PulseAudio of this test, its default source fed from a FIFO.
mkdir -m 700 "$run/pulse"
start_test_microphone "$run/pulse" 60
pids+=("$test_microphone_pid")
wait_for "PulseAudio did not start" 5 test -S "$run/pulse/native"

# Brevanto is the one input source: the shell selects it as it starts.
gsettings set org.gnome.desktop.input-sources sources "[('ibus', 'brevanto')]"
gsettings set org.gnome.desktop.interface toolkit-accessibility true
gnome-shell --wayland --headless --virtual-monitor 1280x800 --wayland-display brevanto-0 >"$run/shell.log" 2>&1 &
pids+=($!)
export WAYLAND_DISPLAY=brevanto-0 GDK_BACKEND=wayland
# Bus-activated programs (gnome-terminal-server) join the same display.
dbus-update-activation-environment WAYLAND_DISPLAY GDK_BACKEND GSK_RENDERER >/dev/null 2>&1
wait_for "the shell did not start its display" 20 test -S "$run/brevanto-0"
wait_for "the shell did not select the engine" 20 bash -c '[[ "$(ibus engine 2>/dev/null)" == brevanto ]]'
wait_for "the engine did not start" 20 grep -q "ibus engine created" "$log"
echo "wayland: shell and engine up at $(ms) ms"

coproc keys { /usr/bin/python3 "$HERE/keyboard.py"; }
keys_in=${keys[1]}
keys_pid=$keys_PID
send() {
  echo "$*" >&"$keys_in"
  local answer
  read -r -t 10 answer <&"${keys[0]}" || fail "the virtual keyboard did not answer '$*'"
}
has_text() { grep -qxF "text $2" "$run/$1.out"; }
last_text() { tail -n 1 "$run/$1.out" 2>/dev/null | sed 's/^text //'; }
# What a failed wait saw.
texts() { local w; for w; do printf "%s: '%s' " "$w" "$(last_text "$w")"; done; }
terminal_text() { cat "$run/terminal.out" 2>/dev/null; }
inserts() { grep -a "voice insert" "$log" | tail -n 2; }
pasted() { grep -a clipboard "$run/D.out"; }
# The engine logs each focus it takes in the compositor's context with the
# window it serves (its accessible path holds the application's id).
focus_count() { grep -c "ibus focus in compositor#python3:.*/WaylandTest/$1/" "$log"; }
focused_since() { (($(focus_count "$1") > $2)); }
last_focus() {
  grep -a "ibus focus in" "$log" | tail -n 1 | sed 's/.*ibus focus in //'
  local w
  for w in A B C D; do [[ -e "$run/$w.out.focus" ]] && printf "; %s was %s" "$w" "$(tail -n 1 "$run/$w.out.focus")"; done
}
window() {
  local before
  before=$(focus_count "$1")
  /usr/bin/python3 "$HERE/gtk4_window.py" "$1" "$run/$1.out" ${2:-} >"$run/$1.ready" 2>>"$run/apps.err" &
  pids+=($!)
  window_pid=$!
  wait_for "window $1 did not get the focus" 15 grep -q "ready $1" "$run/$1.ready"
  seen=last_focus wait_for "the engine did not take the focus in window $1; it last took it in" 5 focused_since "$1" "$before"
  # The shell may move the window to another of its input contexts just
  # after: a person looks at the new window before typing.
  sleep 0.3
}
# switch_to NAME: Alt+Tab, and on once the engine serves window NAME. On a
# loaded machine the shell now and then lets an Alt+Tab pass without
# switching (the window it left says it is still active): a person presses
# it again, once.
switch_to() {
  local before t
  before=$(focus_count "$1")
  send key Alt_L+Tab
  for ((t = 0; t < 30 * ${BREVANTO_TEST_TIME_SCALE:-1}; t++)); do
    focused_since "$1" "$before" && return 0
    sleep 0.1
  done
  if [[ "$(tail -n 1 "$run/$1.out.focus" 2>/dev/null)" != active ]]; then
    echo "wayland: Alt+Tab left window $1 inactive after 3 s ($(last_focus)); pressed again"
    send key Alt_L+Tab
  fi
  seen=last_focus wait_for "Alt+Tab did not bring the focus to window $1; the engine last took it in" 5 \
    focused_since "$1" "$before"
}

# The shell starts in the overview: Escape leaves it for the desktop.
sleep 1
send key Escape
sleep 0.5

# A composition waits for its own window while another one opens and takes
# the focus, and lands where it was typed once its window has it again.
window A
send type nihc 20
window B
send type wo_ 20
# A commit that reaches the shell after the focus has moved is dropped by
# it: B's own text is in before the next switch, as a person would see it.
seen="texts A B" wait_for "window B did not get its own keys" 5 has_text B 我
switch_to A
send type _ 20
seen="texts A B" wait_for "the composition did not land in its own window after Alt+Tab" 5 has_text A 你好
grep -q "你好" "$run/B.out" && fail "window B got the other window's composition"
grep -q "InputContext.* serves python3, named by the focused window" "$log" ||
  fail "the windows were not named by their application"
echo "wayland: composition carried across a new window and Alt+Tab at $(ms) ms"

# Typed in A, carried to B and back by Alt+Tab twice.
send type nihc 20
switch_to B
switch_to A
send type _ 20
seen="texts A B" wait_for "the second composition did not survive two Alt+Tabs" 5 has_text A 你好你好
grep -q "你好" "$run/B.out" && fail "window B got a composition typed in A"

# The GTK 4 text view is found over AT-SPI (the focus search), and its
# selection rewritten in place, once.
send key Control_L+a
send key Control_L+Alt_L+i
seen="texts A" wait_for "the GTK 4 text view's selection was not rewritten" 10 has_text A 你好你好。
sleep 0.5
[[ "$(last_text A)" == 你好你好。 ]] || fail "the rewrite did not land exactly once (A: '$(last_text A)')"
echo "wayland: GTK 4 text view found and its selection rewritten at $(ms) ms"

# gnome-terminal is named as itself: the terminal rule holds, its picks are
# not learned.
gnome-terminal --wait -- /bin/sh -c "stty -icanon; exec dd bs=1 of='$run/terminal.out' 2>/dev/null" >>"$run/apps.err" 2>&1 &
pids+=($!)
wait_for "gnome-terminal was not named" 15 grep -q "serves gnome-terminal-server, named by the focused window" "$log"
sleep 0.5
send type nihc 20
send type 1 20
send key Return
seen=terminal_text wait_for "the terminal did not get the text; it has" 5 grep -q "你" "$run/terminal.out"
wait_for "the terminal's picks were learned" 5 grep -q "picks dropped reason=suppressed" "$log"
grep -q "client .* is gnome-shell" "$log" && fail "a window was named gnome-shell"
echo "wayland: gnome-terminal named, its picks dropped at $(ms) ms"
# The microphone hears the utterance at the pace of real time.
feed() {
  /usr/bin/python3 - "$SCRATCH/feed.raw" "$run/pulse/mic.fifo" <<'PY'
import sys, time
data = open(sys.argv[1], "rb").read()
step = 48000 * 2 * 2 // 50
with open(sys.argv[2], "wb", buffering=0) as fifo:
    for at in range(0, len(data), step):
        fifo.write(data[at:at + step])
        time.sleep(0.02)
PY
}

# A dictation into the terminal: its accessible text takes no write, the
# input method commits it.
before=$(stat -c %s "$run/terminal.out")
send key Control_L+Shift_L+space
wait_for "the hot key did not start a recording" 5 grep -q "press decision=start" "$log"
sleep 0.5
feed
send key Control_L+Shift_L+space
wait_for "the second press did not stop the recording" 5 grep -q "press decision=stop" "$log"
landed() { tail -c +$((before + 1)) "$run/terminal.out" | grep -q "你好"; }
seen=inserts wait_for "the dictation did not land in the terminal" 15 landed
seen=inserts wait_for "the insert was not reported as the input method's" 5 \
  grep -q "voice insert via=inputMethod" "$log"
echo "wayland: dictation landed in the terminal through the input method at $(ms) ms"
# A dictation whose window closes before the text comes: nothing is
# reported inserted, the text is on the clipboard (with the hint), and a
# Wayland window can paste it.
window C
send key Control_L+Shift_L+space
wait_for "the hot key did not start a second recording" 5 bash -c "[[ \$(grep -c 'press decision=start' '$log') -ge 2 ]]"
sleep 0.5
feed
kill "$window_pid"
sleep 0.5
send key Control_L+Shift_L+space
seen=inserts wait_for "the text was not put on the clipboard" 15 \
  grep -q "voice insert rescued chars=2 pasteboard=true" "$log"
window D clipboard
seen=pasted wait_for "a Wayland window could not paste the text" 5 grep -qxF "clipboard 你好" "$run/D.out"
echo "wayland: a dictation whose window closed is on the clipboard at $(ms) ms"
echo "wayland: ok"
