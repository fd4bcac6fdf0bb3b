#!/usr/bin/env bash
# check_floors.sh against small trees made here: a sound tree passes, and each fault fails with
# the offending include (or folder) named.
set -euo pipefail
check=$(cd "$(dirname "$0")" && pwd)/check_floors.sh
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# A sound tree: top/ over mod* and peer on one floor (mod includes peer) over base/.
make_tree() {
  local dir=$1
  mkdir -p "$dir"/{top,mod,peer,base}
  printf 'top\nmod* peer  # a comment\n\nbase\n' >"$dir/floors.txt"
  printf '#include "mod/mod.h"\n#include "peer/peer.h"\n#include "base/base.h"\n' >"$dir/top/top.cpp"
  printf '#pragma once\n#include "mod/inner.h"\n' >"$dir/mod/mod.h"
  printf '#pragma once\n#include "peer/peer.h"\n' >"$dir/mod/inner.h"
  printf '#include "mod/mod.h"\n#include "base/base.h"\n#include "rapidjson/reader.h"\n' >"$dir/mod/mod.cpp"
  printf '#pragma once\n#include <vector>\n#include "tavrel_version.h"\n' >"$dir/peer/peer.h"
  printf '#pragma once\n' >"$dir/base/base.h"
}

# name | file to add (relative) | its text | expected status | a line the output must hold
cases=(
  "sound tree|||0|floors: 4 folders, 5 includes between them, none upward, no cycle"
  "include of a floor above|base/base.cpp|#include \"base/base.h\"\n#include \"top/top.h\"\n|1|base/base.cpp:2: #include \"top/top.h\": base/ includes top/, a floor above it"
  "cycle on one floor|peer/peer.cpp|#include \"mod/mod.h\"\n|1|cycle: mod -> peer -> mod"
  "inner header of a module|top/more.cpp|#include \"mod/inner.h\"\n|1|top/more.cpp:1: #include \"mod/inner.h\": mod/ is a module; other folders include only mod/mod.h"
  "folder without a floor|extra/extra.cpp|#include \"base/base.h\"\n|1|extra/ has no floor in"
  "indented include|base/base.cpp|  #  include \"peer/peer.h\"\n|1|base/ includes peer/, a floor above it"
)

failures=0
for entry in "${cases[@]}"; do
  IFS='|' read -r name file text want_status want_line <<<"$entry"
  dir=$work/${name// /_}
  make_tree "$dir"
  if [ -n "$file" ]; then
    mkdir -p "$dir/$(dirname "$file")"
    printf "$text" >"$dir/$file"
  fi
  status=0
  output=$("$check" "$dir" 2>&1) || status=$?
  if [ "$status" != "$want_status" ] || ! grep -qF -- "$want_line" <<<"$output"; then
    echo "FAIL: $name (status $status, want $want_status; want a line: $want_line)"
    echo "$output" | sed 's/^/  | /'
    failures=$((failures + 1))
  else
    echo "ok: $name"
  fi
done

# The cycle names the include of each step.
dir=$work/cycle_steps
make_tree "$dir"
printf '#include "mod/mod.h"\n' >"$dir/peer/peer.cpp"
output=$("$check" "$dir" 2>&1) || true
for want in '  mod/inner.h:2: #include "peer/peer.h"' '  peer/peer.cpp:1: #include "mod/mod.h"'; do
  if ! grep -qxF -- "$want" <<<"$output"; then
    echo "FAIL: cycle steps (want a line: $want)"
    echo "$output" | sed 's/^/  | /'
    failures=$((failures + 1))
  fi
done

[ "$failures" -eq 0 ] && echo "all cases passed"
exit $((failures > 0))
