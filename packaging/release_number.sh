#!/usr/bin/env bash
# The number N of the release BASE.N that a checkout makes:
#   release_number.sh ROOT BASE
# the tag vBASE.N at HEAD (the highest, if several), else one more than the highest tag vBASE.N
# in the repository (what the next release would be), else 1. N counts from 1: ReaPack reads
# BASE.0 as BASE itself.
set -euo pipefail
root=$1 base=$2
git -C "$root" rev-parse --git-dir >/dev/null 2>&1 || { echo "$root is not a git checkout" >&2; exit 1; }
pattern="^v${base//./\\.}\\.([1-9][0-9]{0,4})\$"
highest() {
  local tag best=0
  while read -r tag; do
    [[ $tag =~ $pattern ]] && ((10#${BASH_REMATCH[1]} > best)) && best=$((10#${BASH_REMATCH[1]}))
  done
  echo "$best"
}
at_head=$(git -C "$root" tag --points-at HEAD | highest)
if ((at_head > 0)); then
  echo "$at_head"
else
  echo $(($(git -C "$root" tag --list | highest) + 1))
fi
