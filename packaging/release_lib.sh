# What package.sh and the checks of its results share; sourced.

# The package's name in ReaPack's browser, and what its About window says without --about.
package_description="Tavrel: send sounds from the Tavrel library into REAPER"
default_about="reaper_tavrel is REAPER's side of Tavrel, a library of sounds. Tavrel sends sounds into the open project (copied into the project's media folder, placed, named and tagged with their library ids in one undo step), replaces REAPER's own insert when sounds are dragged from Tavrel, and the actions \"Tavrel: Show in library\" and \"Tavrel: Find similar sounds\" take the selected item back to Tavrel."
# Where a dry run's files claim to be; never a release's.
placeholder_url=https://tavrel.invalid/give-the-release-address-to-run-package

# The value of KEY in a release build's release.txt.
release_field() {
  sed -n "s/^$2=//p" "$1/release.txt" 2>/dev/null | head -1
}

# Prints what is wrong with URL as a base of download addresses and returns 1, or returns 0.
check_url() {
  # Characters a URL's path may hold unescaped (of which only & needs escaping in XML); no query
  # or fragment, since paths are appended.
  if ! [[ $1 =~ ^https?://[A-Za-z0-9._~:/@!\$\&\'()*+,\;=%-]+$ ]]; then
    echo "not an http(s) address without blanks, quotes, < >, ? or #"
    return 1
  fi
}

# Prints what is wrong with URL as a link of ReaPack's About window and returns 1, or returns 0.
check_link() {
  if ! [[ $1 =~ ^https?://[^[:space:]\"\'\<\>]+$ ]]; then
    echo "not an http(s) address without blanks, quotes or < >"
    return 1
  fi
}

# Whether URL's host is one of the names reserved for examples and tests (RFC 2606, RFC 6761).
is_placeholder() {
  local host=${1#*://}
  host=${host%%/*}
  host=${host##*@}
  host=${host%%:*}
  host=${host,,}
  case "$host" in
    *.invalid | *.example | *.test | *.localhost | localhost | example.com | example.net | example.org | \
      *.example.com | *.example.net | *.example.org) return 0 ;;
  esac
  return 1
}

# CHANGELOG.md's sections: "## NAME" headings, NAME being a version or "Unreleased" (anything
# after it on the line is a remark, such as a date).
changelog_has() {
  awk -v want="$2" '/^## / && $2 == want { found = 1 } END { exit !found }' "$1"
}

# The section's text as a ReaPack changelog: its lines without leading and trailing blank ones,
# each list entry joined into one line (ReaPack wraps lines itself).
changelog_section() {
  awk -v want="$2" '
    /^## / { on = ($2 == want); next }
    !on { next }
    /^[ \t]+[^ \t]/ && n && text[n] != "" { line = $0; sub(/^[ \t]+/, "", line); text[n] = text[n] " " line; next }
    { text[++n] = $0 }
    END {
      first = 1; while (first <= n && text[first] == "") first++
      last = n; while (last >= first && text[last] == "") last--
      for (i = first; i <= last; i++) print text[i]
    }' "$1"
}

# 0 when version A is older than B by ReaPack's rules for numbers (each dot-separated number in
# turn, a missing one counting as 0).
version_older() {
  awk -v a="$1" -v b="$2" 'BEGIN {
    na = split(a, x, "."); nb = split(b, y, "."); n = na > nb ? na : nb
    for (i = 1; i <= n; i++) { p = (i <= na) ? x[i] + 0 : 0; q = (i <= nb) ? y[i] + 0 : 0; if (p != q) exit !(p < q) }
    exit 1
  }'
}

xpath() { xmllint --xpath "$2" "$1" 2>/dev/null || true; }

# Prints why FILE cannot take VERSION as its newest version and returns 1, or returns 0.
check_previous_index() {
  local file=$1 version=$2 names name
  [ -r "$file" ] || { echo "cannot read the previous index $file"; return 1; }
  xmllint --noout "$file" 2>/dev/null || { echo "the previous index $file is not well-formed XML"; return 1; }
  if [ "$(xpath "$file" 'string(/index/@version)')" != 1 ] || [ "$(xpath "$file" 'string(/index/@name)')" != Tavrel ] ||
    [ "$(xpath "$file" 'count(//reapack)')" != 1 ] ||
    [ "$(xpath "$file" 'count(/index/category[@name="Extensions"]/reapack[@name="reaper_tavrel"][@type="extension"])')" != 1 ]; then
    echo "the previous index $file is not Tavrel's (one package reaper_tavrel in Extensions)"
    return 1
  fi
  names=$(xpath "$file" '/index/category/reapack/version/@name' | sed -n 's/^ *name="\(.*\)"$/\1/p')
  while read -r name; do
    [ -n "$name" ] || continue
    [[ $name =~ ^[0-9]+(\.[0-9]+)*$ ]] || { echo "the previous index has a version '$name' that is not numbers"; return 1; }
    [ "$name" != "$version" ] || { echo "the previous index already has $version"; return 1; }
    version_older "$name" "$version" || { echo "the previous index has $name, which is not older than $version"; return 1; }
  done <<<"$names"
}

# The previous index's version elements, each as it was.
previous_versions() {
  local i n
  n=$(xpath "$1" 'count(/index/category/reapack/version)')
  for ((i = 1; i <= n; i++)); do
    printf '      %s\n' "$(xmllint --xpath "(/index/category/reapack/version)[$i]" "$1")"
  done
}

# The oldest REAPER the extension runs in: the newest of the REAPER versions in
# packaging/reaper_versions.txt (one per host function the extension requires).
minimum_reaper_version() {
  # REAPER's versions are decimal numbers: 5.975 comes between 5.97 and 5.98.
  awk '!/^#/ && NF >= 2 && $2 + 0 > best + 0 { best = $2 } END { print best }' "$1/packaging/reaper_versions.txt"
}

# Text files for Windows users: CR LF line ends (lines that have one already keep it).
crlf() { sed -e 's/\r$//' -e 's/$/\r/'; }

# (The replacements are quoted: bash 5.2 reads a bare & there as the matched text.)
xml_escape() {
  local s=${1//&/'&amp;'}
  s=${s//</'&lt;'}
  s=${s//>/'&gt;'}
  printf '%s' "${s//\"/'&quot;'}"
}

# Text as an element's content: a CDATA section, or escaped text when it holds "]]>", which a
# CDATA section cannot (ReaPack reads only the first of several sections).
text_xml() {
  if [[ $1 == *']]>'* ]]; then xml_escape "$1"; else printf '<![CDATA[%s]]>' "$1"; fi
}

# ReaPack shows a package's about text as RTF: the description and the requirements as
# paragraphs, backslashes and braces escaped, other than ASCII as \uN? (UTF-16 code units).
about_rtf() {
  local requirements="Requires REAPER $2 or newer (64-bit) on Windows 10 or 11, and Tavrel. Uninstalling leaves UserPlugins\\reaper_tavrel.json, where the extension remembers Tavrel's launcher: delete it by hand once REAPER is closed."
  printf '%s\n\n%s\n' "$1" "$requirements" | perl -CS -MEncode -0777 -ne '
    s/\r//g;
    my @paragraphs = grep { length } map { s/^\s+|\s+$//gr =~ s/\s*\n\s*/ /gr } split /\n\s*\n/;
    my $rtf = "{\\rtf1\\ansi\\deff0{\\fonttbl{\\f0 \\fswiss Helvetica;}}\n";
    for (@paragraphs) {
      s/([\\{}])/\\$1/g;
      s/([^\x00-\x7f])/join "", map { sprintf "\\u%d?", $_ > 32767 ? $_ - 65536 : $_ } unpack "n*", Encode::encode("UTF-16BE", $1)/ge;
      $rtf .= "{\\pard \\ql \\f0 \\sa180 \\li0 \\fi0 $_\\par}\n";
    }
    print "$rtf}";'
}

# A <metadata> element: the about text and the links of ReaPack's About window.
metadata_xml() {
  local indent=$1
  echo "$indent<metadata>"
  echo "$indent  <description>$(text_xml "$2")</description>"
  [ -z "$3" ] || echo "$indent  <link rel=\"website\" href=\"$(xml_escape "$3")\">Website</link>"
  [ -z "$4" ] || echo "$indent  <link rel=\"website\" href=\"$(xml_escape "$4")\">Issue tracker</link>"
  echo "$indent</metadata>"
}
