#!/usr/bin/env bash
# The shipped DLL exports exactly the two entry points, undecorated, and imports nothing but
# Windows system DLLs (REAPER loads it with no MinGW runtime beside it).
set -euo pipefail
dll=$1
dump=$(x86_64-w64-mingw32-objdump -p "$dll")
exports=$(sed -n '/\[Ordinal\/Name Pointer\] Table/,/^$/p' <<<"$dump" | { grep -E '^\s+\[ *[0-9]+\] ' || true; } | awk '{print $NF}' | sort)
expected=$(printf 'ReaperPluginEntry\nreaper_tavrel_build_info\n')
if [ "$exports" != "$expected" ]; then
  echo "exports differ:"; echo "$exports"; exit 1
fi
imports=$(grep 'DLL Name:' <<<"$dump" | awk '{print toupper($3)}' | sort)
for name in $imports; do
  case "$name" in
    KERNEL32.DLL|USER32.DLL|ADVAPI32.DLL|MSVCRT.DLL) ;;
    *) echo "unexpected import: $name"; exit 1 ;;
  esac
done
echo "exports: $(echo $exports); imports: $(echo $imports)"
