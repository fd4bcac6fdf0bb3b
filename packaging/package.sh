#!/usr/bin/env bash
# Makes a release from a release build:
#   package.sh [OPTION...] BUILD_DIR OUT_DIR [BASE_URL [PREVIOUS_INDEX]]
#
# OUT_DIR receives, each replaced whole:
#   reaper-tavrel-VERSION/      to publish as BASE_URL/reaper-tavrel-VERSION/ (never to change)
#   reaper-tavrel-VERSION.zip   the same folder, for installing by hand
#   index.xml                   to publish as BASE_URL/index.xml, the address users subscribe to:
#                               PREVIOUS_INDEX (the one published so far) with this version added
#
# A release needs HEAD at its tag vVERSION (the build's commit), no changes to tracked files,
# a section "## VERSION" in CHANGELOG.md and none called "Unreleased", a real BASE_URL and the
# previous index (or --first-release).
#   --dry-run            a rehearsal for tests and the demo: no tag needed, "Unreleased" may stay
#                        (it is the changelog then), BASE_URL may be left out (a placeholder) and
#                        so may PREVIOUS_INDEX
#   --first-release      no index has been published yet
#   --author NAME        the version's author in the index
#   --about TEXT         what ReaPack's About window says the package does
#   --website URL        a link in that window (also --issues URL, the issue tracker); without
#                        them the previous index's links stay
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)
source "$here/release_lib.sh"

usage() {
  echo "usage: package.sh [--dry-run] [--first-release] [--author NAME] [--about TEXT] [--website URL] [--issues URL] BUILD_DIR OUT_DIR [BASE_URL [PREVIOUS_INDEX]]" >&2
  exit 2
}
dry_run=0 first_release=0 author="The REAPER-Tavrel bridge authors" about= website= issues=
args=()
while [ $# -gt 0 ]; do
  case "$1" in
    --dry-run) dry_run=1 ;;
    --first-release) first_release=1 ;;
    --author | --about | --website | --issues)
      [ $# -ge 2 ] || usage
      declare "${1#--}=$2"
      shift
      ;;
    --*) usage ;;
    *) args+=("$1") ;;
  esac
  shift
