#!/usr/bin/env bash
# Checks a release made by package.sh:
#   check_package.sh DIR VERSION [--build BUILD_DIR] [--index FILE] [--oracle RP_WIN64] [CHECK...]
# DIR is the release folder reaper-tavrel-VERSION; its index is FILE (DIR/../index.xml unless
# given). CHECKs (all when none is named): binaries imports exports version manifest sums index
# licences text zip. Each prints one line; the first that fails names what is wrong and exits 1.
# With --build, "licences" also holds LICENSES/ against what the build linked; with --oracle,
# "index" also has ReaPack's own parser (the test oracle's rp_win64) read the index.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/pe.sh"
source "$here/release_lib.sh"
dir=${1%/} version=$2
shift 2
build= index= oracle=
while [ $# -gt 0 ]; do
  case "$1" in
    --build | --index | --oracle)
      declare "${1#--}=$2"
      shift 2
      ;;
    *) break ;;
  esac
done
index=${index:-$(dirname "$dir")/index.xml}
checks=("$@")
[ ${#checks[@]} -gt 0 ] || checks=(binaries imports exports version manifest sums index licences text zip)

windres=x86_64-w64-mingw32-windres
dll=UserPlugins/reaper_tavrel.dll
exe=tavrel-cli.exe
# The version Tavrel speaks to: the release's without its own number.
protocol_version=${version%.*}

check=
fail() {
  echo "FAIL $check: $*" >&2
  exit 1
}
pe_files() { (cd "$dir" && find . -type f \( -iname '*.dll' -o -iname '*.exe' \) | sed 's|^\./||' | LC_ALL=C sort); }
resources_of() { "$windres" -i "$dir/$1" -O rc 2>/dev/null || true; }
rc_value() { sed -n "s/^ *VALUE \"$2\", \"\(.*\)\"\$/\1/p" <<<"$1"; }

check_binaries() {
  [ -d "$dir" ] || fail "no folder $dir"
  [ "$(basename "$dir")" = "reaper-tavrel-$version" ] || fail "the folder is not named reaper-tavrel-$version"
  local found
  found=$(pe_files | paste -sd' ')
  [ "$found" = "$dll $exe" ] || fail "the programs are '$found', not '$dll $exe'"
  echo "binaries: $found"
}

check_imports() {
  local f names foreign
  for f in $(pe_files); do
    names=$(pe_imports "$dir/$f")
    [ -n "$names" ] || fail "$f imports nothing (not a program objdump can read?)"
    foreign=$(pe_foreign_import "$dir/$f")
    [ -z "$foreign" ] || fail "$f imports $foreign, which is not a Windows system DLL"
    echo "imports: $f: $(echo $names)"
  done
}

check_exports() {
  local got
  got=$(pe_exports "$dir/$dll")
  [ "$got" = "ReaperPluginEntry reaper_tavrel_build_info" ] || fail "$dll exports '$got'"
  got=$(pe_exports "$dir/$exe")
  [ -z "$got" ] || fail "$exe exports '$got'"
  echo "exports: $dll: ReaperPluginEntry reaper_tavrel_build_info; $exe: none"
}

# Read back from each binary's resources, not from the scripts that made them: the release's
# four numbers; the build information keeps the version Tavrel speaks to.
check_version() {
  local f rc fixed="${version//./, }" key
  for f in $(pe_files); do
    rc=$(resources_of "$f")
    grep -q '^1 VERSIONINFO' <<<"$rc" || fail "$f has no version resource"
    for key in FILEVERSION PRODUCTVERSION; do
      grep -qx " $key $fixed" <<<"$rc" || fail "$f: $key is not $fixed: $(grep " $key " <<<"$rc")"
    done
    for key in FileVersion ProductVersion; do
      [ "$(rc_value "$rc" "$key")" = "$version" ] || fail "$f: $key is '$(rc_value "$rc" "$key")', not $version"
    done
    [ "$(rc_value "$rc" OriginalFilename)" = "$(basename "$f")" ] || fail "$f: OriginalFilename is '$(rc_value "$rc" OriginalFilename)'"
    for key in ProductName FileDescription CompanyName; do
      [ -n "$(rc_value "$rc" "$key")" ] || fail "$f: no $key"
    done
  done
  # The build information text that tools read from the DLL without loading it.
  local info
  info=$(grep -a -o 'REAPER_TAVREL_BUILD v[0-9.]* [a-z_]*=[a-z_]*' "$dir/$dll" || true)
  [[ $info == "REAPER_TAVREL_BUILD v$protocol_version "* ]] || fail "$dll: build information '$info'"
  echo "version: $version in both version resources; $dll: $info"
}

# The launcher's manifest, rebuilt from the resource compiler's listing of the binary.
check_manifest() {
  local xml
  xml=$(resources_of "$exe" | awk '/^1 24 / {on = 1; next} on && /^END/ {exit} on && /^  "/ {print}' |
    sed -e 's/^  "//' -e 's/"$//' -e 's/""/"/g' -e 's/\\n$//')
  [ -n "$xml" ] || fail "$exe has no application manifest"
  xmllint --noout - <<<"$xml" 2>/dev/null || fail "$exe: the manifest is not well-formed XML"
  grep -q 'requestedExecutionLevel level="asInvoker"' <<<"$xml" || fail "$exe: the manifest does not ask for asInvoker"
  grep -q '>UTF-8</activeCodePage>' <<<"$xml" || fail "$exe: the manifest sets no UTF-8 code page"
  echo "manifest: $exe: asInvoker, UTF-8 code page"
}

check_sums() {
  [ -f "$dir/SHA256SUMS" ] || fail "no SHA256SUMS"
  (cd "$dir" && sha256sum --check --strict --quiet SHA256SUMS >/dev/null 2>&1) || fail "a file differs from SHA256SUMS"
  local listed present
  listed=$(awk '{print $2}' "$dir/SHA256SUMS" | LC_ALL=C sort)
  present=$(cd "$dir" && find . -type f ! -name SHA256SUMS | sed 's|^\./||' | LC_ALL=C sort)
  [ "$listed" = "$present" ] || fail "SHA256SUMS does not list exactly the folder's files: $(diff <(echo "$listed") <(echo "$present") | grep '^[<>]' | paste -sd' ')"
  echo "sums: $(wc -l <<<"$listed") files verify"
}

# The index users subscribe to: this version is its newest, and names every file ReaPack is to
# install (the extension, the Python module and the licence texts) once, with its hash and a URL
# in this version's own folder; nothing else. Older versions stay as they were published.
check_index() {
  [ -f "$index" ] || fail "no index $index"
  xmllint --noout "$index" 2>/dev/null || fail "index.xml is not well-formed XML"
  x() { xpath "$index" "$1"; }
  [ "$(x 'string(/index/@version)')" = 1 ] || fail "index.xml: index version is not 1"
  [ "$(x 'string(/index/@name)')" = Tavrel ] || fail "index.xml: the index is not named Tavrel"
  [ "$(x 'count(//reapack)')" = 1 ] || fail "index.xml: not exactly one package"
  [ "$(x 'string(//reapack/@type)')" = extension ] || fail "index.xml: the package is not an extension"
  [ "$(x 'string(//reapack/@desc)')" = "$package_description" ] || fail "index.xml: the package's description is '$(x 'string(//reapack/@desc)')'"
  [ -n "$(x 'string(//reapack/metadata/description)')" ] || fail "index.xml: the package has no about text"
  local v="//reapack/version[@name='$version']" name newest=
  [ "$(x "count($v)")" = 1 ] || fail "index.xml: not exactly one version $version"
  while read -r name; do
    [ -z "$name" ] || [ "$name" = "$version" ] || version_older "$name" "$version" ||
      fail "index.xml: $name is newer than $version"
  done <<<"$(x '//reapack/version/@name' | sed -n 's/^ *name="\(.*\)"$/\1/p')"
  [ -n "$(x "string($v/changelog)")" ] || fail "index.xml: $version has no changelog"
  [ -n "$(x "string($v/@author)")" ] || fail "index.xml: $version has no author"
  local expected named=() i n platform type file hash url rel base= want_file want_type
  expected=$(cd "$dir" && find UserPlugins LICENSES Scripts -type f | LC_ALL=C sort)
  n=$(x "count($v/source)")
  for ((i = 1; i <= n; i++)); do
    IFS='|' read -r platform type file hash url \
      <<<"$(x "string(concat(($v/source)[$i]/@platform, '|', ($v/source)[$i]/@type, '|',
               ($v/source)[$i]/@file, '|', ($v/source)[$i]/@hash, '|', ($v/source)[$i]))")"
    [ "$platform" = win64 ] || fail "index.xml: $url is not for win64"
    rel=
    while read -r candidate; do
      [[ $url == */"$candidate" ]] && rel=$candidate
    done <<<"$expected"
    [ -n "$rel" ] || fail "index.xml: $url is not a file of the package"
    [ -z "$base" ] && base=${url%/"$rel"}
    [ "${url%/"$rel"}" = "$base" ] || fail "index.xml: $url is not under $base"
    [[ $base == */"reaper-tavrel-$version" ]] || fail "index.xml: $url is not in the folder of $version"
    case "$rel" in
      UserPlugins/*) want_file=${rel#UserPlugins/} want_type= ;;
      Scripts/Tavrel/*) want_file=../${rel#Scripts/Tavrel/} want_type=script ;;
      *) want_file=reaper_tavrel/$rel want_type=data ;;
    esac
    [ "$file" = "$want_file" ] && [ "$type" = "$want_type" ] || fail "index.xml: $rel goes to '$type' '$file'"
    [ "$hash" = "1220$(sha256sum "$dir/$rel" | cut -d' ' -f1)" ] ||
      fail "index.xml: the hash of $rel is wrong"
    named+=("$rel")
  done
  local differ
  differ=$(diff <(printf '%s\n' "${named[@]}" | LC_ALL=C sort) <(echo "$expected") | sed -n 's/^[<>] //p' | paste -sd' ' || true)
  [ -z "$differ" ] || fail "index.xml does not name every file once: $differ"
  local versions
  versions=$(x "count(//reapack/version)")
  if [ -n "$oracle" ]; then
    local read_back
    read_back=$("$oracle" "$index" 2>&1) || fail "ReaPack's parser refuses the index: $read_back"
    grep -qF "   version '$version' stable=1 " <<<"$read_back" || fail "ReaPack's parser has no stable version $version"
    [ "$(grep -c "^    source .* hash_ok=1(sha256) url='$base/" <<<"$read_back")" = "$n" ] ||
      fail "ReaPack's parser does not take all $n files of $version with their hashes"
    [ "$(grep -c "^   version " <<<"$read_back")" = "$versions" ] || fail "ReaPack's parser drops versions of the index"
  fi
  echo "index: $versions version(s), $version newest with $n files under $base${oracle:+, as ReaPack reads it}"
}

# LICENSES/ holds the project's licence, the texts of exactly the components found in the
# binaries (with --build) as packaging/licences/ has them, and a README.txt with one line each.
check_licences() {
  local l=$dir/LICENSES f texts
  [ "$(tr -d '\r' <"$l/reaper-tavrel.txt")" = "$(cat "$here/../LICENSE")" ] || fail "LICENSES/reaper-tavrel.txt is not the project's licence"
  [ -s "$l/README.txt" ] || fail "no LICENSES/README.txt"
  for f in $(cd "$l" && find . -type f ! -name README.txt | sed 's|^\./||'); do
    [ -s "$l/$f" ] || fail "LICENSES/$f is empty"
    tr -d '\r' <"$l/README.txt" | awk -F': ' -v f="$f" '{ n = split($1, names, ", "); for (i = 1; i <= n; i++) if (names[i] == f) found = 1 } END { exit !found }' ||
      fail "LICENSES/README.txt does not name $f"
  done
  if [ -n "$build" ]; then
    local components component binaries terms wanted=reaper-tavrel.txt text
    components=$("$here/licences.sh" "$build") || fail "the components of the build cannot be read"
    while IFS='|' read -r component texts terms binaries; do
      for text in $texts; do
        [ -f "$l/$text" ] || fail "no LICENSES/$text for $component, which the build linked into $binaries"
        [ "$(tr -d '\r' <"$l/$text")" = "$(cat "$here/licences/$text")" ] || fail "LICENSES/$text differs from packaging/licences/$text"
        wanted+=" $text"
      done
      tr -d '\r' <"$l/README.txt" | grep -qF ": $component, in " || fail "LICENSES/README.txt has no line for $component"
    done <<<"$components"
    for f in $(cd "$l" && find . -type f ! -name README.txt | sed 's|^\./||'); do
      [[ " $wanted " == *" $f "* ]] || fail "LICENSES/$f covers nothing the build linked"
    done
  fi
  echo "licences: $(cd "$l" && find . -type f | wc -l) files"
}

# The text files a Windows user opens end their lines with CR LF.
check_text() {
  local f
  for f in INSTALL.txt $(cd "$dir" && find LICENSES -name '*.txt' | LC_ALL=C sort); do
    [ -s "$dir/$f" ] || fail "no $f"
    ! grep -q $'[^\r]$\|^$' "$dir/$f" || fail "$f does not end every line with CR LF"
  done
  echo "text: INSTALL.txt and LICENSES/*.txt end their lines with CR LF"
}

# The zip holds exactly the folder, byte for byte.
check_zip() {
  local zip=$dir.zip name unpacked
  name=$(basename "$dir")
  [ -f "$zip" ] || fail "no $zip"
  unpacked=$(mktemp -d)
  trap 'rm -rf "$unpacked"' RETURN
  unzip -q "$zip" -d "$unpacked" || fail "$zip does not unpack"
  [ "$(ls -A "$unpacked")" = "$name" ] || fail "$zip does not hold just $name/"
  diff -r "$dir" "$unpacked/$name" >/dev/null || fail "$zip differs from the folder: $(diff -rq "$dir" "$unpacked/$name" | head -3 | paste -sd' ')"
  echo "zip: $(unzip -Z1 "$zip" | grep -cv '/$') files, the same as the folder"
}

for check in "${checks[@]}"; do
  case "$check" in
    binaries | imports | exports | version | manifest | sums | index | licences | text | zip) "check_$check" ;;
    *) echo "unknown check: $check" >&2; exit 2 ;;
  esac
done
