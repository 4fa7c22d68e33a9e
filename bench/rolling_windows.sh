#!/usr/bin/env bash
# Rolling windows of a panel: 20 simulated firms of 1,000 daily observations,
# windows of 250 every 21 observations (36 per firm, 720 in all), 100
# particles, cold starts (the default) and warm ones (--warm-start). Prints
# each run's wall and CPU time, windows per second and the mean filter runs
# per window (the optimiser's, the standard errors', the profiles'). Given a
# second build, runs each kind of start with both, one after the other, and
# prints the ratio of their windows per second and the mean difference of the
# windows' log-likelihoods (this build's less the other's, window by window),
# and last this build's warm starts against the other's cold ones.
# Usage: bench/rolling_windows.sh STRUCTPF [THREADS [OTHER_STRUCTPF]]
set -euo pipefail
structpf=$(realpath "$1")
threads=${2:-6}
other=${3:+$(realpath "$3")}
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
cd "$dir"

echo "firm,day,equity,debt,maturity" > panel.csv
for f in $(seq 0 19); do
  "$structpf" simulate --sigma 0.25 --r 0.03 --mu 0.08 --dt 0.004 --delta 0.02 --asset-value 100 --debt 70 \
    --maturity 2 --observations 1000 --seed $((f + 100)) --out sim.csv
  tail -n +2 sim.csv | awk -F, -v f=$f '{ print "firm" f ",d" NR "," $2 "," $3 "," $4 }' >> panel.csv
done

# run NAME BINARY START: one panel run, its summary line, its rows in NAME.csv.
run() {
  local flag=()
  [ "$3" = warm ] && flag=(--warm-start)
  /usr/bin/time -f "wall %e s, cpu %U s" -o time.txt "$2" estimate panel.csv --firm-column firm --r 0.03 \
    --dt 0.004 --particles 100 --seed 7 --threads "$threads" --window 250 --step 21 "${flag[@]}" \
    --out "$1.csv" > /dev/null
  python3 - "$1" "$(cat time.txt)" <<'PY'
import csv, re, sys
rows = list(csv.DictReader(open(sys.argv[1] + ".csv")))
wall, cpu = map(float, re.findall(r"([0-9.]+) s", sys.argv[2]))
mean = lambda column: sum(int(r[column]) for r in rows) / len(rows)
print(f"{sys.argv[1]}: {sys.argv[2]}; {len(rows)} windows, {len(rows) / wall:.3f} windows/s, "
      f"{cpu / len(rows):.2f} cpu s per window, filter runs per window {mean('evaluations'):.1f} + "
      f"{mean('hessian_evaluations'):.1f} + {mean('profile_evaluations'):.1f}")
open(sys.argv[1] + ".rate", "w").write(str(len(rows) / wall))
PY
}

# compare THIS OTHER: THIS.csv's windows per second against OTHER.csv's, and
# the mean difference of their log-likelihoods, window by window.
compare() {
  python3 - "$1" "$2" <<'PY'
import csv, sys
s, o = sys.argv[1:]
this = list(csv.DictReader(open(s + ".csv")))
other = list(csv.DictReader(open(o + ".csv")))
diff = [float(a["loglik"]) - float(b["loglik"]) for a, b in zip(this, other)]
ratio = float(open(s + ".rate").read()) / float(open(o + ".rate").read())
print(f"{s} against {o}: windows per second {ratio:.2f} x; log-likelihood {sum(diff) / len(diff):+.4f} "
      f"on average (lowest {min(diff):+.4f}, highest {max(diff):+.4f}) over {len(diff)} windows")
PY
}

for start in cold warm; do
  run "$start" "$structpf" "$start"
  if [ -n "$other" ]; then
    run "other-$start" "$other" "$start"
    compare "$start" "other-$start"
  fi
done
# The other build's faster start was the cold one: warm here against it.
if [ -n "$other" ]; then
  compare warm other-cold
fi
