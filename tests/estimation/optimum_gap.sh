#!/usr/bin/env bash
# Simulates 20 firms with `structpf simulate` and measures how far each
# estimate stops short of a maximum (structpf_optimum_gap). Ten firms of the
# demo's kind (debt 80) and ten of lower leverage (debt 60), both with
# sigma 0.25, mu 0.08, delta 0.01, r 0.03, V0 100, maturity 1 and 500 daily
# observations; estimated with 500 particles and seed 7.
#
#   tests/estimation/optimum_gap.sh [BUILD_DIR [THREADS]]
set -euo pipefail
build=${1:-build}
threads=${2:-6}
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
files=()
for debt in 80 60; do
  for seed in 41 42 43 44 45 46 47 48 49 50; do
    file=$dir/debt$debt-seed$seed.csv
    "$build/cli/structpf" simulate --sigma 0.25 --mu 0.08 --delta 0.01 --r 0.03 --dt 0.004 --asset-value 100 \
      --debt "$debt" --maturity 1 --observations 500 --seed "$seed" --out "$file"
    files+=("$file")
  done
done
cd "$dir"
"$OLDPWD/$build/tests/estimation/structpf_optimum_gap" 0.03 0.004 500 7 "$threads" "${files[@]##*/}"
