// One RunFilter call on the benchmarks' firm, for tools that watch a whole
// process: instruction counts under callgrind (collect only inside RunFilter,
// --toggle-collect='structpf::RunFilter*') and peak memory (/usr/bin/time -v,
// heaptrack). With "--setup-only" the firm is built but the filter not run,
// which gives the process's size without the run.
//
//   structpf_one_run M [nObs] [--setup-only] [--threads=N]

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "filter/run_filter.hpp"
#include "workload.hpp"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s M [nObs] [--setup-only] [--threads=N]\n", argv[0]);
    return 2;
  }
  const int M = std::atoi(argv[1]);
  const structpf::bench::Workload& wl = structpf::bench::FirmWorkload(M);
  int nObs = wl.nObs;
  bool setupOnly = false;
  structpf::RunOptions options;
  for (int a = 2; a < argc; ++a) {
    if (std::strcmp(argv[a], "--setup-only") == 0) {
      setupOnly = true;
    } else if (std::strncmp(argv[a], "--threads=", 10) == 0) {
      options.threads = std::atoi(argv[a] + 10);
    } else {
      nObs = std::atoi(argv[a]);
    }
  }
  if (M < structpf::kMinParticles || nObs < 0 || nObs > wl.nObs) {
    std::fprintf(stderr, "need M >= %d and 0 <= nObs <= %d\n", structpf::kMinParticles, wl.nObs);
    return 2;
  }
  std::vector<double> logLik(static_cast<std::size_t>(nObs));
  std::vector<double> meanV(static_cast<std::size_t>(nObs));
  if (!setupOnly) {
    structpf::RunFilter(wl.x0.data(), wl.M, wl.p, wl.seed, wl.equity.data(), wl.debt.data(), wl.maturity.data(), nObs,
                        logLik.data(), meanV.data(), options);
  }
  double total = 0.0;
  for (int k = 0; k < nObs; ++k) {
    total += logLik[k];
  }
  std::printf("M = %d, nObs = %d, sum of logLik = %.17g, last meanV = %.17g\n", M, nObs, total,
              nObs > 0 ? meanV[nObs - 1] : 0.0);
  return 0;
}
