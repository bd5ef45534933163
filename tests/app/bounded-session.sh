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
