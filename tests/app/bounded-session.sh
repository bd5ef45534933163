# Sourced by the desktop end-to-end scripts, which run an X server, buses,
# daemons and applications with HOME and the XDG folders inside one scratch
# folder. Some of those processes leave the script's process group (ibus
# daemonises, bus-activated services are the bus's children), so when a run
# hangs neither `timeout` nor the session's own clean-up reaches them, and
# one that still holds the test's output keeps CTest waiting until its own
# limit, with nothing printed to say where the run stopped.

# Kills every process whose environment points into the scratch folder $1,
# but for the script's own children (fake services it started itself and
# ends in its own clean-up, after it has read their logs).
end_scratch_processes() {
  local scratch="$1" environ pid stat parent
  # One grep reads every environment: a grep a process took half a minute
  # on a busy machine, longer than some sessions themselves.
  while read -r environ; do
    pid=${environ#/proc/}
    pid=${pid%/environ}
    [[ "$pid" == "$$" || "$pid" == "$BASHPID" ]] && continue
    { read -r stat <"/proc/$pid/stat"; } 2>/dev/null || continue
    stat=${stat##*) }
    read -r _ parent _ <<<"$stat"
    [[ "$parent" == "$$" ]] && continue
    kill -KILL "$pid" 2>/dev/null
  done < <(grep -lzE "^[A-Za-z_][A-Za-z0-9_]*=${scratch}(/|$)" /proc/[0-9]*/environ 2>/dev/null)
  return 0
}

# bounded_session SCRATCH SECONDS COMMAND...: runs COMMAND under `timeout`
# with its output held in the scratch folder, ends whatever outlived it, then
# prints what it wrote (standard output and error kept apart). Returns
# COMMAND's status; a run that overstayed says so. SECONDS is for a release
# build: $BREVANTO_TEST_TIME_SCALE (set by CTest, 3 in a sanitizer build)
# stretches it as it does the test's own limit.
bounded_session() {
  local scratch="$1" seconds=$(($2 * ${BREVANTO_TEST_TIME_SCALE:-1})) status
  shift 2
  timeout --kill-after=5 "$seconds" "$@" >"$scratch/session.out" 2>"$scratch/session.err"
  status=$?
  end_scratch_processes "$scratch"
  cat "$scratch/session.out"
  cat "$scratch/session.err" >&2
  if [[ $status == 124 || $status == 137 ]]; then
    echo "FAILED: the session did not end within $seconds s"
  fi
  return $status
}

# desktop_environment IM_MODULE: what the programs of a desktop test read
# from their environment, set here rather than taken from the machine that
# runs the test. GTK 4 draws with cairo (its GL renderer on a software
# driver is slow and timing-dependent under load); GTK programs get
# IM_MODULE ("ibus" where typing through the engine is the point,
# "gtk-im-context-simple" for a window that is only filled in, so a desktop
# input-method module installed on the machine cannot hold back or reorder
# its keys); the locale, fonts, scale and theme are fixed. A script that
# starts a program needing another module sets it for that program alone.
desktop_environment() {
  unset LANGUAGE LC_CTYPE LC_MESSAGES LC_NUMERIC LC_COLLATE GTK_THEME GTK_MODULES GTK3_MODULES GTK_DEBUG \
    GSK_DEBUG GDK_DEBUG GDK_GL GTK_IM_MODULE_FILE GTK_PATH GTK_EXE_PREFIX GTK_DATA_PREFIX QT_IM_MODULE XMODIFIERS \
    QT_SCALE_FACTOR QT_SCREEN_SCALE_FACTORS QT_QPA_PLATFORMTHEME QT_STYLE_OVERRIDE FONTCONFIG_PATH CLUTTER_IM_MODULE \
    ADW_DEBUG_COLOR_SCHEME LIBGL_ALWAYS_SOFTWARE DISPLAY WAYLAND_DISPLAY AT_SPI_BUS_ADDRESS
  export LANG=C.UTF-8 LC_ALL=C.UTF-8 FONTCONFIG_FILE=/etc/fonts/fonts.conf GSK_RENDERER=cairo GDK_BACKEND=x11 \
    GDK_SCALE=1 GDK_DPI_SCALE=1 GTK_IM_MODULE="$1" XDG_DATA_DIRS=/usr/local/share:/usr/share XDG_CONFIG_DIRS=/etc/xdg
}

# start_test_microphone DIR IDLE_SECONDS: PulseAudio of the test's own,
# with its socket, state and server.pa in DIR (made 0700 by the caller) and
# its log in DIR.log: a null sink and the default source "mic", fed from
# the FIFO DIR/mic.fifo (48 kHz stereo s16le). Started in the background
# (pid in $test_microphone_pid) and exported as PULSE_SERVER; the caller
# waits for DIR/native to appear.
start_test_microphone() {
  local dir="$1" idle="$2"
  cat > "$dir/server.pa" <<PA
load-module module-native-protocol-unix auth-anonymous=1 socket=$dir/native
load-module module-null-sink sink_name=speakers
load-module module-pipe-source source_name=mic file=$dir/mic.fifo format=s16le rate=48000 channels=2 source_properties=device.description=TestMic
set-default-source mic
PA
  XDG_RUNTIME_DIR="$dir" PULSE_RUNTIME_PATH="$dir" PULSE_STATE_PATH="$dir" \
    timeout 90 pulseaudio --daemonize=no --exit-idle-time="$idle" --use-pid-file=no -n -F "$dir/server.pa" \
    >"$dir.log" 2>&1 &
  test_microphone_pid=$!
  export PULSE_SERVER="unix:$dir/native"
}
