#!/usr/bin/env bash
# GNOME on Wayland end to end: a headless GNOME Shell 43 (mutter's virtual
# monitor) in a private mount and network namespace with a private system
# bus, its own ibus-daemon serving the engine of this build from a
# component file, native Wayland GTK 4 windows and gnome-terminal, keys from
# mutter's remote-desktop virtual keyboard. Shows that a composition waits
# for its own window across a new window and Alt+Tab and lands there, that
# gnome-terminal is named as itself (its picks are not learned), and that a
# GTK 4 text view is found over AT-SPI and its selection rewritten by
# Ctrl+Alt+I (a loopback endpoint inside the namespace, 127.0.0.1 only,
# bounded in requests and time). Renderer, fonts, locale, settings
# backend, input sources and the engine's log level (it reads the log) are
# set here. Exits 77 (skipped) without the
# GNOME packages or without the right to make namespaces. Stops itself
# within ~60 s.
# Last, a dictation into gnome-terminal, whose terminal takes no write over
# AT-SPI: it lands through the input method (a private PulseAudio whose
# microphone hears an espeak-ng utterance; the planted on-device speech
# model answers "你好"), and one whose window closes first, which must be
# left on the clipboard where a Wayland window can paste it.
#   run-wayland.sh ENGINE FAKE_ENDPOINT ENDPOINT_TOOL SPEECH_MODEL_WRITER
set -uo pipefail
. "$(dirname "$0")/../bounded-session.sh"
here="$(cd "$(dirname "$0")" && pwd)"
engine=$1
fake=$2
tool=$3
writer=$4

skip() { echo "skipped: $1"; exit 77; }
for program in gnome-shell Xwayland gnome-terminal unshare dbus-daemon dbus-run-session ip pulseaudio espeak-ng sox; do
  command -v "$program" >/dev/null || skip "$program is not installed (gnome-shell mutter xwayland gnome-terminal)"
done
/usr/bin/python3 -c 'import gi; gi.require_version("Gtk", "4.0"); gi.require_version("Atspi", "2.0")' 2>/dev/null ||
  skip "GTK 4 and AT-SPI for Python (python3-gi, gir1.2-gtk-4.0, gir1.2-atspi-2.0) are not installed"
unshare -m -n true 2>/dev/null || skip "no right to make mount and network namespaces (unshare -m -n)"

scratch=$(mktemp -d)
mkdir -m 700 "$scratch/run"
mkdir "$scratch/component"
trap 'rm -rf "$scratch"' EXIT
"$engine" --xml > "$scratch/component/brevanto.xml" || exit 1
"$writer" "$scratch/data/org.brevanto.inputmethod.Brevanto/models/models/mlx-community/Qwen3-ASR-0.6B-8bit" || exit 1
espeak-ng -v cmn -w "$scratch/say.wav" "你好" >/dev/null 2>&1 || skip "espeak-ng has no Mandarin voice"
sox "$scratch/say.wav" -r 48000 -c 2 -b 16 -e signed-integer -t raw "$scratch/feed.raw" pad 0.3 0.3 || exit 1
cat > "$scratch/fonts.conf" <<CONF
<?xml version="1.0"?>
<!DOCTYPE fontconfig SYSTEM "fonts.dtd">
<fontconfig><dir>/usr/share/fonts</dir><cachedir>$scratch/cache/fontconfig</cachedir></fontconfig>
CONF
# Nothing of the machine's session reaches the test's.
env -i PATH=/usr/sbin:/usr/bin:/bin HOME="$scratch" XDG_CONFIG_HOME="$scratch/config" XDG_CACHE_HOME="$scratch/cache" \
  XDG_DATA_HOME="$scratch/data" XDG_STATE_HOME="$scratch/state" XDG_RUNTIME_DIR="$scratch/run" \
  XDG_DATA_DIRS=/usr/local/share:/usr/share XDG_CONFIG_DIRS=/etc/xdg LANG=C.UTF-8 LC_ALL=C.UTF-8 \
  FONTCONFIG_FILE="$scratch/fonts.conf" GSK_RENDERER=cairo GSETTINGS_BACKEND=keyfile \
  XDG_SESSION_TYPE=wayland XDG_CURRENT_DESKTOP=GNOME IBUS_COMPONENT_PATH="$scratch/component:/usr/share/ibus/component" \
  BREVANTO_LOG_LEVEL=debug BREVANTO_RESOURCE_DIR="${BREVANTO_RESOURCE_DIR:-}" \
  BREVANTO_TEST_TIME_SCALE="${BREVANTO_TEST_TIME_SCALE:-1}" HERE="$here" SCRATCH="$scratch" ENGINE="$engine" FAKE="$fake" TOOL="$tool" \
  bash -c '. "$HERE/../bounded-session.sh"; bounded_session "$SCRATCH" 60 unshare -m -n bash "$HERE/namespace.sh"'
exit $?
