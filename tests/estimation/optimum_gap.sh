#!/usr/bin/env bash
# Simulates firms with `structpf simulate` and measures how far each estimate
# stops short of a maximum (structpf_optimum_gap). By default 20 firms: ten
# of the demo's kind (debt 80) and ten of lower leverage (debt 60), both with
# maturity 1 and delta 0.01, seeds 41 to 50. Given DEBT MATURITY DELTA: ten
# firms of that kind, seeds 61 to 70. Always sigma 0.25, mu 0.08, r 0.03,
# V0 100 and 500 daily observations; estimated with 500 particles and seed 7.
#
#   tests/estimation/optimum_gap.sh [BUILD_DIR [THREADS [DEBT MATURITY DELTA]]]
set -euo pipefail
build=${1:-build}
threads=${2:-6}
if [ $# -ge 5 ]; then
  kinds=("$3 $4 $5")
  seeds=$(seq 61 70)
else
  kinds=("80 1 0.01" "60 1 0.01")
  seeds=$(seq 41 50)
fi
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
files=()
for kind in "${kinds[@]}"; do
  read -r debt maturity delta <<< "$kind"
  for seed in $seeds; do
    file=$dir/debt$debt-seed$seed.csv
    "$build/cli/structpf" simulate --sigma 0.25 --mu 0.08 --delta "$delta" --r 0.03 --dt 0.004 --asset-value 100 \
      --debt "$debt" --maturity "$maturity" --observations 500 --seed "$seed" --out "$file"
    files+=("$file")
  done
done
cd "$dir"
"$OLDPWD/$build/tests/estimation/structpf_optimum_gap" 0.03 0.004 500 7 "$threads" "${files[@]##*/}"
