#!/usr/bin/env bash
# Installs the Debian packages that building and testing structpf needs, when
# any is missing. Runs apt-get as root, or through sudo.
set -euo pipefail

packages=(
  build-essential cmake git
  libgtest-dev libgmock-dev libbenchmark-dev
  # octave-cli runs the module's tests; mkoctfile and mex.h come with
  # octave-dev (liboctave-dev is its older, transitional name).
  octave liboctave-dev octave-dev
  clang libclang-rt-14-dev
  # The Python module and its tests; SciPy only for the SciPy example.
  python3-dev pybind11-dev python3-numpy python3-pytest python3-scipy
  # The command-line program: flags, the optimiser, JSON output, and the
  # demo's plot (optional at run time; the demo skips demo.png without it).
  libcli11-dev libnlopt-cxx-dev nlohmann-json3-dev gnuplot-nox
  # The journal of a panel run: SHA-256 of its records and of the input file.
  libssl-dev
  # Panels: shards run as separate processes under GNU parallel in the tests.
  parallel
  # Peak memory: GNU time, in the Memory section of docs/speed.md and
  # bench/filter_memory.sh.
  time
  # Python data frames, a Dask cluster for panels, progress bars, the plot
  # helper, and pip installs from the source tree into a virtual environment.
  python3-pandas python3-distributed python3-tqdm python3-matplotlib
  python3-pip python3-venv python3-setuptools
  # The R package: Rcpp, its tests and R CMD check.
  r-base-dev r-cran-rcpp r-cran-testthat
  # coda reads the sampler's draws (as.mcmc.list) in the R package's tests.
  r-cran-coda
  # The R package's vignette: knitr and rmarkdown, which needs pandoc.
  r-cran-knitr r-cran-rmarkdown pandoc
  # The tutorial notebook, run by nbconvert on an IPython kernel.
  jupyter-nbconvert python3-ipykernel
  # The manual page, rendered by groff in its check.
  groff-base
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "installing: ${missing[*]}" >&2
sudo=()
[ "$(id -u)" -eq 0 ] || sudo=(sudo)
export DEBIAN_FRONTEND=noninteractive
"${sudo[@]}" apt-get update -qq
"${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
