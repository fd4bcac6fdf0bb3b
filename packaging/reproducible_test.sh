#!/usr/bin/env bash
# The same sources make the same zip, byte for byte, wherever they are built: the sources as they
# are (the tracked files and the new ones git does not ignore) are copied to another folder, built
# there with the release preset into a build folder of its own, without ccache, with the release's
# number and time, and packaged; the zip must be the release's.
#   reproducible_test.sh BUILD_DIR ZIP
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)
build=$(cd "$1" && pwd)
zip=$2
source "$here/release_lib.sh"
work=$(mktemp -d "${TMPDIR:-/tmp}/tavrel-reproduce.XXXXXX")
trap 'rm -rf "$work"' EXIT

version=$(release_field "$build" version)
epoch=$(release_field "$build" epoch)
copy=$work/another/source/folder
mkdir -p "$copy"
git -C "$root" ls-files -z --cached --others --exclude-standard |
  while IFS= read -r -d '' f; do [ -e "$root/$f" ] && printf '%s\0' "$f"; done |
  tar -C "$root" --null -T - -cf - | tar -C "$copy" -xf -

export CCACHE_DISABLE=1 SOURCE_DATE_EPOCH=$epoch
(
  cd "$copy"
  cmake --preset release -DTAVREL_RELEASE_NUMBER="${version##*.}" >"$work/configure.log" 2>&1 ||
    { cat "$work/configure.log"; exit 1; }
  cmake --build --preset release -- -j2 >"$work/build.log" 2>&1 ||
    { tail -40 "$work/build.log"; exit 1; }
)
"$copy/packaging/package.sh" --dry-run "$copy/build/release" "$work/dist" >/dev/null
again=$work/dist/reaper-tavrel-$version.zip

if cmp -s "$zip" "$again"; then
  echo "ok   the zip built in $copy is $(basename "$zip"), byte for byte ($(stat -c %s "$zip") bytes)"
  exit 0
fi
echo "FAIL the zip built in $copy differs from $zip"
mkdir -p "$work/a" "$work/b"
unzip -q "$zip" -d "$work/a"
unzip -q "$again" -d "$work/b"
diff -rq "$work/a" "$work/b" | sed 's/^/  /' || true
for f in $(cd "$work/a" && find . -type f -name '*.dll' -o -type f -name '*.exe'); do
  cmp -s "$work/a/$f" "$work/b/$f" || echo "  $f: $(cmp -l "$work/a/$f" "$work/b/$f" | wc -l) bytes differ"
done
exit 1
