#!/usr/bin/env bash
# Runs every fuzz target for a bounded time, each from a scratch copy of its
# seed corpus (fuzz/corpus/<target>/), and fails on the first finding.
# Usage: fuzz/run.sh BUILD_DIR [SECONDS_PER_TARGET]
set -euo pipefail
build=$(cd "$1" && pwd)
seconds=${2:-60}
here=$(cd "$(dirname "$0")" && pwd)
targets=(gateway_fuzz csv_fuzz)

# Any sanitizer report is a finding; leaks are looked for after every input.
export ASAN_OPTIONS=halt_on_error=1:detect_leaks=1:abort_on_error=0
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1

status=0
for target in "${targets[@]}"; do
  exe=$build/fuzz/$target
  work=$build/fuzz-work/$target
  rm -rf "$work"
  mkdir -p "$work/corpus" "$work/findings"
  # libFuzzer adds the inputs it finds to the first corpus directory.
  cp "$here/corpus/$target/"* "$work/corpus/"
  if "$exe" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
      -artifact_prefix="$work/findings/" "$work/corpus" >"$work/log" 2>&1; then
    result=clean
  else
    result="FINDING (log: $work/log)"
    status=1
    tail -n 60 "$work/log" >&2
  fi
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$work/log")
  rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$work/log")
  echo "fuzz: $target: ${runs:-?} executions in ${seconds} s (${rate:-?}/s), $(ls "$work/corpus" | wc -l) corpus inputs: $result"
done
exit $status
