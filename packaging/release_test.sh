#!/usr/bin/env bash
# Cutting releases in a repository of its own: package.sh refuses what is not a release, makes
# two tagged releases one after the other, and ReaPack's own index parser (the test oracle) reads
# the cumulative index as two installable versions, in order, each with its own files.
#   release_test.sh BUILD_DIR RP_WIN64
# BUILD_DIR is a release build; its binaries stand for both versions' (only the index is tested).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)
build=$(cd "$1" && pwd)
oracle=$2
source "$here/release_lib.sh"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0 passed=0
ok() { echo "ok   $*"; passed=$((passed + 1)); }
bad() { echo "FAIL $*"; failures=$((failures + 1)); }
url=https://releases.tavrel-sounds.net/reaper

# The repository: what package.sh reads, with a changelog of our own.
repo=$work/repo
mkdir -p "$repo"
cp -r "$root/packaging" "$root/LICENSE" "$repo/"
git() { command git -C "$repo" -c user.name=Test -c user.email=test@tavrel.invalid "$@"; }
git init -q
commit() {  # EPOCH MESSAGE
  git add -A
  GIT_AUTHOR_DATE="@$1 +0000" GIT_COMMITTER_DATE="@$1 +0000" git commit -q -m "$2"
}
printf '# Changelog\n\n## Unreleased\n\n- Sends sounds.\n' >"$repo/CHANGELOG.md"
commit 1780000000 "the first changes"

# The build stands for one commit of the repository: its own copy, told which (as CMake does).
cp -a "$build" "$work/build"
build_of() {  # VERSION: the build of HEAD with that version
  printf 'version=%s\nepoch=%s\ncommit=%s\n' "$1" "$(git log -1 --format=%ct)" "$(git rev-parse HEAD)" >"$work/build/release.txt"
}
package() { "$repo/packaging/package.sh" "$@" 2>&1; }
refuses() {  # NAME EXPECTED... -- ARGS: package.sh fails, naming each EXPECTED
  local name=$1 out expected=()
  shift
  while [ "$1" != -- ]; do expected+=("$1"); shift; done
  shift
  if out=$(package "$@"); then
    bad "[$name] was packaged: $out"
    return
  fi
  local e
  for e in "${expected[@]}"; do
    grep -qF -- "$e" <<<"$out" || { bad "[$name] does not say '$e': $out"; return; }
  done
  ok "[$name] refused: $(grep -c '' <<<"$out") reason(s)"
}
number() { "$repo/packaging/release_number.sh" "$repo" 0.7.4; }

# Untagged, with "Unreleased" and no previous index: every refusal at once; a dry run goes.
[ "$(number)" = 1 ] && ok "[number] untagged: 1" || bad "[number] untagged: $(number)"
build_of 0.7.4.1
refuses untagged "HEAD is not tagged v0.7.4.1" "still has an \"Unreleased\" section" "no section \"## 0.7.4.1\"" "no previous index" \
  -- "$work/build" "$work/out0" "$url"
refuses placeholder "the base URL is a placeholder" -- "$work/build" "$work/out0" "https://downloads.example.com/tavrel" x.xml
refuses no-url "the base URL is a placeholder" -- "$work/build" "$work/out0"
refuses bad-url "not an http(s) address" -- --dry-run "$work/build" "$work/out0" "https://a.net/x?y"
if out=$(package --dry-run "$work/build" "$work/dry"); then
  log=$(xpath "$work/dry/index.xml" 'string(//version/changelog)')
  [ "$log" = "- Sends sounds." ] && ok "[dry-run] packaged 0.7.4.1 with the Unreleased section" || bad "[dry-run] changelog '$log'"
else
  bad "[dry-run] $out"
fi

