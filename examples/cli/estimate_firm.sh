#!/bin/sh
# Simulate a firm, estimate its sigma, mu and delta, and filter it at the
# estimates, with the command-line program.
#
#   ./estimate_firm.sh [structpf program] [work folder] [observations] [particles]
set -eu
structpf=${1:-structpf}
work=${2:-.}
n=${3:-250}
particles=${4:-200}
mkdir -p "$work"

"$structpf" simulate --sigma 0.25 --r 0.03 --mu 0.06 --dt 0.004 --delta 0.01 \
    --asset-value 150 --debt 100 --maturity 1 --observations "$n" --seed 42 --out "$work/firm.csv"

"$structpf" estimate "$work/firm.csv" --r 0.03 --dt 0.004 --particles "$particles" --seed 2026 \
    --out "$work/estimate.csv"

# The estimates from the CSV row: columns sigma, mu and delta by name.
set -- $(awk -F, 'NR == 1 { for (i = 1; i <= NF; i++) col[$i] = i }
                  NR == 2 { print $col["sigma"], $col["mu"], $col["delta"] }' "$work/estimate.csv")
"$structpf" filter "$work/firm.csv" --sigma "$1" --r 0.03 --mu "$2" --dt 0.004 --delta "$3" \
    --particles "$particles" --seed 2026 --out "$work/filtered.csv"
echo "filtered series in $work/filtered.csv"
