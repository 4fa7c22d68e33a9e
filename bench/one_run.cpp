// One RunFilter call on the benchmarks' firm, for tools that watch a whole
// process: instruction counts under callgrind (collect only inside RunFilter,
// --toggle-collect='structpf::RunFilter*') and peak memory (/usr/bin/time -v,
// heaptrack). With "--setup-only" the firm is built but the filter not run,
// which gives the process's size without the run. With "--firm=FILE" the run
// is over the firm and cloud bench/octave/compare_module.m wrote (the same
// model parameters and seed as the module's call there), and "--repeat=N"
// prints the best wall time of N runs: the library and the module timed on
// one firm. With "--credit" the run writes every credit measure at each
// observation's maturity, and their last values are printed too. With
// "--per-observation" the run takes dt and r as arrays of one value per
// observation (the firm's own, repeated, so the same bits): the cost of
// reading a step and a rate per observation against the run without them.
//
//   structpf_one_run M [nObs] [--setup-only] [--threads=N] [--credit] [--per-observation] [--firm=FILE]
//                    [--repeat=N]

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "filter/run_filter.hpp"
#include "filter/run_options.hpp"
#include "workload.hpp"

namespace {

// compare_module.m's file: doubles nObs, M, then equity, debt and maturity
// (nObs each) and the cloud (M). False when the file is not of that layout.
bool ReadFirm(const char* path, structpf::bench::Workload& wl) {
  std::FILE* file = std::fopen(path, "rb");
  if (file == nullptr) {
    return false;
  }
  std::vector<double> values;
  double v;
  while (std::fread(&v, sizeof v, 1, file) == 1) {
    values.push_back(v);
  }
  std::fclose(file);
  if (values.size() < 2 || values[0] < 1 || values[1] < structpf::kMinParticles ||
      values.size() != 2 + 3 * static_cast<std::size_t>(values[0]) + static_cast<std::size_t>(values[1])) {
    return false;
  }
  const auto n = static_cast<std::ptrdiff_t>(values[0]);
  auto at = values.begin() + 2;
  wl.nObs = static_cast<int>(n);
  wl.M = static_cast<int>(values[1]);
  wl.equity.assign(at, at + n);
  wl.debt.assign(at + n, at + 2 * n);
  wl.maturity.assign(at + 2 * n, at + 3 * n);
  wl.x0.assign(at + 3 * n, values.end());
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr,
                 "usage: %s M [nObs] [--setup-only] [--threads=N] [--credit] [--per-observation] [--firm=FILE] "
                 "[--repeat=N]\n",
                 argv[0]);
    return 2;
  }
  const int M = std::atoi(argv[1]);
  structpf::bench::Workload wl = structpf::bench::FirmWorkload(M);
  int nObs = -1;
  int repeat = 0;
  bool setupOnly = false;
  bool credit = false;
  bool perObservation = false;
  structpf::RunOptions options;
  for (int a = 2; a < argc; ++a) {
    if (std::strcmp(argv[a], "--setup-only") == 0) {
      setupOnly = true;
    } else if (std::strncmp(argv[a], "--threads=", 10) == 0) {
      options.threads = std::atoi(argv[a] + 10);
    } else if (std::strcmp(argv[a], "--credit") == 0) {
      credit = true;
    } else if (std::strcmp(argv[a], "--per-observation") == 0) {
      perObservation = true;
    } else if (std::strncmp(argv[a], "--repeat=", 9) == 0) {
      repeat = std::atoi(argv[a] + 9);
    } else if (std::strncmp(argv[a], "--firm=", 7) == 0) {
      if (!ReadFirm(argv[a] + 7, wl) || wl.M != M) {
        std::fprintf(stderr, "%s is not a firm of compare_module.m with M = %d\n", argv[a] + 7, M);
        return 2;
      }
    } else {
      nObs = std::atoi(argv[a]);
    }
  }
  nObs = nObs < 0 ? wl.nObs : nObs;
  if (M < structpf::kMinParticles || nObs < 0 || nObs > wl.nObs) {
    std::fprintf(stderr, "need M >= %d and 0 <= nObs <= %d\n", structpf::kMinParticles, wl.nObs);
    return 2;
  }
  std::vector<double> logLik(static_cast<std::size_t>(nObs));
  std::vector<double> meanV(static_cast<std::size_t>(nObs));
  std::vector<std::vector<double>> measures;
  if (credit) {
    measures.assign(structpf::kCreditMeasureCount, std::vector<double>(static_cast<std::size_t>(nObs)));
    for (int m = 0; m < structpf::kCreditMeasureCount; ++m) {
      options.credit.*structpf::kCreditMeasures[m].member = measures[static_cast<std::size_t>(m)].data();
    }
  }
  const std::vector<double> dt(static_cast<std::size_t>(nObs), wl.p.dt);
  const std::vector<double> r(static_cast<std::size_t>(nObs), wl.p.r);
  const structpf::ObservationTerms terms =
      perObservation ? structpf::ObservationTerms{dt.data(), r.data()} : structpf::ObservationTerms{};
  double best = HUGE_VAL;
  for (int r = 0; !setupOnly && r < std::max(repeat, 1); ++r) {
    const auto began = std::chrono::steady_clock::now();
    if (perObservation) {
      structpf::RunFilter(wl.x0.data(), wl.M, wl.p, wl.seed, wl.equity.data(), wl.debt.data(), wl.maturity.data(),
                          terms, nObs, logLik.data(), meanV.data(), options);
    } else {
      structpf::RunFilter(wl.x0.data(), wl.M, wl.p, wl.seed, wl.equity.data(), wl.debt.data(), wl.maturity.data(),
                          nObs, logLik.data(), meanV.data(), options);
    }
    best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count());
  }
  double total = 0.0;
  for (int k = 0; k < nObs; ++k) {
    total += logLik[k];
  }
  std::printf("M = %d, nObs = %d, sum of logLik = %.17g, last meanV = %.17g\n", M, nObs, total,
              nObs > 0 ? meanV[nObs - 1] : 0.0);
  for (int m = 0; credit && nObs > 0 && m < structpf::kCreditMeasureCount; ++m) {
    std::printf("last %s = %.17g\n", structpf::kCreditMeasures[m].name, measures[static_cast<std::size_t>(m)].back());
  }
  if (repeat > 0 && !setupOnly) {
    std::printf("best of %d runs: %.4f s\n", repeat, best);
  }
  return 0;
}
