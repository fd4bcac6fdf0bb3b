#!/usr/bin/env bash
# Which Debian packages gave code to each shipped binary, read from the release build itself:
#   linked_packages.sh BUILD_DIR [MAP...]
# prints "BINARY PACKAGE INPUT" lines, sorted: the archives and object files the linker took
# (its map file, bin/<binary>.map, unless MAPs are given) and the header-only libraries that the
# objects it took were compiled with (ninja's dependency log, through the staged include folder).
set -euo pipefail
build=$(cd "$1" && pwd)
shift
maps=("$@")
[ ${#maps[@]} -gt 0 ] || maps=("$build"/bin/*.map)
[ -e "${maps[0]}" ] || { echo "no linker map in $build/bin (build the release preset)" >&2; exit 1; }
deps=$(ninja -C "$build" -t deps)

# "BINARY PATH" for every file outside the build that went into a binary.
used_files() {
  local map binary inputs path member target own_objects system
  for map in "${maps[@]}"; do
    binary=$(basename "$map" .map)
    # Archive members the linker included ("archive(member)" at the start of a line in the
    # first section) and the object files it loaded.
    inputs=$(awk '
      /^Archive member included/ { members = 1; next }
      /^(Discarded input sections|Memory Configuration|Linker script and memory map)/ { members = 0 }
      members && /^[^ \t].*\(.*\)/ { p = index($1, "("); print substr($1, 1, p - 1) " " substr($1, p + 1, length($1) - p - 1); next }
      /^LOAD / && $2 !~ /\.a$/ { print $2 }' "$map" | sort -u)
    [ -n "$inputs" ] || { echo "$map names no input" >&2; return 1; }
    own_objects=()
    system=()
    while read -r path member; do
      case "$path" in
        /*) system+=("$path") ;;
        # The build's own: an archive lib<target>.a made from <dir>/CMakeFiles/<target>.dir/,
        # or an object of the binary's own target.
        */*.a)
          target=${path##*/}
          target=${target%.a}
          own_objects+=("${path%/*}/CMakeFiles/${target#lib}.dir/ $member")
          ;;
        *) own_objects+=("$path") ;;
      esac
    done <<<"$inputs"
    [ ${#system[@]} -eq 0 ] || realpath -m "${system[@]}" | sed "s|^|$binary |"
    # The header-only libraries in the objects the binary took.
    printf '%s\n' "${own_objects[@]}" | awk -v binary="$binary" '
      NR == FNR { prefix[NR] = $1; member[NR] = $2; n = NR; next }
      /^[^ \t].*: #deps/ {
        object = substr($1, 1, length($1) - 1); taken = 0
        for (i = 1; i <= n && !taken; i++) {
          if (member[i] == "") { taken = object == prefix[i]; continue }
          tail = "/" member[i]
          taken = index(object, prefix[i]) == 1 && substr(object, length(object) - length(tail) + 1) == tail
        }
        next
      }
      taken && match($1, /staged-include\/[^\/]+\//) { print binary " /usr/include/" substr($1, RSTART + 15, RLENGTH - 16) }
    ' - <(echo "$deps") | sort -u
  done
}

used=$(used_files | LC_ALL=C sort -u)
# One dpkg query for all the paths ("pkg[:arch][, pkg...]: path" lines).
owners=$(awk '{print $2}' <<<"$used" | sort -u | xargs dpkg -S 2>/dev/null || true)
awk '
  NR == FNR { split($0, part, ": "); pkg = part[1]; sub(/:.*/, "", pkg); sub(/,.*/, "", pkg); owner[part[2]] = pkg; next }
  { n = split($2, p, "/"); if (!($2 in owner)) { print "no Debian package owns " $2 > "/dev/stderr"; bad = 1; exit 1 }
    print $1 " " owner[$2] " " p[n] ($2 ~ /^\/usr\/include\// ? "/" : "") }
  END { exit bad }
' <(echo "$owners") <(echo "$used") | LC_ALL=C sort -u
