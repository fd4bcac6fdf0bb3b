#!/usr/bin/env bash
# The packaged binaries run: REAPER's stand-in loads the packaged DLL from a UserPlugins folder
# and answers "hello" with the version over the pipe; the packaged launcher, beside the
# stand-in tavrel.exe, passes its arguments on and returns the child's exit code.
#   smoke_test.sh PACKAGE_DIR VERSION STAND_IN_BIN
# VERSION is the version Tavrel speaks to (0.7.4), which "hello" answers whatever the release.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
pkg=$(cd "$1" && pwd) version=$2 bin=$(cd "$3" && pwd)
wine=$here/../cmake/wine-run
winpath() { echo "Z:${1//\//\\}"; }
for f in reaper-sim.exe tavrel-pipe.exe tavrel.exe; do
  [ -f "$bin/$f" ] || { echo "no $bin/$f: build the windows preset first" >&2; exit 1; }
done
work=$(mktemp -d)
stop=tavrel-package-stop-$$
host=
cleanup() {
  if [ -n "$host" ]; then
    "$wine" "$(winpath "$bin/reaper-sim.exe")" --set-event "$stop" </dev/null >/dev/null 2>&1 || true
    wait "$host" || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT
fail() {
  echo "FAIL: $*"
  exit 1
}

mkdir -p "$work/REAPER/UserPlugins" "$work/Tavrel"
cp "$pkg/UserPlugins/reaper_tavrel.dll" "$work/REAPER/UserPlugins/"
export TAVREL_REAPER_SOCK="\\\\.\\pipe\\tavrel-package-$$"
# Wine sometimes fails to start a process (see the README), so a host that never answers gets
# one more try.
hello() {
  "$wine" "$(winpath "$bin/reaper-sim.exe")" --as-normal-user \
    --dll "$(winpath "$work/REAPER/UserPlugins/reaper_tavrel.dll")" --resource "$(winpath "$work/REAPER")" \
    --stop-event "$stop" </dev/null >"$work/host.txt" 2>&1 &
  host=$!
  answer=$("$wine" "$(winpath "$bin/tavrel-pipe.exe")" --connect-timeout 20000 '{"v":1,"op":"hello"}' </dev/null) ||
    answer=
  "$wine" "$(winpath "$bin/reaper-sim.exe")" --set-event "$stop" </dev/null >/dev/null 2>&1
  wait "$host" || answer=
  host=
  [ -n "$answer" ]
}
hello || hello || fail "no answer to hello; the host printed: $(cat "$work/host.txt")"
echo "hello: $answer"
[[ $answer == *"\"ext_version\":\"$version\""* ]] || fail "hello does not answer version $version"
for line in "build information: REAPER_TAVREL_BUILD v$version " "ReaperPluginEntry returned 1" \
  "読み込んだ (版 $version、" "機能 有効)"; do
  grep -qF -- "$line" "$work/host.txt" || fail "the host did not print '$line': $(cat "$work/host.txt")"
done
echo "host: loaded $version with every feature"

cp "$pkg/tavrel-cli.exe" "$bin/tavrel.exe" "$work/Tavrel/"
code=0
out=$(TAVREL_SIM_SCRIPT=$'report\nexit 7' "$wine" "$(winpath "$work/Tavrel/tavrel-cli.exe")" show sound 'C:\a b.wav' \
  </dev/null 2>&1) || code=$?
echo "launcher: exit $code, $out"
[ $code -eq 7 ] || fail "the launcher exited $code, not the child's 7"
[[ $out == *'"args":["show","sound","C:\\a b.wav"]'* ]] || fail "tavrel.exe did not get the arguments"
[[ $out == *'"TAVREL_CLI_RELAY":"1"'* ]] || fail "tavrel.exe was not started through the launcher"
