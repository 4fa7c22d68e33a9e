#!/usr/bin/env bash
# The peak memory of filtering a panel: ROWS rows of firms of FIRM_ROWS
# observations each (one simulated series, rounded to cents, under every
# firm's name), filtered with 3 particles into a file. Prints the panel's
# size, the peak resident set of the run (/usr/bin/time -v) and the output's
# size.
# Usage: bench/filter_memory.sh STRUCTPF ROWS [FIRM_ROWS]
set -euo pipefail
structpf=$(realpath "$1")
rows=$2
firm_rows=${3:-1000}
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
cd "$dir"

"$structpf" simulate --sigma 0.25 --r 0.03 --mu 0.08 --dt 0.004 --delta 0.01 --asset-value 100 --debt 60 \
  --maturity 1 --observations "$firm_rows" --seed 42 --out firm.csv
firms=$(( (rows + firm_rows - 1) / firm_rows ))
{
  echo "firm,equity,debt,maturity"
  awk -F, -v firms="$firms" -v rows="$rows" 'NR > 1 { e[NR - 1] = sprintf("%.2f,%s,%s", $2, $3, $4); n = NR - 1 }
    END { for (f = 0; f < firms; ++f) for (k = 1; k <= n && done < rows; ++k) { print "f" f "," e[k]; ++done } }' \
    firm.csv
} > panel.csv
/usr/bin/time -v -o time.txt "$structpf" filter panel.csv --firm-column firm --sigma 0.25 --r 0.03 --mu 0.08 \
  --dt 0.004 --delta 0.01 --particles 3 --seed 7 --out out.csv > /dev/null
peak=$(awk -F: '/Maximum resident set size/ { print $2 + 0 }' time.txt)
wall=$(awk '/Elapsed \(wall clock\)/ { print $NF }' time.txt)
echo "$rows rows, $firms firms: panel $(( $(stat -c %s panel.csv) / 1000000 )) MB," \
  "peak $(( peak * 1024 / 1000000 )) MB, output $(( $(stat -c %s out.csv) / 1000000 )) MB, wall $wall"