# The first release: its section, its tag; the build must be of the tagged commit and the
# tracked files as committed.
printf '# Changelog\n\n## 0.7.4.1 (2026-05-28)\n\n- Sends sounds\n  into the open project.\n\n## 0.7.4\n\n- Old.\n' >"$repo/CHANGELOG.md"
commit 1780003600 "release 0.7.4.1"
git tag v0.7.4.1
refuses other-commit "the build is of commit" -- "$work/build" "$work/out1" "$url" --first-release
build_of 0.7.4.1
echo changed >>"$repo/LICENSE"
refuses dirty "tracked files have changes" -- "$work/build" "$work/out1" "$url" --first-release
git checkout -q LICENSE
[ "$(number)" = 1 ] && ok "[number] at v0.7.4.1: 1" || bad "[number] at v0.7.4.1: $(number)"
package "$work/build" "$work/out1" "$url" --first-release >"$work/log" || bad "[release 1] $(cat "$work/log")"

# The second: appended to the first's index.
printf '# Changelog\n\n## 0.7.4.2\n\n- Keeps ]]> and é.\n\n## 0.7.4.1 (2026-05-28)\n\n- Sends sounds\n  into the open project.\n' >"$repo/CHANGELOG.md"
commit 1780007200 "release 0.7.4.2"
[ "$(number)" = 2 ] && ok "[number] after v0.7.4.1: 2" || bad "[number] after v0.7.4.1: $(number)"
git tag v0.7.4.2
git tag v0.7.4.02
[ "$(number)" = 2 ] && ok "[number] at v0.7.4.2: 2" || bad "[number] at v0.7.4.2: $(number)"
build_of 0.7.4.2
refuses first-again "no previous index" -- "$work/build" "$work/out2" "$url"
package --website https://tavrel-sounds.net --issues "https://tavrel-sounds.net/issues?a=1&b=2" \
  "$work/build" "$work/out2" "$url" "$work/out1/index.xml" >"$work/log" || bad "[release 2] $(cat "$work/log")"
refuses twice "already has 0.7.4.2" -- "$work/build" "$work/out3" "$url" "$work/out2/index.xml"
sed 's/name="0.7.4.1"/name="0.7.4.3"/' "$work/out1/index.xml" >"$work/newer.xml"
refuses newer "has 0.7.4.3, which is not older than 0.7.4.2" -- "$work/build" "$work/out3" "$url" "$work/newer.xml"
sed 's/name="Tavrel"/name="Other"/' "$work/out1/index.xml" >"$work/other.xml"
refuses foreign "is not Tavrel's" -- "$work/build" "$work/out3" "$url" "$work/other.xml"

# A third, without the links: they stay.
printf '## 0.7.4.3\n\n- Third.\n' >"$repo/CHANGELOG.md"
commit 1780010800 "release 0.7.4.3"
git tag v0.7.4.3
build_of 0.7.4.3
if package "$work/build" "$work/out3" "$url" "$work/out2/index.xml" >"$work/log"; then
  links=$(xpath "$work/out3/index.xml" '//reapack/metadata/link/@href' | paste -sd' ')
  [ "$links" = ' href="https://tavrel-sounds.net"  href="https://tavrel-sounds.net/issues?a=1&amp;b=2"' ] &&
    ok "[release 3] keeps the links" || bad "[release 3] links: $links"
else
  bad "[release 3] $(cat "$work/log")"
fi

# ReaPack's reading of the cumulative index: both versions, in order, stable, each with all its
# files (hashes valid, in its own folder), 0.7.4.2 the one ReaPack installs.
index=$work/out2/index.xml
if ! read_back=$(DUMP_CHANGELOG=1 "$oracle" "$index" 2>&1); then
  bad "[oracle] refuses the index: $read_back"
