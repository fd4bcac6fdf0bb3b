#!/usr/bin/env bash
# The oldest REAPER the release names comes from every host function the extension requires:
# packaging/reaper_versions.txt lists exactly TAVREL_HOST_REQUIRED of extension/api/host_functions.h,
# in its order, each with a version, and the README names the version they give.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)
source "$here/release_lib.sh"

required=$(awk '
  /define TAVREL_HOST_REQUIRED/ { on = 1; next }
  on && /^ *X\(/ { s = $0; sub(/^ *X\(/, "", s); n = split(s, part, ","); for (i = 2; i <= n; i++) if (part[i] ~ /^ *[A-Za-z_][A-Za-z_0-9]* *$/) { gsub(/ /, "", part[i]); print part[i]; break } }
  on && !/\\$/ { exit }' "$root/extension/api/host_functions.h")
listed=$(awk '!/^#/ && NF { print $1 }' "$here/reaper_versions.txt")
[ "$(grep -c '' <<<"$required")" -gt 40 ] || { echo "FAIL: read only $(grep -c '' <<<"$required") required functions from host_functions.h"; exit 1; }
if [ "$required" != "$listed" ]; then
  echo "FAIL: packaging/reaper_versions.txt does not list the required host functions of host_functions.h:"
  diff <(echo "$required") <(echo "$listed") | sed -n 's/^</  required, not listed:/p; s/^>/  listed, not required:/p'
  echo "  (a new required function needs the REAPER version that brought it)"
  exit 1
fi
bad=$(awk '!/^#/ && NF && $2 !~ /^[0-9]+\.[0-9]+$/' "$here/reaper_versions.txt")
[ -z "$bad" ] || { echo "FAIL: versions that are not REAPER versions: $bad"; exit 1; }
minimum=$(minimum_reaper_version "$root")
grep -qF "REAPER $minimum or newer" "$root/README.md" || { echo "FAIL: the README does not say \"REAPER $minimum or newer\""; exit 1; }
grep -qF "@MINIMUM_REAPER@" "$here/INSTALL.txt.in" || { echo "FAIL: INSTALL.txt does not name the minimum"; exit 1; }
echo "ok   $(grep -c '' <<<"$required") required host functions; the newest came with REAPER $minimum ($(awk -v m="$minimum" '!/^#/ && $2 == m { print $1 }' "$here/reaper_versions.txt" | paste -sd' '))"
