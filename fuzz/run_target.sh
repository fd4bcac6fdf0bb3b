#!/usr/bin/env bash
# Runs one fuzz target for a while: run_target.sh BINARY CORPUS WORKDIR SECONDS MAX_LEN.
# New inputs and crash artifacts go to WORKDIR (emptied first); CORPUS is only read.
set -euo pipefail
binary=$1 corpus=$2 work=$3 seconds=$4 max_len=$5
rm -rf "$work"
mkdir -p "$work/new" "$work/artifacts"
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1:symbolize=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
for symbolizer in llvm-symbolizer-16 llvm-symbolizer; do
  if path=$(command -v "$symbolizer"); then
    export ASAN_SYMBOLIZER_PATH=$path
    break
  fi
done
exec "$binary" "$work/new" "$corpus" -max_total_time="$seconds" -max_len="$max_len" -timeout=10 \
  -rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix="$work/artifacts/"
