#!/usr/bin/env bash
# Typing order end to end: a mixed line (digits, dots, colons, spaces, a
# Chinese sentence with a comma, Shift-English, Backspace, Return) typed
# with XTest at several speeds into real clients of IBus on a private X
# server, session bus, accessibility bus and ibus-daemon (with its XIM
# bridge), through the engine of this build; each field is compared with
# the line meant, character for character. Every wait has a deadline.
#   run-typing-order.sh ENGINE [APPS] [SPEEDS] [TEXT] [ROUNDS]
#     APPS    comma-separated, of gtk4-entry gtk3-entry gedit
#             gnome-text-editor featherpad xterm (default: the two entries)
#     SPEEDS  comma-separated milliseconds between keys (default 10,20,40)
#     TEXT    mixed (the line above, with pauses after Return) or lines
#             (four lines of syllables, digits, dots and Shift-English, each
#             sent with Return and typed on without a pause)
#     ROUNDS  how many times each application and speed is tried (1)
# Prints one line per application and speed: "APP MS ok" or "APP MS
# FAILED got «…»". Skips (exit 0) without the tools; a missing application
# is reported as skipped and does not fail the run.
set -uo pipefail
. "$(dirname "$0")/../bounded-session.sh"
export ENGINE="$1" APPS="${2:-gtk4-entry,gtk3-entry}" SPEEDS="${3:-10,20,40}" TEXT="${4:-mixed}" ROUNDS="${5:-1}"
export HERE="$(cd "$(dirname "$0")" && pwd)"

skip() { echo "SKIPPED: $1"; exit 0; }
for tool in Xvfb xdotool ibus-daemon dbus-run-session; do command -v "$tool" >/dev/null || skip "$tool is not installed"; done
[[ -x /usr/libexec/at-spi-bus-launcher ]] || skip "at-spi2-core is not installed"

scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
mkdir -m 700 "$scratch/run"
export HOME="$scratch" XDG_RUNTIME_DIR="$scratch/run" XDG_CONFIG_HOME="$scratch/config" XDG_DATA_HOME="$scratch/data" \
  XDG_CACHE_HOME="$scratch/cache" BREVANTO_LOG_FILE="$scratch/engine.log" BREVANTO_LOG_LEVEL=info
unset DISPLAY WAYLAND_DISPLAY IBUS_ADDRESS DBUS_SESSION_BUS_ADDRESS GTK_IM_MODULE QT_IM_MODULE XMODIFIERS \
  IBUS_ENABLE_SYNC_MODE GSK_RENDERER GDK_BACKEND QT_QPA_PLATFORM LANG LANGUAGE LC_ALL FONTCONFIG_FILE
# The clients' settings, never the machine's: the IBus modules, the
# renderer, a UTF-8 locale and only the fonts named here.
# By hand: SYNC_MODE=0 leaves IBus's modules in their own mode (GTK 4's
# waits for each answer while it handles the next keys).
[[ "${SYNC_MODE:-1}" == 1 ]] && export IBUS_ENABLE_SYNC_MODE=1
export GTK_IM_MODULE=ibus QT_IM_MODULE=ibus XMODIFIERS=@im=ibus GSK_RENDERER=cairo GDK_BACKEND=x11 \
  QT_QPA_PLATFORM=xcb LC_ALL=C.UTF-8 GTK_A11Y=atspi NO_AT_BRIDGE=0 FONTCONFIG_FILE="$scratch/fonts.conf"
cat >"$FONTCONFIG_FILE" <<EOF
<?xml version="1.0"?>
<!DOCTYPE fontconfig SYSTEM "fonts.dtd">
<fontconfig>
  <dir>/usr/share/fonts/opentype/noto</dir>
  <dir>/usr/share/fonts/truetype/dejavu</dir>
  <cachedir>$scratch/cache/fontconfig</cachedir>
</fontconfig>
EOF

