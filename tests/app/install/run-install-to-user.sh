#!/usr/bin/env bash
# `--install-to-user` end to end, against a private session bus and an
# ibus-daemon as a desktop starts it (default cache mode, no component path
# of ours), in a private home with settings in a keyfile: the install, the
# verify and select verbs, typing through the installed copy started by
# the daemon, a second install killed midway and one run to the end, six
# at once, and --quit. Bounds its own time and stops what it started.
#   run-install-to-user.sh ENGINE CLIENT
set -uo pipefail
. "$(dirname "$0")/../bounded-session.sh"
scratch=$(mktemp -d)
mkdir -m 700 "$scratch/run"
export HOME="$scratch/home" XDG_CONFIG_HOME="$scratch/home/.config" XDG_CACHE_HOME="$scratch/home/.cache" \
  XDG_DATA_HOME="$scratch/home/.local/share" XDG_RUNTIME_DIR="$scratch/run" GSETTINGS_BACKEND=keyfile
mkdir -p "$HOME"
unset DISPLAY WAYLAND_DISPLAY IBUS_ADDRESS DBUS_SESSION_BUS_ADDRESS IBUS_COMPONENT_PATH
desktop_environment gtk-im-context-simple
export ENGINE=$1 CLIENT=$2 BREVANTO_LOG_LEVEL=${BREVANTO_LOG_LEVEL:-error}
trap 'rm -rf "$scratch"' EXIT

bounded_session "$scratch" 200 dbus-run-session -- bash -c '
  set -u
  # The daemon, and so the engines it starts, knows nothing of the build
  # tree: the installed copy runs on its own data.
  env -u BREVANTO_RESOURCE_DIR ibus-daemon --panel=disable --daemonize --replace
  trap "ibus exit >/dev/null 2>&1" EXIT
  for _ in $(seq 1 100); do ibus list-engine >/dev/null 2>&1 && break; sleep 0.1; done
  folder=$HOME/.local/lib/brevanto
  installed=$folder/brevanto-ibus
  engines=$XDG_RUNTIME_DIR/org.brevanto.inputmethod.Brevanto/engines
  fail() { echo "FAILED: $*"; exit 1; }
  # run WANTED_STATUS WANTED_STDOUT WANTED_STDERR PROGRAM VERB
  run() {
    out=$("$4" "$5" 2>"$HOME/err"); status=$?
    err=$(cat "$HOME/err")
    [[ "$status" == "$1" && "$out" == "$2" && "$err" == "$3" ]] ||
      fail "$4 $5 gave $status, \"$out\", \"$err\"; wanted $1, \"$2\", \"$3\""
  }
  line() { echo "Brevanto: registered=YES parent_enabled=true mode_enabled=true selected=$1 id=brevanto"; }

  run 0 "Brevanto: installed → $folder