done
[ ${#args[@]} -ge 2 ] && [ ${#args[@]} -le 4 ] || usage
build=$(cd "${args[0]}" && pwd)
mkdir -p "${args[1]}"
out=$(cd "${args[1]}" && pwd)
base_url=${args[2]:-$placeholder_url}
base_url=${base_url%/}
previous=${args[3]:-}

version=$(release_field "$build" version)
epoch=$(release_field "$build" epoch)
commit=$(release_field "$build" commit)
[[ $version =~ ^[0-9]+\.[0-9]+\.[0-9]+\.[1-9][0-9]*$ ]] || { echo "package: the build's version '$version' is not BASE.N" >&2; exit 1; }
[[ $epoch =~ ^[0-9]+$ ]] || { echo "package: the build has no release time (is it the release preset?)" >&2; exit 1; }

# Everything that keeps this from being a release, reported together.
refusals=()
refuse() { refusals+=("$1"); }
problem=$(check_url "$base_url") || { echo "package: $problem: $base_url" >&2; exit 2; }
for link in "$website" "$issues"; do
  [ -z "$link" ] || problem=$(check_link "$link") || { echo "package: $problem: $link" >&2; exit 2; }
done
if [ $dry_run -eq 0 ]; then
  head=$(git -C "$root" rev-parse HEAD 2>/dev/null || true)
  if [ -z "$head" ]; then
    refuse "$root is not a git checkout"
  else
    git -C "$root" tag --points-at HEAD | grep -qxF "v$version" ||
      refuse "HEAD is not tagged v$version (tag the release commit: git tag -a v$version)"
    [ "$commit" = "$head" ] ||
      refuse "the build is of commit ${commit:-?}, not of HEAD $head (build it again: ./run package does)"
    [ -z "$(git -C "$root" status --porcelain --untracked-files=no)" ] ||
      refuse "tracked files have changes that are not committed"
  fi
  changelog_has "$root/CHANGELOG.md" Unreleased &&
    refuse "CHANGELOG.md still has an \"Unreleased\" section: move it under \"## $version\""
  changelog_has "$root/CHANGELOG.md" "$version" ||
    refuse "CHANGELOG.md has no section \"## $version\""
  is_placeholder "$base_url" && refuse "the base URL is a placeholder: give the address the release is published under"
  [ -n "$previous" ] || [ $first_release -eq 1 ] ||
    refuse "no previous index: give the index.xml published so far (or --first-release for the very first)"
fi
[ -z "$previous" ] || [ $first_release -eq 0 ] || { echo "package: --first-release takes no previous index" >&2; exit 2; }
if [ -n "$previous" ]; then
  if problem=$(check_previous_index "$previous" "$version"); then
    # The links stay as published unless given again.
    [ -n "$website" ] || website=$(xpath "$previous" 'string(//reapack/metadata/link[.="Website"]/@href)')
    [ -n "$issues" ] || issues=$(xpath "$previous" 'string(//reapack/metadata/link[.="Issue tracker"]/@href)')
  else
    refuse "$problem"
  fi
fi
if [ ${#refusals[@]} -gt 0 ]; then
  printf 'package: not a release: %s\n' "${refusals[@]}" >&2
  exit 1
fi

name=reaper-tavrel-$version
version_url=$base_url/$name
stage=$out/.$name.partial
rm -rf "$stage"
mkdir -p "$stage/UserPlugins" "$stage/LICENSES" "$stage/Scripts/Tavrel/API"
trap 'rm -rf "$stage" "$out/.index.xml.partial"' EXIT
minimum_reaper=$(minimum_reaper_version "$root")

cp "$build/bin/reaper_tavrel.dll" "$stage/UserPlugins/"
# The Python module scripts import to reach the extension's functions (written by the build).
cp "$build/bin/tavrel_python.py" "$stage/Scripts/Tavrel/API/"
cp "$build/bin/tavrel-cli.exe" "$stage/"
sed -e "s|@VERSION@|$version|g" -e "s|@INDEX_URL@|$base_url/index.xml|g" -e "s|@MINIMUM_REAPER@|$minimum_reaper|g" \
  "$here/INSTALL.txt.in" | crlf >"$stage/INSTALL.txt"

# Licences: the project's own, and the texts of each component the linker took into a binary.
crlf <"$root/LICENSE" >"$stage/LICENSES/reaper-tavrel.txt"
components=$("$here/licences.sh" "$build")
{
  echo "Licences of reaper-tavrel $version and of the code of others built into its binaries:"
  echo "the files in this folder, and the terms each component is under."
  echo
  echo "reaper-tavrel.txt: reaper-tavrel itself, in reaper_tavrel.dll and tavrel-cli.exe. Terms: MIT."
  while IFS='|' read -r component texts terms binaries; do
    for text in $texts; do
      [ -f "$stage/LICENSES/$text" ] || crlf <"$here/licences/$text" >"$stage/LICENSES/$text"
    done
    echo "${texts// /, }: $component, in ${binaries//,/ and }. Terms: $terms."
  done <<<"$components"
} | crlf >"$stage/LICENSES/README.txt"

# The ReaPack index: the versions published so far, unchanged, and this one, whose files are
# downloaded from its own folder.
source_line() {  # TYPE FILE PATH
  local hash type=
  hash=$(sha256sum "$stage/$3" | cut -d' ' -f1)
  [ "$1" = extension ] || type=" type=\"$1\""
  printf '        <source platform="win64"%s file="%s" hash="1220%s">%s</source>\n' \
    "$type" "$2" "$hash" "$(xml_escape "$version_url/$3")"
}
if changelog_has "$root/CHANGELOG.md" "$version"; then
  log=$(changelog_section "$root/CHANGELOG.md" "$version")
elif changelog_has "$root/CHANGELOG.md" Unreleased; then
  log=$(changelog_section "$root/CHANGELOG.md" Unreleased)
else
  log="Not released: CHANGELOG.md has no section for $version yet."
fi
[ -n "$log" ] || { echo "package: the changelog of $version is empty" >&2; exit 1; }
time=$(TZ=UTC date -u -d "@$epoch" +%Y-%m-%dT%H:%M:%SZ)
description=$(about_rtf "${about:-$default_about}" "$minimum_reaper")
{
  echo '<?xml version="1.0" encoding="utf-8"?>'
  echo '<index version="1" name="Tavrel">'
  echo '  <category name="Extensions">'
  echo "    <reapack name=\"reaper_tavrel\" type=\"extension\" desc=\"$(xml_escape "$package_description")\">"
  metadata_xml "      " "$description" "$website" "$issues"
  [ -z "$previous" ] || previous_versions "$previous"
  echo "      <version name=\"$version\" author=\"$(xml_escape "$author")\" time=\"$time\">"
  echo "        <changelog>$(text_xml "$log")</changelog>"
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
  metadata_xml "  " "$description" "$website" "$issues"
  echo '</index>'
} >"$out/.index.xml.partial"
xmllint --noout "$out/.index.xml.partial" || { echo "package: the index is not well-formed XML" >&2; exit 1; }

(cd "$stage" && find . -type f ! -name SHA256SUMS | sed 's|^\./||' | LC_ALL=C sort | xargs -d '\n' sha256sum) \
  >"$stage/SHA256SUMS"

# The zip holds the folder itself with the release's time on every entry, its entries in one
# order and one set of permissions, whoever builds it.
find "$stage" -type d -exec chmod 0755 {} +
find "$stage" -type f -exec chmod 0644 {} +
find "$stage" -exec touch -h -d "@$epoch" {} +
rm -rf "${out:?}/$name" "$out/$name.zip"
mv "$stage" "$out/$name"
(cd "$out" && find "$name" | LC_ALL=C sort | TZ=UTC zip -X -q "$name.zip" -@)
mv "$out/.index.xml.partial" "$out/index.xml"
echo "$out/$name"
echo "$out/$name.zip"
echo "$out/index.xml"
