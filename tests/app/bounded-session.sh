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
  local scratch="$1" environ pid stat
  for environ in /proc/[0-9]*/environ; do
    pid=${environ#/proc/}
    pid=${pid%/environ}
    [[ "$pid" == "$$" || "$pid" == "$BASHPID" ]] && continue
    { read -r stat <"/proc/$pid/stat"; } 2>/dev/null || continue
    stat=${stat##*) }
    read -r _ parent _ <<<"$stat"
    [[ "$parent" == "$$" ]] && continue
    grep -qzE "^[A-Za-z_][A-Za-z0-9_]*=${scratch}(/|$)" "$environ" 2>/dev/null && kill -KILL "$pid" 2>/dev/null
  done
  return 0
}

# bounded_session SCRATCH SECONDS COMMAND...: runs COMMAND under `timeout`
# with its output held in the scratch folder, ends whatever outlived it, then
# prints what it wrote (standard output and error kept apart). Returns
# COMMAND's status; a run that overstayed says so.
bounded_session() {
  local scratch="$1" seconds="$2" status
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
