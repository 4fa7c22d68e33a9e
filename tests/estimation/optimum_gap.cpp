// How far short of a maximum the estimator stops: for each firm file, the
// estimate as `structpf estimate` makes it (default start values), then
// NLopt's Nelder-Mead started from it (nelder_mead_check.hpp). One row per
// firm: the estimator's evaluations (the optimiser's, then the standard
// errors'), wall time, log-likelihood and estimate, then what the polish
// gains, its own evaluations and where it ends. A measurement, not a test: optimum_gap.sh runs it
// on simulated firms.
//
//   structpf_optimum_gap R DT PARTICLES SEED THREADS FILE...

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <thread>
#include <vector>

#include "data/firm_table.hpp"
#include "estimation/estimate.hpp"
#include "nelder_mead_check.hpp"

namespace {

struct Row {
  structpf::FirmEstimate estimate;
  structpf_test::Polish polish;
  std::string error;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 7) {
    std::fprintf(stderr, "usage: %s R DT PARTICLES SEED THREADS FILE...\n", argv[0]);
    return 2;
  }
  const structpf::EstimateSettings settings{std::atof(argv[1]), std::atof(argv[2]), std::atoi(argv[3]),
                                            std::atoi(argv[4])};
  const int threads = std::max(1, std::atoi(argv[5]));
  const std::vector<std::string> files(argv + 6, argv + argc);
  std::vector<Row> rows(files.size());
  std::atomic<std::size_t> next{0};
  const auto work = [&] {
    for (std::size_t i = next++; i < files.size(); i = next++) {
      try {
        const structpf::FirmFile file = structpf::ReadFirmFile(files[i]);
        const structpf::FirmView view = file.series.View();
        const structpf::FreeParams start = structpf::DefaultStart(view, settings.r, settings.dt);
        rows[i].estimate = structpf::EstimateFirm(view, settings, start);
        rows[i].polish = structpf_test::NelderMeadPolish(view, settings.r, settings.dt, settings.particles,
                                                         settings.seed, rows[i].estimate.estimate);
      } catch (const std::exception& e) {
        rows[i].error = e.what();
      }
    }
  };
  std::vector<std::thread> pool;
  for (int t = 0; t < threads; ++t) {
    pool.emplace_back(work);
  }
  for (std::thread& t : pool) {
    t.join();
  }

  std::printf("%-20s %6s %4s %7s %15s %9s %9s %9s %10s %6s %9s %9s %9s\n", "firm", "evals", "se", "seconds",
              "loglik", "sigma", "mu", "delta", "gain", "evals", "sigma", "mu", "delta");
  double worst = 0.0;
  long evaluations = 0;
  std::vector<int> each;
  double seconds = 0.0;
  int failed = 0;
  for (std::size_t i = 0; i < files.size(); ++i) {
    const Row& r = rows[i];
    if (!r.error.empty()) {
      std::printf("%-20s failed: %s\n", files[i].c_str(), r.error.c_str());
      ++failed;
      continue;
    }
    const double gain = r.polish.logLik - r.estimate.logLik;
    worst = std::max(worst, gain);
    evaluations += r.estimate.evaluations;
    each.push_back(r.estimate.evaluations);
    seconds += r.estimate.elapsedSeconds;
    const structpf::FreeParams& e = r.estimate.estimate;
    const structpf::FreeParams& p = r.polish.at;
    std::printf("%-20s %6d %4d %7.2f %15.7f %9.6f %9.6f %9.6f %10.2e %6d %9.6f %9.6f %9.6f\n", files[i].c_str(),
                r.estimate.evaluations, r.estimate.hessianEvaluations, r.estimate.elapsedSeconds, r.estimate.logLik,
                e.sigma, e.mu, e.delta, gain, r.polish.evaluations, p.sigma, p.mu, p.delta);
  }
  const auto n = static_cast<double>(files.size()) - failed;
  std::sort(each.begin(), each.end());
  const double median = each.empty() ? 0.0
                                     : 0.5 * (each[(each.size() - 1) / 2] + each[each.size() / 2]);
  std::printf("largest polish gain %.2e; optimiser evaluations: median %.1f, mean %.1f; mean seconds %.2f; %d failed\n",
              worst, median, static_cast<double>(evaluations) / n, seconds / n, failed);
  return failed > 0 ? 1 : 0;
}
