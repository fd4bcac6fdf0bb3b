#!/usr/bin/env bash
# Checks a release folder made by package.sh:
#   check_package.sh DIR VERSION [--build BUILD_DIR] [CHECK...]
# CHECKs (all when none is named): binaries imports exports version manifest sums index
# licences zip. Each prints one line; the first that fails names what is wrong and exits 1.
# With --build, "licences" also holds LICENSES/ against the packages the build linked.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
dir=${1%/} version=$2
shift 2
build=
if [ "${1:-}" = --build ]; then
  build=$2
  shift 2
fi
checks=("$@")
[ ${#checks[@]} -gt 0 ] || checks=(binaries imports exports version manifest sums index licences zip)

source "$here/pe.sh"
windres=x86_64-w64-mingw32-windres
dll=UserPlugins/reaper_tavrel.dll
exe=tavrel-cli.exe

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

# Read back from each binary's resources, not from the scripts that made them.
check_version() {
  local f rc fixed="${version//./, }, 0" key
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
    for key in ProductName FileDescription; do
      [ -n "$(rc_value "$rc" "$key")" ] || fail "$f: no $key"
    done
  done
  # The build information text that tools read from the DLL without loading it.
  local info
  info=$(grep -a -o 'REAPER_TAVREL_BUILD v[0-9.]* [a-z_]*=[a-z_]*' "$dir/$dll" || true)
  [[ $info == "REAPER_TAVREL_BUILD v$version "* ]] || fail "$dll: build information '$info'"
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

# Every file ReaPack is to install (the extension, the Python module and the licence texts) is named once, with
# its hash and a URL that ends in its path under one base; nothing else is named.
check_index() {
  local index=$dir/index.xml
  xmllint --noout "$index" 2>/dev/null || fail "index.xml is not well-formed XML"
  x() { xmllint --xpath "$1" "$index" 2>/dev/null || true; }
  [ "$(x 'string(/index/@version)')" = 1 ] || fail "index.xml: index version is not 1"
  [ "$(x 'count(//reapack)')" = 1 ] || fail "index.xml: not exactly one package"
  [ "$(x 'string(//reapack/@type)')" = extension ] || fail "index.xml: the package is not an extension"
  [ "$(x 'string(//reapack/version/@name)')" = "$version" ] || fail "index.xml: the version is not $version"
  [ -n "$(x 'string(//reapack/version/changelog)')" ] || fail "index.xml: no changelog"
  local expected named=() i n platform type file hash url rel base= want_file want_type
  expected=$(cd "$dir" && find UserPlugins LICENSES Scripts -type f | LC_ALL=C sort)
  n=$(x 'count(//reapack/version/source)')
  for ((i = 1; i <= n; i++)); do
    IFS='|' read -r platform type file hash url \
      <<<"$(x "string(concat((//reapack/version/source)[$i]/@platform, '|', (//reapack/version/source)[$i]/@type, '|',
               (//reapack/version/source)[$i]/@file, '|', (//reapack/version/source)[$i]/@hash, '|', (//reapack/version/source)[$i]))")"
    [ "$platform" = win64 ] || fail "index.xml: $url is not for win64"
    rel=
    while read -r candidate; do
      [[ $url == */"$candidate" ]] && rel=$candidate
    done <<<"$expected"
    [ -n "$rel" ] || fail "index.xml: $url is not a file of the package"
    [ -z "$base" ] && base=${url%/"$rel"}
    [ "${url%/"$rel"}" = "$base" ] || fail "index.xml: $url is not under $base"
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
  echo "index: $n files under $base"
}

check_licences() {
  local l=$dir/LICENSES f top
  cmp -s "$l/reaper-tavrel.txt" "$here/../LICENSE" || fail "LICENSES/reaper-tavrel.txt is not the project's licence"
  [ -s "$l/README.txt" ] || fail "no LICENSES/README.txt"
  for f in $(cd "$l" && find . -type f ! -name README.txt | sed 's|^\./||'); do
    [ -s "$l/$f" ] || fail "LICENSES/$f is empty"
    top=${f%%/*}
    grep -qxF -e "$top" -e "$top/" "$l/README.txt" || fail "LICENSES/README.txt does not name $f"
  done
  if [ -n "$build" ]; then
    local pkg doc
    for pkg in $("$here/linked_packages.sh" "$build" | awk '{print $2}' | sort -u); do
      doc=$(readlink -f "/usr/share/doc/$pkg")
      cmp -s "$doc/copyright" "$l/$(basename "$doc").txt" || fail "no LICENSES/$(basename "$doc").txt with the copyright of $pkg, which the build linked"
    done
  fi
  echo "licences: $(cd "$l" && find . -type f | wc -l) files"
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
    binaries | imports | exports | version | manifest | sums | index | licences | zip) "check_$check" ;;
    *) echo "unknown check: $check" >&2; exit 2 ;;
  esac
done
