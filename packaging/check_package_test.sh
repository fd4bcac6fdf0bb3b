#!/usr/bin/env bash
# The package checks catch what they are there for: each case breaks a copy of a good release in
# one way and expects its check to fail with the fault named; the untouched copy passes them all.
# Then the licence components are read from the build's linker maps, and from copies of the maps
# without the code that brings a component in.
#   check_package_test.sh PACKAGE_DIR VERSION BUILD_DIR
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
pkg=$1 version=$2 build=$3
name=$(basename "$pkg")
protocol=${version%.*}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0 passed=0

# The same length with another last digit, so that patched binaries keep their layout.
other=${version%?}$(((${version: -1} + 1) % 10))
other_protocol=${protocol%?}$(((${protocol: -1} + 1) % 10))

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

# Makes the fixed-size version numbers of FILE's resource read x.y.99.0 (the strings stay).
patch_fixed_version() {
  cp "$1" "$work/before"
  perl -0777 -pi -e 's/(\xBD\x04\xEF\xFE.{8})..../$1\x00\x00\x63\x00/s' "$1"
  ! cmp -s "$1" "$work/before"
}

# CHECK, a text its failure must contain, and the damage (run inside the copy's folder, whose
# parent holds the zip and index.xml).
cases=(
  "imports|imports USERXX.DLL|patch UserPlugins/reaper_tavrel.dll USER32.dll USERXX.dll"
  "binaries|the programs are|cp tavrel-cli.exe UserPlugins/libwinpthread-1.dll"
  "exports|reaper_tavrel_build_infx|patch UserPlugins/reaper_tavrel.dll reaper_tavrel_build_info reaper_tavrel_build_infx"
  "version|FileVersion is '$other'|patch UserPlugins/reaper_tavrel.dll $version $other utf16"
  "version|FileVersion is '$other'|patch tavrel-cli.exe $version $other utf16"
  "version|FILEVERSION is not|patch_fixed_version tavrel-cli.exe"
  "version|no CompanyName|patch tavrel-cli.exe CompanyName CompanyNamf utf16"
  "version|build information|patch UserPlugins/reaper_tavrel.dll 'REAPER_TAVREL_BUILD v$protocol ' 'REAPER_TAVREL_BUILD v$other_protocol '"
  "manifest|does not ask for asInvoker|patch tavrel-cli.exe asInvoker asInvokez"
  "manifest|not well-formed|patch tavrel-cli.exe '</assembly>' '</assemblx>'"
  "sums|differs from SHA256SUMS|echo extra >>INSTALL.txt"
  "sums|does not list exactly|echo note >notes.txt"
  "index|not well-formed|sed -i '\$d' ../index.xml"
  "index|not name every file once: UserPlugins/reaper_tavrel.dll|sed -i '/file=\"reaper_tavrel.dll\"/d' ../index.xml"
  "index|the hash of UserPlugins/reaper_tavrel.dll|sed -i '/file=\"reaper_tavrel.dll\"/s/hash=\"1220./hash=\"1220x/' ../index.xml"
  "index|is not under|sed -i '0,/<source .*LICENSES/s|>https\\?://[^<]*/LICENSES/|>https://elsewhere.invalid/$name/LICENSES/|' ../index.xml"
  "index|not in the folder of $version|sed -i 's|/$name/|/latest/|' ../index.xml"
  "index|is newer than $version|sed -i 's|<version name=\"$version\"|<version name=\"$version.1\"><source platform=\"win64\">https://x.invalid/a.dll</source></version>&|' ../index.xml"
  "index|has no changelog|perl -0pi -e 's|<changelog>.*?</changelog>|<changelog/>|s' ../index.xml"
  "licences|no LICENSES/fast_float.txt for fast_float|rm LICENSES/fast_float.txt && sed -i '/^fast_float.txt:/d' LICENSES/README.txt"
  "licences|LICENSES/gdtoa.txt differs|echo changed >>LICENSES/gdtoa.txt"
  "licences|LICENSES/GFDL-1.3.txt covers nothing|echo 'GNU Free Documentation License' >LICENSES/GFDL-1.3.txt && echo 'GFDL-1.3.txt: manuals. Terms: GFDL.' >>LICENSES/README.txt"
  "licences|does not name ryu.txt|cp ../../ryu.txt LICENSES/"
  "licences|not the project's licence|echo changed >>LICENSES/reaper-tavrel.txt"
  "text|INSTALL.txt does not end every line with CR LF|sed -i 's/\\r\$//' INSTALL.txt"
  "text|LICENSES/fmt.txt does not end every line|sed -i '3s/\\r\$//' LICENSES/fmt.txt"
  "zip|differs from the folder|zip -q -d ../$name.zip $name/INSTALL.txt"
)