bounded_session "$scratch" 600 dbus-run-session -- bash -c '
  set -u; [[ -n "${TRACE:-}" ]] && set -x
  run=$XDG_RUNTIME_DIR
  pids=()
  cleanup() {
    for ((i = ${#pids[@]} - 1; i >= 1; i--)); do kill "${pids[i]}" 2>/dev/null; wait "${pids[i]}" 2>/dev/null; done
    ibus exit >/dev/null 2>&1
    sleep 0.2
    kill "${pids[0]}" 2>/dev/null
    wait 2>/dev/null
  }
  trap cleanup EXIT
  Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$run/display" >/dev/null 2>&1 & pids+=($!)
  for _ in $(seq 50); do [[ -s "$run/display" ]] && break; sleep 0.1; done
  [[ -s "$run/display" ]] || { echo "SKIPPED: Xvfb did not start"; exit 0; }
  export DISPLAY=":$(head -n1 "$run/display")"
  /usr/libexec/at-spi-bus-launcher --launch-immediately >/dev/null 2>&1 & pids+=($!)
  ibus-daemon --xim --panel=disable --daemonize --replace --cache=none
  for _ in $(seq 100); do ibus list-engine >/dev/null 2>&1 && break; sleep 0.1; done
  # By hand: MONITOR=FILE records the IBus bus'"'"'s messages.
  [[ -n "${MONITOR:-}" ]] && { dbus-monitor --address "$(ibus address)" >"$MONITOR" 2>&1 & pids+=($!); }
  "$ENGINE" & pids+=($!)
  # It registers itself once its data is loaded; selecting it says when.
  select_engine() {
    for _ in $(seq "$1"); do
      ibus engine "${2:-brevanto}" >/dev/null 2>&1
      [[ "$(ibus engine 2>/dev/null)" == "${2:-brevanto}" ]] && return 0
      sleep 0.2
    done
    return 1
  }
  select_engine 100 || { echo "FAILED: the engine did not register within 20 s"; exit 1; }

  # The keys (X key names) and the text they must leave. Return goes back
  # to the application, and the GTK modules of IBus may let it act after a
  # key typed within about 10 ms of it, with or without an engine; so after a
  # Return the typing pauses, as after sending a line.
  if [[ "$TEXT" == lines ]]; then
    # A line sent with Return must not be overtaken by the next one, nor
    # the Return by the text before it.
    line=(n i h c comma w o d e space period Return
          w o x i h r space A p p l e space v s w f space 2 period 5 Return
          3 period 1 4 space 1 0 colon 3 0 space d u space Return
          d m h x space 1 3 8 0 0 1 3 8 0 0 0 Return)
    keys=("${line[@]}" "${line[@]}" pause)
    meant=$(printf "你好，我的。\n我喜欢Apple中文2.5\n3.14 10:30 度\n电话13800138000\n%.0s" 1 2)
  elif [[ "$TEXT" == returns ]]; then
    # By hand: Return right after the Space that commits.
    keys=(); for _ in $(seq 20); do keys+=(n i h c space Return); done; keys+=(pause)
    meant=$(printf "你好\n%.0s" $(seq 20))
  else
    keys=(1 2 7 period 0 period 0 period 1 colon 8 0 8 0 space 3 period 1 4 space 1 0 colon 3 0 space 2 0 2 6 space
          n i h c comma w o d e space period H e l l o space space 1 2 3 BackSpace 4 Return pause 9 9 Return)
    meant=$(printf "127.0.0.1:8080 3.14 10:30 2026 你好，我的。Hello 124\n99")
  fi

  # A text on one line, its line breaks shown as ⏎.
  oneline() { head -c -1 | sed -z "s/\n/⏎/g"; }

  # start_APP FILE: starts the client on FILE (empty), its pid in $app_pid.
  # read_APP FILE: prints what the field holds.
  start_gtk() {
    /usr/bin/python3 "$HERE/typing_entry_app.py" "$1" "$2" >"$run/app.out" 2>"$run/app.err" & app_pid=$!
    for _ in $(seq 100); do grep -q ready "$run/app.out" 2>/dev/null && return 0; sleep 0.1; done
    return 1
  }
  start_gtk4-entry() { start_gtk 4 "$1"; }
  start_gtk3-entry() { start_gtk 3 "$1"; }
  read_entry() {
    rm -f "$1"; kill -USR1 "$app_pid"
    for _ in $(seq 50); do [[ -f "$1" ]] && break; sleep 0.1; done
    cat "$1" 2>/dev/null
  }
  read_gtk4-entry() { read_entry "$1"; }
  read_gtk3-entry() { read_entry "$1"; }
  start_editor() { "$@" >"$run/app.out" 2>"$run/app.err" & app_pid=$!; }
  start_gedit() { start_editor gedit --standalone "$1"; }
  start_gnome-text-editor() { start_editor gnome-text-editor --standalone "$1"; }
  start_featherpad() { start_editor featherpad --standalone "$1"; }
  # Saved with Control+S: a shortcut that must still reach the editor.
  read_saved() {
    local before; before=$(stat -c %Y.%s "$1" 2>/dev/null)
    xdotool key ctrl+s
    for _ in $(seq 50); do [[ "$(stat -c %Y.%s "$1" 2>/dev/null)" != "$before" ]] && break; sleep 0.1; done
    sleep 0.3
    cat "$1"
  }
  read_gedit() { read_saved "$1"; }
  read_gnome-text-editor() { read_saved "$1"; }
  read_featherpad() { read_saved "$1"; }
  # xterm speaks XIM; what is typed goes through the terminal line
  # discipline (Backspace erases) into cat.
  start_xterm() {
    xterm -fa "Noto Sans Mono CJK SC" -fs 12 -title BrevantoTyping -e sh -c "stty sane; cat > \"$1\"" \
      >"$run/app.out" 2>"$run/app.err" & app_pid=$!
  }
  # The file grows a line at a time: read once it held still for a second
  # (at most 10 s).
  read_xterm() {
    local last=""
    for _ in $(seq 10); do
      [[ "$(cat "$1")" == "$last" && -n "$last" ]] && break
      last=$(cat "$1"); sleep 1
    done
    cat "$1"
  }

  IFS=, read -ra apps <<<"$APPS"
  IFS=, read -ra speeds <<<"$SPEEDS"
  failed=0 tried=0
  for app in "${apps[@]}"; do
    case "$app" in
      gtk4-entry)
        ls /usr/lib/*/gtk-4.0/4.0.0/immodules/libim-ibus.so >/dev/null 2>&1 || { echo "$app skipped: ibus-gtk4 is not installed"; continue; } ;;
      gtk3-entry)
        ls /usr/lib/*/gtk-3.0/3.0.0/immodules/im-ibus.so >/dev/null 2>&1 || { echo "$app skipped: ibus-gtk3 is not installed"; continue; } ;;
      xterm) command -v xterm >/dev/null || { echo "$app skipped: not installed"; continue; } ;;
      *) command -v "$app" >/dev/null || { echo "$app skipped: not installed"; continue; } ;;
    esac
    tried=1
    for ms in $(for _ in $(seq "$ROUNDS"); do echo "${speeds[@]}"; done); do
      file="$run/$app-$ms.txt"
      : >"$file"
      "start_$app" "$file" || { echo "$app $ms FAILED: the window did not come up in 10 s"; failed=1; kill "$app_pid" 2>/dev/null; continue; }
      window=$(timeout 15 xdotool search --sync --onlyvisible --pid "$app_pid" 2>/dev/null | tail -n1)
      [[ -z "$window" ]] && window=$(timeout 5 xdotool search --sync --onlyvisible --name "BrevantoTyping|$(basename "$file")" 2>/dev/null | tail -n1)
      if [[ -z "$window" ]]; then echo "$app $ms FAILED: no window within 20 s"; failed=1; kill "$app_pid"; continue; fi
      sleep 1.5
      xdotool windowfocus --sync "$window" 2>/dev/null
      sleep 0.5
      # The focused context takes Brevanto.
      # By hand: IME=xkb:us::eng types the same keys through the plain engine.
      select_engine 25 "${IME:-brevanto}" || { echo "$app $ms FAILED: ${IME:-brevanto} was not selected within 5 s"; failed=1; kill "$app_pid"; continue; }
      sleep 0.5
      typed=()
      for key in "${keys[@]}" pause; do
        if [[ "$key" == pause ]]; then
          ((${#typed[@]})) && xdotool key --delay "$ms" "${typed[@]}"
          typed=(); sleep 0.15
        else
          typed+=("$key")
        fi
      done
      sleep 1.5
      # Without its final line breaks, which editors may add or keep.
      got=$("read_$app" "$file")
      if [[ "$got" == "$meant" ]]; then
        echo "$app $ms ok"
      else
        echo "$app $ms FAILED got «$(oneline <<<"$got")»"
        failed=1
      fi
      kill "$app_pid" 2>/dev/null; wait "$app_pid" 2>/dev/null
      sleep 0.3
    done
  done
  # By hand: ENGINE_LOG=FILE keeps the engine'"'"'s log.
  [[ -n "${ENGINE_LOG:-}" ]] && cp "$BREVANTO_LOG_FILE" "$ENGINE_LOG"
  [[ $tried == 0 ]] && { echo "SKIPPED: none of $APPS is installed"; exit 0; }
  [[ $failed == 0 ]] && echo "PASSED" || echo "meant «$(oneline <<<"$meant")»"
  exit $failed
' 2> >(grep -v "Failed to set fd limit" >&2)
