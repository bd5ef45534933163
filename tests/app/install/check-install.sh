#!/bin/sh
# Installs this build into a temporary prefix and runs the installed
# programs from there: every program the README names, the data beside
# them and the IBus component naming the installed engine.
# usage: check-install.sh BUILD_DIR
set -eu
build=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix
cmake --install "$build" --prefix "$prefix" >"$work/install.log" 2>&1 || { cat "$work/install.log"; exit 1; }

fail() { echo "FAILED: $*"; exit 1; }
for program in brevanto brevanto-data brevanto-convert brevanto-dict brevanto-voice brevanto-model \
    brevanto-endpoint brevanto-account brevanto-ibus brevanto-settings; do
  [ -x "$prefix/bin/$program" ] || fail "$program is not installed"
done
for file in lexicon.bin readings.bin bigram.bin english_words.tsv; do
  [ -f "$prefix/share/brevanto/resources/$file" ] || fail "resources/$file is not installed"
done

# The installed programs run on their own data, in a private home, with no
# override of where the data lies.
unset BREVANTO_RESOURCE_DIR
export HOME="$work/home" XDG_DATA_HOME="$work/home/data" XDG_CONFIG_HOME="$work/home/config"
mkdir -p "$HOME"
typed=$("$prefix/bin/brevanto" --keys 'nihc ' 2>"$work/keys.err") || { cat "$work/keys.err"; fail "brevanto --keys"; }
printf '%s\n' "$typed" | grep -q '你好' || fail "brevanto --keys typed: $typed"

component=$prefix/share/ibus/component/brevanto.xml
[ -f "$component" ] || fail "no IBus component file"
grep -qF "<exec>&apos;$prefix/bin/brevanto-ibus&apos; --ibus</exec>" "$component" || { cat "$component"; fail "component exec"; }
grep -q '<name>brevanto</name>' "$component" || fail "component names no engine"
grep -qF "<setup>$prefix/bin/brevanto-settings</setup>" "$component" || fail "the engine's setup is not the settings program"
desktop=$prefix/share/applications/org.brevanto.inputmethod.Brevanto.Settings.desktop
[ -f "$desktop" ] || fail "the settings program has no desktop entry"
grep -qx 'Exec=brevanto-settings' "$desktop" || fail "the desktop entry starts another program"
if command -v desktop-file-validate >/dev/null; then desktop-file-validate "$desktop" || fail "desktop entry"; fi
"$prefix/bin/brevanto-settings" --help | grep -q "brevanto-settings" || fail "brevanto-settings --help"
"$prefix/bin/brevanto-ibus" --xml >"$work/xml" || fail "brevanto-ibus --xml"
cmp -s "$work/xml" "$component" || fail "the installed engine describes another component"
echo "installed into $prefix"