copy_of_package() {
  rm -rf "$work/copy"
  mkdir "$work/copy"
  cp -a "$pkg" "$pkg.zip" "$(dirname "$pkg")/index.xml" "$work/copy/"
  cp "$here/licences/ryu.txt" "$work/"
}

ok() { echo "ok   $*"; passed=$((passed + 1)); }
bad() { echo "FAIL $*"; failures=$((failures + 1)); }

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
    bad "[$check: $damage]: the damage did nothing"
    continue
  fi
  if "$here/check_package.sh" "$work/copy/$name" "$version" --build "$build" "$check" >"$work/out" 2>&1; then
    bad "[$check: $damage]: the check passed"
  elif ! grep -qF -- "$expected" "$work/out"; then
    bad "[$check: $damage]: failed without naming '$expected': $(cat "$work/out")"
  else
    ok "[$check] $(grep FAIL "$work/out")"
  fi
done

# The components found in the real build: the runtime's and the header-only libraries', each in
# the binaries that took it.
found=$("$here/licences.sh" "$build" | awk -F'|' '{print $2 " in " $4}' | paste -sd';')
expected_found="gcc-runtime.txt GPL-3.txt in reaper_tavrel.dll,tavrel-cli.exe;gcc-runtime.txt in reaper_tavrel.dll,tavrel-cli.exe;fast_float.txt in reaper_tavrel.dll;mingw-w64.txt in reaper_tavrel.dll,tavrel-cli.exe;gdtoa.txt in reaper_tavrel.dll,tavrel-cli.exe;winpthreads.txt in reaper_tavrel.dll,tavrel-cli.exe;fmt.txt in reaper_tavrel.dll;nlohmann-json.txt in reaper_tavrel.dll;unicode.txt in reaper_tavrel.dll"
if [ "$found" = "$expected_found" ]; then ok "components of the build: $found"; else bad "components of the build are '$found'"; fi

# Maps without the archive member or object that brings a component in: the component goes; the
# same maps with another libstdc++ member in its place bring Ryu in.
maps() {  # WHAT SED_SCRIPT: copies of the build's maps in $work/maps-WHAT, edited
  rm -rf "$work/maps-$1"
  mkdir "$work/maps-$1"
  local map
  for map in "$build"/bin/*.map; do sed "$2" "$map" >"$work/maps-$1/$(basename "$map")"; done
}
components_of() { "$here/licences.sh" "$build" "$work/maps-$1"/*.map | awk -F'|' '{print $2}' | paste -sd' '; }
maps no-fast-float '/libstdc++\.a(floating_from_chars\.o)/d'
maps no-lower-table '/libtavrel_pure\.a(lower_table\.cpp\.obj)/d'
maps no-gdtoa '/libmingwex\.a(lib64_libmingwex_a-\(dmisc\|gdtoa\|gethex\|gmisc\|hd_init\|hexnan\|misc\|smisc\|strtodg\|strtodnrp\|strtof\|strtopx\|sum\|mingw_pformat\)\.o)/d'
maps ryu 's/libstdc++\.a(floating_from_chars\.o)/libstdc++.a(floating_to_chars.o)/'
for row in "no-fast-float|fast_float.txt|" "no-lower-table|unicode.txt|" "no-gdtoa|gdtoa.txt|" "ryu|fast_float.txt|ryu.txt"; do
  IFS='|' read -r what gone come <<<"$row"
  got=" $(components_of "$what") "
  if [[ $got == *" $gone "* ]]; then
    bad "[$what] still finds $gone: $got"
  elif [ -n "$come" ] && [[ $got != *" $come "* ]]; then
    bad "[$what] does not find $come: $got"
  else
    ok "[$what] finds$got"
  fi
done

# An archive of a Debian package that no component covers (glibc's, as if the linker had taken a
# member of it) stops the packaging.
libc=$(gcc -print-file-name=libc.a)
maps unknown-package "1a $libc(memcpy.o)\n                              x.o (memcpy)"
if out=$("$here/licences.sh" "$build" "$work/maps-unknown-package"/*.map 2>&1); then
  bad "[unknown-package] a member of $libc passed: $out"
elif ! grep -qF "linked the Debian package libc6-dev" <<<"$out"; then
  bad "[unknown-package] failed without naming libc6-dev: $out"
else
  ok "[unknown-package] $out"
fi

echo "$passed passed, $failures failed"
[ $failures -eq 0 ]
