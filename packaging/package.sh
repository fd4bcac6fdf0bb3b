#!/usr/bin/env bash
# Makes the release folder and its zip from a release build:
#   package.sh BUILD_DIR OUT_DIR [BASE_URL]
# BUILD_DIR is the release preset's build folder; OUT_DIR receives reaper-tavrel-<version>/ and
# reaper-tavrel-<version>.zip, each replaced whole. BASE_URL is where the folder's files will be
# downloaded from, keeping their paths (index.xml's URLs start with it).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)
build=$(cd "$1" && pwd)
mkdir -p "$2"
out=$(cd "$2" && pwd)
base_url=${3:-https://base-url.invalid/pass-the-download-address-to-run-package}
base_url=${base_url%/}

version=$(<"$build/version.txt")
[[ $version =~ ^[0-9]+\.[0-9]+\.[0-9]+$ ]] || { echo "package: bad version '$version'" >&2; exit 1; }
# Characters a URL's path may hold unescaped (of which only & needs escaping in XML); no query or
# fragment, since the files' paths are appended.
if ! [[ $base_url =~ ^https?://[A-Za-z0-9._~:/@!\$\&\'()*+,\;=%-]+$ ]]; then
  echo "package: the base URL must be an http(s) address with no blanks, quotes, < >, ? or #: $base_url" >&2
  exit 2
fi

name=reaper-tavrel-$version
stage=$out/.$name.partial
rm -rf "$stage"
mkdir -p "$stage/UserPlugins" "$stage/LICENSES" "$stage/Scripts/Tavrel/API"
trap 'rm -rf "$stage"' EXIT

cp "$build/bin/reaper_tavrel.dll" "$stage/UserPlugins/"
# The Python module scripts import to reach the extension's functions (written by the build).
cp "$build/bin/tavrel_python.py" "$stage/Scripts/Tavrel/API/"
cp "$build/bin/tavrel-cli.exe" "$stage/"
sed "s/@VERSION@/$version/g" "$here/INSTALL.txt.in" >"$stage/INSTALL.txt"

# Licences: the project's own, then the Debian copyright file of every package whose code the
# linker took into either binary, and the common licence texts those files refer to.
cp "$root/LICENSE" "$stage/LICENSES/reaper-tavrel.txt"
linked=$("$here/linked_packages.sh" "$build")
{
  echo "Licences of reaper-tavrel $version and of the libraries built into its binaries."
  echo
  echo "reaper-tavrel.txt"
  echo "    this project (MIT licence): reaper_tavrel.dll, tavrel-cli.exe"
} >"$stage/LICENSES/README.txt"
for pkg in $(awk '{print $2}' <<<"$linked" | sort -u); do
  doc=$(readlink -f "/usr/share/doc/$pkg")  # several packages of one source share a folder
  [ -f "$doc/copyright" ] || { echo "package: $pkg has no copyright file" >&2; exit 1; }
  file=$(basename "$doc").txt
  echo "$pkg" >>"$stage/LICENSES/.packages-$file"
  cp "$doc/copyright" "$stage/LICENSES/$file"
done
for list in "$stage"/LICENSES/.packages-*; do
  file=${list##*/.packages-}
  {
    echo
    echo "$file"
    echo "    from the Debian package(s) $(while read -r pkg; do
      echo "$pkg $(dpkg-query -W -f='${Version}' "$pkg")"
    done <"$list" | paste -sd, | sed 's/,/, /g')"
    awk 'NR == FNR { mine[$1] = 1; next } ($2 in mine) { print $1 " " $3 }' "$list" - <<<"$linked" |
      awk '$1 != b { if (b) print line; b = $1; line = "    " $1 ":" } { line = line " " $2 } END { print line }'
  } >>"$stage/LICENSES/README.txt"
  rm "$list"
done
refs=$(cat "$stage"/LICENSES/*.txt | grep -o '/usr/share/common-licenses/[A-Za-z0-9][A-Za-z0-9.+-]*[A-Za-z0-9+]' | sort -u || true)
if [ -n "$refs" ]; then
  mkdir -p "$stage/LICENSES/common-licenses"
  {
    echo
    echo "common-licenses/"
    echo "    the texts that the files above refer to as /usr/share/common-licenses/NAME"
  } >>"$stage/LICENSES/README.txt"
  for ref in $refs; do
    [ -f "$ref" ] && cp -L "$ref" "$stage/LICENSES/common-licenses/$(basename "$ref").txt"
  done
fi

# When this version was made: the last commit's time, so that the same commit packs the same.
export TZ=UTC
epoch=${SOURCE_DATE_EPOCH:-$(git -C "$root" log -1 --format=%ct)}
time=$(date -u -d "@$epoch" +%Y-%m-%dT%H:%M:%SZ)

# The ReaPack index: the extension, and the licence texts as data beside it.
xml_escape() { sed -e 's/&/\&amp;/g' -e 's/</\&lt;/g' -e 's/>/\&gt;/g'; }
# The commits since the previous version's tag that changed what ships.
changelog() {
  local previous range=HEAD
  previous=$(git -C "$root" describe --tags --abbrev=0 --match 'v[0-9]*' --exclude "v$version" HEAD 2>/dev/null) &&
    range=$previous..HEAD
  git -C "$root" log --no-merges --reverse --format='- %s' "$range" -- extension launcher
}
source_line() {  # TYPE FILE PATH
  local hash
  hash=$(sha256sum "$stage/$3" | cut -d' ' -f1)
  local type=
  [ "$1" = extension ] || type=" type=\"$1\""
  printf '        <source platform="win64"%s file="%s" hash="1220%s">%s</source>\n' \
    "$type" "$2" "$hash" "$(xml_escape <<<"$base_url/$3")"
}
log=$(changelog)
[ -n "$log" ] || { echo "package: no commits found for the changelog (is this a git checkout?)" >&2; exit 1; }
{
  echo '<?xml version="1.0" encoding="utf-8"?>'
  echo '<index version="1" name="Tavrel">'
  echo '  <category name="Extensions">'
  echo '    <reapack name="reaper_tavrel" type="extension" desc="Tavrel: send sounds from the Tavrel library into REAPER">'
  echo "      <version name=\"$version\" time=\"$time\">"
  echo "        <changelog>$(xml_escape <<<"$log")</changelog>"
  for f in "$stage"/UserPlugins/*; do
    source_line extension "$(basename "$f")" "UserPlugins/$(basename "$f")"
  done
  # A script's file is placed under Scripts/<index>/<category>/, and may climb up to the index's
  # folder: Scripts/Tavrel/API/, as in the folder.
  for f in "$stage"/Scripts/Tavrel/API/*; do
    source_line script "../API/$(basename "$f")" "Scripts/Tavrel/API/$(basename "$f")"
  done
  (cd "$stage" && find LICENSES -type f | LC_ALL=C sort) | while read -r f; do
    source_line data "reaper_tavrel/$f" "$f"
  done
  echo '      </version>'
  echo '    </reapack>'
  echo '  </category>'
  echo '</index>'
} >"$stage/index.xml"

(cd "$stage" && find . -type f ! -name SHA256SUMS | sed 's|^\./||' | LC_ALL=C sort | xargs -d '\n' sha256sum) \
  >"$stage/SHA256SUMS"

# The zip holds the folder itself, with the same times and order for the same input.
find "$stage" -exec touch -h -d "@$epoch" {} +
rm -rf "${out:?}/$name" "$out/$name.zip"
mv "$stage" "$out/$name"
(cd "$out" && find "$name" | LC_ALL=C sort | zip -X -q "$name.zip" -@)
echo "$out/$name"
echo "$out/$name.zip"
