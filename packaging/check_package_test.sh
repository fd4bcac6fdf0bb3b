#!/usr/bin/env bash
# The package checks catch what they are there for: each case breaks a copy of a good package in
# one way and expects its check to fail with the fault named; the untouched copy passes them all.
#   check_package_test.sh PACKAGE_DIR VERSION BUILD_DIR
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
pkg=$1 version=$2 build=$3
name=$(basename "$pkg")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0

# The same length with another last digit, so that patched binaries keep their layout.
other=${version%?}$(((${version: -1} + 1) % 10))

# Replaces the first FROM by TO in FILE (case-insensitive; "utf16" as a fourth argument for
# UTF-16LE text); the case is void if nothing changed.
patch() {
  cp "$1" "$work/before"
  FROM=$2 TO=$3 WIDE=${4:-} perl -0777 -pi -e '
    my ($f, $t) = ($ENV{FROM}, $ENV{TO});
    if ($ENV{WIDE}) { $f = join("", map { "$_\0" } split(//, $f)); $t = join("", map { "$_\0" } split(//, $t)); }
    s/\Q$f\E/$t/i;' "$1"
  ! cmp -s "$1" "$work/before"
}

# Makes the fixed-size version numbers of FILE's resource read x.y.99 (the strings stay).
patch_fixed_version() {
  cp "$1" "$work/before"
  perl -0777 -pi -e 's/(\xBD\x04\xEF\xFE.{8})..../$1\x00\x00\x63\x00/s' "$1"
  ! cmp -s "$1" "$work/before"
}

# CHECK, a text its failure must contain, and the damage (run inside the copy's folder).
cases=(
  "imports|imports USERXX.DLL|patch UserPlugins/reaper_tavrel.dll USER32.dll USERXX.dll"
  "binaries|the programs are|cp tavrel-cli.exe UserPlugins/libwinpthread-1.dll"
  "exports|reaper_tavrel_build_infx|patch UserPlugins/reaper_tavrel.dll reaper_tavrel_build_info reaper_tavrel_build_infx"
  "version|FileVersion is '$other'|patch UserPlugins/reaper_tavrel.dll $version $other utf16"
  "version|FileVersion is '$other'|patch tavrel-cli.exe $version $other utf16"
  "version|FILEVERSION is not|patch_fixed_version tavrel-cli.exe"
  "version|build information|patch UserPlugins/reaper_tavrel.dll 'REAPER_TAVREL_BUILD v$version' 'REAPER_TAVREL_BUILD v$other'"
  "manifest|does not ask for asInvoker|patch tavrel-cli.exe asInvoker asInvokez"
  "manifest|not well-formed|patch tavrel-cli.exe '</assembly>' '</assemblx>'"
  "sums|differs from SHA256SUMS|echo extra >>INSTALL.txt"
  "sums|does not list exactly|echo note >notes.txt"
  "index|not well-formed|sed -i '\$d' index.xml"
  "index|not name every file once: UserPlugins/reaper_tavrel.dll|sed -i '/file=\"reaper_tavrel.dll\"/d' index.xml"
  "index|the hash of UserPlugins/reaper_tavrel.dll|sed -i '/file=\"reaper_tavrel.dll\"/s/hash=\"1220./hash=\"1220x/' index.xml"
  "index|is not under|sed -i '0,/<source .*LICENSES/s|>https\\?://[^<]*/LICENSES/|>https://elsewhere.invalid/LICENSES/|' index.xml"
  "licences|with the copyright of libfmt-dev|rm LICENSES/libfmt-dev.txt"
  "licences|not the project's licence|echo changed >>LICENSES/reaper-tavrel.txt"
  "zip|differs from the folder|zip -q -d ../$name.zip $name/INSTALL.txt"
)

copy_of_package() {
  rm -rf "$work/copy"
  mkdir "$work/copy"
  cp -a "$pkg" "$pkg.zip" "$work/copy/"
}

copy_of_package
if ! "$here/check_package.sh" "$work/copy/$name" "$version" --build "$build" >"$work/out" 2>&1; then
  echo "FAIL: the untouched package does not pass:"
  cat "$work/out"
  exit 1
fi

for row in "${cases[@]}"; do
  IFS='|' read -r check expected damage <<<"$row"
  copy_of_package
  if ! (cd "$work/copy/$name" && eval "$damage") >"$work/out" 2>&1; then
    echo "FAIL [$check: $damage]: the damage did nothing"
    failures=$((failures + 1))
    continue
  fi
  if "$here/check_package.sh" "$work/copy/$name" "$version" --build "$build" "$check" >"$work/out" 2>&1; then
    echo "FAIL [$check: $damage]: the check passed"
    failures=$((failures + 1))
  elif ! grep -qF -- "$expected" "$work/out"; then
    echo "FAIL [$check: $damage]: failed without naming '$expected': $(cat "$work/out")"
    failures=$((failures + 1))
  else
    echo "ok   [$check] $(grep FAIL "$work/out")"
  fi
done

# The licence list follows what was linked: the MinGW-w64 runtime and GCC's libraries in both
# binaries, the three JSON and formatting libraries in the extension only.
linked=$("$here/linked_packages.sh" "$build" | awk '{print $1 " " $2}' | sort -u | paste -sd' ')
expected_linked="reaper_tavrel.dll g++-mingw-w64-x86-64-posix reaper_tavrel.dll gcc-mingw-w64-x86-64-posix reaper_tavrel.dll libfmt-dev reaper_tavrel.dll mingw-w64-x86-64-dev reaper_tavrel.dll nlohmann-json3-dev tavrel-cli.exe g++-mingw-w64-x86-64-posix tavrel-cli.exe gcc-mingw-w64-x86-64-posix tavrel-cli.exe mingw-w64-x86-64-dev"
if [ "$linked" != "$expected_linked" ]; then
  echo "FAIL: linked packages are '$linked'"
  failures=$((failures + 1))
else
  echo "ok   linked packages: $linked"
fi

echo "$((${#cases[@]} + 1 - failures)) passed, $failures failed"
[ $failures -eq 0 ]
