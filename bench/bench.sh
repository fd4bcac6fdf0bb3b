#!/usr/bin/env bash
# ./run bench: the extension inside reaper-sim.exe (as a normal user), measured over its pipe
# against a minimal pipe server measured in the same run.
set -euo pipefail
build=$1
shift || true
bin=$build/bin
winpath() { echo "Z:${1//\//\\}"; }

work=$(mktemp -d /tmp/tavrel-bench.XXXXXX)
trap 'rm -rf "$work"' EXIT
# Every program's output is kept; its "result|..." lines make the table at the end.
out=$work/output.txt
: >"$out"
show() { tee -a "$out" | grep -v '^result|' || true; }
mkdir -p "$work/REAPER/UserPlugins"
pipe='\\.\pipe\tavrel-bench'
export TAVREL_REAPER_SOCK=$pipe
wine64 "$(winpath "$bin/reaper-sim.exe")" --as-normal-user --dll "$(winpath "$bin/reaper_tavrel.dll")" \
  --resource "$(winpath "$work/REAPER")" --stop-event tavrel-bench-stop </dev/null >"$work/host.txt" 2>&1 &
host=$!
# Wait until it answers.
wine64 "$(winpath "$bin/tavrel-pipe.exe")" --connect-timeout 30000 '{"v":1,"op":"hello"}' </dev/null >/dev/null
wine64 "$(winpath "$bin/pipe_bench.exe")" --pipe "$pipe" "$@" </dev/null | show
wine64 "$(winpath "$bin/reaper-sim.exe")" --set-event tavrel-bench-stop </dev/null
wait $host
# REAPER's memory around hostile requests: a host of its own, nothing else sent to it.
mkdir -p "$work/REAPER-memory/UserPlugins" "$work/memory-files"
TAVREL_REAPER_SOCK='\\.\pipe\tavrel-bench-memory' wine64 "$(winpath "$bin/reaper-sim.exe")" --as-normal-user \
  --dll "$(winpath "$bin/reaper_tavrel.dll")" --resource "$(winpath "$work/REAPER-memory")" \
  --stop-event tavrel-bench-memory-stop </dev/null >"$work/memory-host.txt" 2>&1 &
memory_host=$!
wine64 "$(winpath "$bin/memory_bench.exe")" --pipe '\\.\pipe\tavrel-bench-memory' \
  --files "$(winpath "$work/memory-files")" </dev/null | show
wine64 "$(winpath "$bin/reaper-sim.exe")" --set-event tavrel-bench-memory-stop </dev/null
wait $memory_host
# In process with the stand-in host: placement, copies and peak slices.
wine64 "$(winpath "$bin/send_bench.exe")" </dev/null 2>/dev/null | show
wine64 "$(winpath "$bin/drop_bench.exe")" </dev/null 2>/dev/null | show
wine64 "$(winpath "$bin/spot_bench.exe")" </dev/null 2>/dev/null | show

# Reading a "send" request under Wine against simdjson natively on the same bytes, then a
# connection's peak memory in a process of its own.
native_bin=${TAVREL_NATIVE_BIN:-$(dirname "$build")/native/bin}
wine64 "$(winpath "$bin/json_bench.exe")" --write "$(winpath "$work")" </dev/null >/dev/null
for mib in 4 32; do
  "$native_bin/json_bench" --time "$work/send-${mib}mib.json" "${mib} MiB" </dev/null | show
  native_ms=$("$native_bin/simdjson_yardstick" "$work/send-${mib}mib.json" 2>/dev/null)
  wine64 "$(winpath "$bin/json_bench.exe")" --time "$(winpath "$work/send-${mib}mib.json")" "$native_ms" "${mib} MiB" </dev/null | show
done
wine64 "$(winpath "$bin/json_bench.exe")" --memory "$(winpath "$work/send-32mib.json")" </dev/null | show

# The library actions: the extension in process, its own temporary pipe name and folder.
wine64 "$(winpath "$bin/library_bench.exe")" "$@" </dev/null | show

# One table of every goal, printed and written to build/bench.md.
table=$(dirname "$build")/bench.md
{
  echo "| Benchmark | Goal | Measured | Result |"
  echo "|---|---|---|---|"
  grep '^result|' "$out" | tr -d '\r' | awk -F'|' '{ printf "| %s | %s | %s | %s |\n", $2, $3, $4, $5 }'
} >"$table"
echo
cat "$table"
echo "(written to $table)"
