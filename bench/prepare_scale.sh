#!/usr/bin/env bash
# structpf prepare at scale: the tests' generator draws 10,000 firms over 10
# years of trading days (about 25 million equity rows, 790 MB of CSV, with
# their quarterly balance sheets and monthly rates), then prepare joins them,
# timed by /usr/bin/time: wall time, CPU time and the peak resident memory.
# The second run is held to one core (taskset), for what the threads give.
# Usage: bench/prepare_scale.sh BUILD_DIR [WORK_DIR]
set -euo pipefail
build=$(cd "$1" && pwd)
work=${2:-$(mktemp -d)}
mkdir -p "$work"
cd "$work"
if [ ! -s equity.csv ]; then
  "$build/tests/panel/structpf_raw_panel" --out-dir . --firms 10000 --years 10 --no-assets
fi
echo "equity rows: $(($(wc -l < equity.csv) - 1)), $(du -m equity.csv | cut -f1) MB"
prepare=("$build/cli/structpf" prepare --equity equity.csv --price-column price --shares-column shares
         --equity-scale 0.001 --balance-sheet balance_sheet.csv --rates rates.csv --rate-unit percent)
for cores in all one; do
  label="all cores"
  [ "$cores" = one ] && label="one core"
  pin=()
  [ "$cores" = one ] && pin=(taskset -c 0)
  /usr/bin/time -f "$label: wall %e s, user %U s, system %S s, peak %M kB" -o time.txt \
    "${pin[@]}" "${prepare[@]}" --out "panel-$cores.csv" 2> summary.txt
  cat time.txt
done
head -1 summary.txt
cmp panel-all.csv panel-one.csv && echo "the same panel on one core"
echo "panel rows: $(($(wc -l < panel-all.csv) - 1)), $(du -m panel-all.csv | cut -f1) MB"