$(line false)" "Brevanto: register $folder → 0
Brevanto: enable parent → 0" "$ENGINE" --install-to-user
  [[ -x "$installed" && -f "$folder/resources/lexicon.bin" ]] || fail "nothing installed in $folder"
  grep -qF "IBUS_COMPONENT_PATH=$folder/component:/usr/share/ibus/component" \
    "$XDG_CONFIG_HOME/environment.d/60-brevanto-ibus.conf" || fail "no component path for later sessions"
  grep -qx "IBUS_ENABLE_SYNC_MODE=1" "$XDG_CONFIG_HOME/environment.d/60-brevanto-ibus.conf" ||
    fail "later sessions do not have IBus clients wait for the answer to each key"
  run 0 "$(line false)" "" "$installed" --verify
  gsettings get org.gnome.desktop.input-sources sources | grep -qF "('"'"'ibus'"'"', '"'"'brevanto'"'"')" ||
    fail "not among the GNOME input sources: $(gsettings get org.gnome.desktop.input-sources sources)"
  run 0 "" "" "$ENGINE" --enable-input-source
  run 1 "" "Brevanto: install failed — 这份 Brevanto 已经在 $folder —— 无需安装。" "$installed" --install-to-user
  run 0 "" "Brevanto: select → 0" "$ENGINE" --select-input-source
  run 0 "" "" "$ENGINE" --select-input-source
  run 0 "$(line true)" "" "$ENGINE" --status

  # The daemon starts the installed copy for the test client.
  "$CLIENT" >"$HOME/client.log" || { cat "$HOME/client.log"; fail "typing through the installed copy"; }
  pid=$(basename "$(ls "$engines"/*.pid)" .pid)
  [[ "$(readlink "/proc/$pid/exe")" == "$installed" ]] || fail "engine $pid is not the installed copy"

  # A second install killed while it copies: the earlier copy stays whole.
  # The installer runs in short slices between stops, so the copy beside
  # the install is seen while the installer stands still (one that ended
  # within a slice is tried again).
  # Running or stopped, not ended (an ended child stays until it is waited for).
  alive() { local stat; read -r stat <"/proc/$1/stat" 2>/dev/null && [[ "$stat" != *") Z "* ]]; }
  for _ in 1 2 3 4 5; do
    "$ENGINE" --install-to-user >"$HOME/killed.log" 2>&1 &
    installer=$!
    kill -STOP "$installer"
    for _ in $(seq 1 5000); do
      alive "$installer" || break
      if compgen -G "$HOME/.local/lib/.brevanto-install-*/resources" >/dev/null; then
        kill -9 "$installer"
        break
      fi
      kill -CONT "$installer"; sleep 0.002; kill -STOP "$installer" 2>/dev/null
    done
    kill -CONT "$installer" 2>/dev/null; wait "$installer" 2>/dev/null
    compgen -G "$HOME/.local/lib/.brevanto-install-*" >/dev/null && break
  done
  compgen -G "$HOME/.local/lib/.brevanto-install-*" >/dev/null || { cat "$HOME/killed.log"; fail "the install was not caught midway"; }
  env -u BREVANTO_RESOURCE_DIR "$installed" --lexicon-status >/dev/null || fail "the earlier copy is broken"
  "$CLIENT" >"$HOME/client.log" || { cat "$HOME/client.log"; fail "typing after the killed install"; }

  # One run to the end replaces the copy and leaves nothing beside it; the
  # engine it quit is no longer the engine of the daemon.
  run 0 "Brevanto: installed → $folder
$(line false)" "Brevanto: register $folder → 0" "$ENGINE" --install-to-user
  ! compgen -G "$HOME/.local/lib/.brevanto-install-*" >/dev/null || fail "a copy was left beside the install"
  "$CLIENT" >"$HOME/client.log" || { cat "$HOME/client.log"; fail "typing through the new copy"; }

  # Six installs at once: one after another, each registered in the end.
  for i in 1 2 3 4 5 6; do "$ENGINE" --install-to-user >"$HOME/together$i.log" 2>&1 & done
  wait
  for i in 1 2 3 4 5 6; do
    grep -qx "$(line false)" "$HOME/together$i.log" || { cat "$HOME/together$i.log"; fail "install $i of six at once"; }
  done
  ! compgen -G "$HOME/.local/lib/.brevanto-install-*" >/dev/null || fail "a copy was left beside the install"
  "$CLIENT" >"$HOME/client.log" || { cat "$HOME/client.log"; fail "typing after six installs at once"; }

  # --quit ends the running engine, and its pid file goes with it; the
  # engine the supervisor starts in its place has a file of its own.
  pid=$(basename "$(ls "$engines"/*.pid)" .pid)
  run 0 "" "" "$ENGINE" --quit
  for _ in $(seq 1 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
  ! kill -0 "$pid" 2>/dev/null || fail "engine $pid still runs after --quit"
  [[ ! -e "$engines/$pid.pid" ]] || fail "the pid file of engine $pid outlived it"

  # A later session reads the component from the recorded path.
  ibus exit >/dev/null 2>&1; sleep 0.5
  (set -a; . "$XDG_CONFIG_HOME/environment.d/60-brevanto-ibus.conf"; ibus-daemon --panel=disable --daemonize --replace --cache=none)
  for _ in $(seq 1 100); do ibus list-engine >/dev/null 2>&1 && break; sleep 0.1; done
  ibus list-engine | grep -q "brevanto - " || fail "a daemon with the recorded component path does not list the engine"
  echo "install-to-user: installed, verified, selected, typed, survived a killed install, reinstalled, six at once, quit"
' 2>&1 | grep -v "Failed to set fd limit\|dbus-daemon\|SpiRegistry\|setxkbmap"
exit "${PIPESTATUS[0]}"
