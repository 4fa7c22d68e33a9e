#!/usr/bin/env bash
# A panel spread over shards by GNU parallel, each shard its own process as
# a batch scheduler would run it, then merged: the merged result equals the
# run without shards, row for row (the wall time aside). Five shards of a
# panel of seven firms, so that shards hold different counts; then the
# refusals of parts that do not belong together.
# Usage: shards_under_parallel.sh STRUCTPF
set -euo pipefail
structpf=$1
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
cd "$dir"

echo "firm,day,equity,debt,maturity" > panel.csv
for f in 0 1 2 3 4 5 6; do
  "$structpf" simulate --sigma 0.25 --r 0.03 --mu 0.08 --dt 0.004 --delta 0.02 --asset-value 100 --debt 80 \
    --maturity 1 --observations 40 --seed $((f + 60)) --out sim.csv
  tail -n +2 sim.csv | awk -F, -v f=$f '{ print "firm " f ",day " NR "," $2 "," $3 "," $4 }' >> panel.csv
done
# Firms of 40 observations and windows of 20, below the default minimum.
run=(estimate panel.csv --firm-column firm --r 0.03 --dt 0.004 --seed 3 --threads 1 --min-observations 20)

"$structpf" "${run[@]}" --particles 40 --out whole.csv > /dev/null
parallel --halt now,fail=1 "$structpf" "${run[@]}" --particles 40 --shard {}/5 --out part{}.csv ::: 0 1 2 3 4 > /dev/null
"$structpf" merge part4.csv part2.csv part0.csv part3.csv part1.csv --out merged.csv

# The CSVs without the column elapsed_seconds.
without_time() {
  python3 -c '
import csv, sys
rows = list(csv.reader(open(sys.argv[1])))
drop = rows[0].index("elapsed_seconds")
for row in rows:
    print(",".join(row[:drop] + row[drop + 1:]))' "$1"
}
if ! diff <(without_time whole.csv) <(without_time merged.csv); then
  echo "the merged shards differ from the run without shards" >&2
  exit 1
fi
[ "$(wc -l < merged.csv)" -eq 8 ] || { echo "expected 7 firms" >&2; exit 1; }

expect_refusal() {
  local expected=$1
  shift
  if "$structpf" merge "$@" > out.txt 2> err.txt; then
    echo "merge $* was not refused" >&2
    exit 1
  fi
  grep -qF -- "$expected" err.txt || { echo "merge $*: expected '$expected', got: $(cat err.txt)" >&2; exit 1; }
}
expect_refusal "shard 3/5 is missing" part0.csv part1.csv part2.csv part4.csv
cp part1.csv again.csv
expect_refusal "again.csv: line 2: firm 'firm 1' again (it is on line 2 of part1.csv too); expected each firm in one part, once" \
  part0.csv part1.csv again.csv part2.csv part3.csv part4.csv
"$structpf" "${run[@]}" --particles 41 --shard 1/5 --out other.csv > /dev/null
expect_refusal "'41' where part0.csv records '40'; expected parts of one command on the same data" \
  part0.csv other.csv part2.csv part3.csv part4.csv
# Rolling windows: each firm's windows stay together in its shard's part.
windows=(--particles 40 --window 20 --step 10)
"$structpf" "${run[@]}" "${windows[@]}" --out whole-windows.csv > /dev/null
parallel --halt now,fail=1 "$structpf" "${run[@]}" "${windows[@]}" --shard {}/3 --out windows{}.csv ::: 0 1 2 \
  > /dev/null
"$structpf" merge windows0.csv windows1.csv windows2.csv --out merged-windows.csv
if ! diff <(without_time whole-windows.csv) <(without_time merged-windows.csv); then
  echo "the merged shards of windows differ from the run without shards" >&2
  exit 1
fi
[ "$(wc -l < merged-windows.csv)" -eq 22 ] || { echo "expected 7 firms x 3 windows" >&2; exit 1; }
echo "shards under GNU parallel merged into the run without shards"
