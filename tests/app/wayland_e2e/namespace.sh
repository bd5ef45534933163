# Inside the test's mount and network namespace: loopback up, a private
# /run/dbus, /run/systemd and /tmp (Xwayland takes the first free display of
# the namespace's /tmp), the scratch folder kept, a system bus of its own.
set -u
ip link set lo up
mount -t tmpfs tmpfs /run/dbus 2>/dev/null || { mkdir -p /run/dbus && mount -t tmpfs tmpfs /run/dbus; }
mkdir -p /run/systemd && mount -t tmpfs tmpfs /run/systemd
mkdir /run/dbus/scratch && mount --bind "$SCRATCH" /run/dbus/scratch
mkdir /run/dbus/host-tmp && mount --bind /tmp /run/dbus/host-tmp
mount -t tmpfs -o mode=1777 tmpfs /tmp && mkdir -m 1777 /tmp/.X11-unix /tmp/.ICE-unix
# A clone or build under the machine's /tmp stays where the test names it.
for kept in "$HERE" "$ENGINE" "$FAKE" "$TOOL" "${BREVANTO_RESOURCE_DIR:-}"; do
  [[ "$kept" == /tmp/?* ]] || continue
  top=${kept#/tmp/}
  top=${top%%/*}
  [[ -e "/tmp/$top" ]] && continue
  mkdir "/tmp/$top" && mount --bind "/run/dbus/host-tmp/$top" "/tmp/$top"
done
mkdir -p "$SCRATCH" && mount --bind /run/dbus/scratch "$SCRATCH"
dbus-daemon --config-file="$HERE/system-bus.conf" --fork --nopidfile || { echo "no system bus"; exit 1; }
# The desktop's services talk a lot on standard error: kept aside.
exec dbus-run-session -- bash "$HERE/session.sh" 2>"$SCRATCH/desktop.err"