else
  versions=$(sed -n "s/^   version '\([^']*\)' stable=1 .*/\1/p" <<<"$read_back" | paste -sd' ')
  [ "$versions" = "0.7.4.1 0.7.4.2" ] && ok "[oracle] versions in ReaPack's order: $versions" || bad "[oracle] versions '$versions'"
  for v in 0.7.4.1 0.7.4.2; do
    folder=$work/out${v##*.}/reaper-tavrel-$v
    sources=$(awk -v v="$v" '/^   version / { on = index($0, "'"'"'" v "'"'"'") > 0; next } on && /^    source /' <<<"$read_back")
    n=$(grep -c '' <<<"$sources")
    files=$(cd "$folder" && find UserPlugins LICENSES Scripts -type f | grep -c '')
    [ "$n" = "$files" ] || { bad "[oracle] $v has $n sources for $files files"; continue; }
    wrong=$(grep -v "hash_ok=1(sha256) url='$url/reaper-tavrel-$v/" <<<"$sources" || true)
    [ -z "$wrong" ] || { bad "[oracle] $v: $wrong"; continue; }
    # Each file ReaPack would download, as ReaPack checks it before installing.
    mismatches=0
    while read -r rel hash; do
      "$oracle" x "$hash" "$folder/$rel" >/dev/null || mismatches=$((mismatches + 1))
    done < <(xpath "$index" "//version[@name='$v']/source" | perl -ne 'print "$2 $1\n" while m{hash="([0-9a-f]+)">\Q'"$url/reaper-tavrel-$v/"'\E([^<]+)<}g')
    [ $mismatches -eq 0 ] && ok "[oracle] $v installable: $n files, hashes valid and matching" || bad "[oracle] $v: $mismatches files differ from their hashes"
  done
  grep -qxF -- "- Sends sounds into the open project." <<<"$read_back" && ok "[changelog] 0.7.4.1's is its section" ||
    bad "[changelog] 0.7.4.1's: $read_back"
  grep -qxF -- "- Keeps ]]> and é." <<<"$read_back" && ok "[changelog] 0.7.4.2's keeps ]]> and é" ||
    bad "[changelog] 0.7.4.2's: $read_back"
  grep -qx "about bytes=[1-9][0-9]* links=2" <<<"$read_back" && ok "[metadata] about text and two links" ||
    bad "[metadata] $(grep '^about' <<<"$read_back")"
fi
first=$(xmllint --xpath "//version[@name='0.7.4.1']" "$work/out1/index.xml")
again=$(xmllint --xpath "//version[@name='0.7.4.1']" "$index")
[ "$first" = "$again" ] && ok "[append] 0.7.4.1 is carried over unchanged" || bad "[append] 0.7.4.1 changed: $(diff <(echo "$first") <(echo "$again"))"

# ReaPack's version names: four numbers, each up to 65535, ordered as numbers, BASE.0 the same as
# BASE (so releases count from 1); version_older agrees with ReaPack's order.
names="0.7.4.10 0.7.4.9 0.7.4 0.7.4.1 0.7.4.65535 0.7.5"
versions_index() {
  echo '<index version="1" name="Tavrel"><category name="Extensions"><reapack name="reaper_tavrel" type="extension">'
  for v in "$@"; do echo "<version name=\"$v\"><source platform=\"win64\" file=\"a.dll\" hash=\"1220ab\">https://a.net/$v/a.dll</source></version>"; done
  echo '</reapack></category></index>'
}
versions_index $names >"$work/names.xml"
order=$("$oracle" "$work/names.xml" | sed -n "s/^   version '\([^']*\)'.*/\1/p" | paste -sd' ')
[ "$order" = "0.7.4 0.7.4.1 0.7.4.9 0.7.4.10 0.7.4.65535 0.7.5" ] && ok "[names] ReaPack's order: $order" || bad "[names] ReaPack's order: $order"
sorted=$(for a in $names; do
  n=0
  for b in $names; do version_older "$b" "$a" && n=$((n + 1)); done
  echo "$n $a"
done | sort -n | cut -d' ' -f2 | paste -sd' ')
[ "$sorted" = "$order" ] && ok "[names] version_older agrees" || bad "[names] version_older orders '$sorted'"
for row in "0.7.4 0.7.4.0|duplicate version" "0.7.4.65536|version segment overflow"; do
  IFS='|' read -r list error <<<"$row"
  versions_index $list >"$work/names.xml"
  out=$("$oracle" "$work/names.xml" || true)
  [[ $out == *"$error"* ]] && ok "[names] $list: $error" || bad "[names] $list: $out"
done

echo "$passed passed, $failures failed"
[ $failures -eq 0 ]
