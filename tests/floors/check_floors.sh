#!/usr/bin/env bash
# Holds extension/ to its floors: reads which folder includes which from the
# #include "folder/..." lines and fails on a cycle between folders, on an include of a folder on
# a floor above, on a folder that has no floor, and on an include of a module's inner header.
# The floors are listed top to bottom in floors.txt beside the folders.
# Usage: check_floors.sh EXTENSION_DIR [FLOORS_FILE]
set -euo pipefail
root=${1:?usage: check_floors.sh EXTENSION_DIR [FLOORS_FILE]}
floors=${2:-$root/floors.txt}
[ -f "$floors" ] || { echo "no floors file: $floors" >&2; exit 2; }
floors=$(cd "$(dirname "$floors")" && pwd)/$(basename "$floors")
cd "$root"

sources() { find . -mindepth 2 -type f \( -name '*.h' -o -name '*.cpp' -o -name '*.rc' \) | sed 's|^\./||' | sort; }

# The folders that hold sources, then one line per include of a folder's file:
# "file<TAB>line<TAB>included path".
{
  sources | cut -d/ -f1 | uniq | sed 's/^/folder\t/'
  sources | while IFS= read -r file; do
    grep -nE '^[[:space:]]*#[[:space:]]*include[[:space:]]*"[^"/]+/[^"]*"' "$file" |
      sed -E "s|^([0-9]+):[^\"]*\"([^\"]*)\".*|include\t$file\t\1\t\2|" || true
  done
} | awk -F '\t' -v floors="$floors" '
BEGIN {
  while ((getline line < floors) > 0) {
    sub(/#.*/, "", line)
    if (line ~ /^[[:space:]]*$/) continue
    floor++
    n = split(line, names, /[[:space:]]+/)
    for (i = 1; i <= n; i++) {
      name = names[i]
      if (name == "") continue
      if (name ~ /\*$/) { sub(/\*$/, "", name); module[name] = 1 }
      floor_of[name] = floor
    }
  }
  close(floors)
  failed = 0
}
$1 == "folder" {
  folders[++nfolders] = $2
  known[$2] = 1
  if (!($2 in floor_of)) { print $2 "/ has no floor in " floors; failed = 1 }
  next
}
$1 == "include" {
  file = $2; at = file ":" $3 ": #include \"" $4 "\""
  from = file; sub(/\/.*/, "", from)
  to = $4; sub(/\/.*/, "", to)
  if (from == to || !(to in known) || !(from in floor_of) || !(to in floor_of)) next
  if (floor_of[to] < floor_of[from]) {
    print at ": " from "/ includes " to "/, a floor above it"
    failed = 1
  }
  if ((to in module) && $4 != to "/" to ".h") {
    print at ": " to "/ is a module; other folders include only " to "/" to ".h"
    failed = 1
  }
  if (!((from, to) in example)) {
    example[from, to] = at
    out[from, ++nout[from]] = to
    edges++
  }
  next
}
function visit(n,    k, m, i, j, cycle) {
  state[n] = 1
  stack[++depth] = n
  for (k = 1; k <= nout[n]; k++) {
    m = out[n, k]
    if (state[m] == 1) {
      for (i = depth; stack[i] != m; i--) {}
      cycle = ""
      for (j = i; j <= depth; j++) cycle = cycle stack[j] " -> "
      print "cycle: " cycle m
      for (j = i; j < depth; j++) print "  " example[stack[j], stack[j + 1]]
      print "  " example[stack[depth], m]
      failed = 1
    } else if (state[m] == 0) {
      visit(m)
    }
  }
  depth--
  state[n] = 2
}
END {
  for (f = 1; f <= nfolders; f++) if (state[folders[f]] == 0) visit(folders[f])
  if (failed) exit 1
  print "floors: " nfolders " folders, " edges " includes between them, none upward, no cycle"
}'
