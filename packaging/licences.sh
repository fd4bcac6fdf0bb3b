#!/usr/bin/env bash
# Which licence components (packaging/licences/components.txt) are in the shipped binaries, read
# from the release build itself:
#   licences.sh BUILD_DIR [MAP...]
# prints "NAME|TEXTS|TERMS|BINARIES" for each component found, in the table's order (BINARIES
# comma-separated). MAPs replace the build's linker maps (bin/<binary>.map), named the same way.
# Fails when a linked Debian package has no "package" match in the table.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "$1" && pwd)
shift
table=$here/licences/components.txt
maps=("$@")
[ ${#maps[@]} -gt 0 ] || maps=("$build"/bin/*.map)

# "BINARY package DEB", from the archives, objects and header-only libraries the linker took.
packages=$("$here/linked_packages.sh" "$build" "${maps[@]}" | awk '{print $1 " package " $2}')

# "BINARY member ARCHIVE MEMBER" for archive members, "BINARY object NAME" for our own objects.
inputs() {
  local map binary
  for map in "${maps[@]}"; do
    binary=$(basename "$map" .map)
    awk -v binary="$binary" '
      /^Archive member included/ { members = 1; next }
      /^(Discarded input sections|Memory Configuration|Linker script and memory map)/ { members = 0 }
      members && /^[^ \t].*\(.*\)/ {
        p = index($1, "("); archive = substr($1, 1, p - 1); member = substr($1, p + 1, length($1) - p - 1)
        n = split(archive, part, "/")
        if (archive ~ /^\//) print binary " member " part[n] " " member
        else print binary " object " member
        next
      }
      /^LOAD / && $2 !~ /\.a$/ && $2 !~ /^\// { n = split($2, part, "/"); print binary " object " part[n] }' "$map"
  done
}

{ echo "$packages"; inputs; } | LC_ALL=C sort -u | awk -F'|' -v table="$table" '
  # A glob with * only, as a whole-name regular expression.
  function pattern(glob) { gsub(/[.+?()\[\]{}^$|\\]/, "\\\\&", glob); gsub(/\*/, ".*", glob); return "^" glob "$" }
  BEGIN {
    while ((getline line < table) > 0) {
      if (line ~ /^#/ || line ~ /^[ \t]*$/) continue
      split(line, f, "|"); n++
      name[n] = f[1]; texts[n] = f[2]; terms[n] = f[4]
      m = split(f[3], match_, " ")
      for (j = 1; j <= m; j++) {
        k = ++rules; rule_component[k] = n
        split(match_[j], r, ":")
        rule_kind[k] = r[1]
        if (r[1] == "package") rule_value[k] = r[2]
        else if (r[1] == "member") { rule_archive[k] = r[2]; rule_value[k] = pattern(r[3]) }
        else if (r[1] == "object") rule_value[k] = pattern(r[2])
        else { print "licences: unknown match " match_[j] " in " table > "/dev/stderr"; exit 2 }
        if (r[1] == "package") covered[r[2]] = 1
      }
    }
    FS = " "
  }
  {
    binary = $1; kind = $2
    if (kind == "package" && !($3 in covered)) { uncovered[$3] = 1; next }
    for (k = 1; k <= rules; k++) {
      if (rule_kind[k] != kind) continue
      if (kind == "package" && $3 != rule_value[k]) continue
      if (kind == "member" && ($3 != rule_archive[k] || $4 !~ rule_value[k])) continue
      if (kind == "object" && $3 !~ rule_value[k]) continue
      c = rule_component[k]
      if (!((c, binary) in seen)) { seen[c, binary] = 1; in_binaries[c] = in_binaries[c] (in_binaries[c] ? "," : "") binary }
    }
  }
  END {
    for (p in uncovered) { print "licences: the build linked the Debian package " p ", which no \"package\" match in " table " covers" > "/dev/stderr"; bad = 1 }
    if (bad) exit 1
    for (c = 1; c <= n; c++) if (c in in_binaries) print name[c] "|" texts[c] "|" terms[c] "|" in_binaries[c]
  }'
