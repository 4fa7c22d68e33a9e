#!/usr/bin/env bash
# Rolling windows of a panel, warm starts against cold ones: 20 simulated
# firms of 1,000 daily observations, windows of 250 every 21 observations
# (36 per firm, 720 in all), 100 particles. Prints each run's wall and CPU
# time, windows per second and the mean optimiser evaluations per window.
# Usage: bench/rolling_windows.sh STRUCTPF [THREADS]
set -euo pipefail
structpf=$1
threads=${2:-6}
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
cd "$dir"

echo "firm,day,equity,debt,maturity" > panel.csv
for f in $(seq 0 19); do
  "$structpf" simulate --sigma 0.25 --r 0.03 --mu 0.08 --dt 0.004 --delta 0.02 --asset-value 100 --debt 70 \
    --maturity 2 --observations 1000 --seed $((f + 100)) --out sim.csv
  tail -n +2 sim.csv | awk -F, -v f=$f '{ print "firm" f ",d" NR "," $2 "," $3 "," $4 }' >> panel.csv
done
for start in warm cold; do
  flag=()
  [ "$start" = cold ] && flag=(--cold-start)
  /usr/bin/time -f "$start: wall %e s, cpu %U s" -o time.txt "$structpf" estimate panel.csv --firm-column firm \
    --r 0.03 --dt 0.004 --particles 100 --seed 7 --threads "$threads" --window 250 --step 21 "${flag[@]}" \
    --out "$start.csv" > /dev/null
  python3 - "$start.csv" "$(cat time.txt)" <<'PY'
import csv, re, sys
rows = list(csv.DictReader(open(sys.argv[1])))
wall, cpu = map(float, re.findall(r"([0-9.]+) s", sys.argv[2]))
evaluations = sum(int(r["evaluations"]) for r in rows) / len(rows)
print(f"{sys.argv[2]}; {len(rows)} windows, {len(rows) / wall:.2f} windows/s, "
      f"{cpu / len(rows):.2f} cpu s per window, {evaluations:.1f} evaluations per window")
PY
done
