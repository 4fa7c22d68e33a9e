// The filter on firms simulated from the model itself, with known parameters:
// it must track the true asset value and give the true parameters a higher
// log-likelihood than clearly wrong ones. The seeds are fixed, so each check
// is deterministic; the failure budget says how often the bounds would fail
// for seeds picked at random.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <thread>
#include <vector>

#include "estimation/simulate.hpp"
#include "filter/run_filter.hpp"
#include "model/random.hpp"

namespace {

using structpf::ModelParams;

// Daily observations over a year of a firm with assets of 100 and debt of 70.
const ModelParams kTrue{0.25, 0.03, 0.08, 1.0 / 250, 0.005};
constexpr double kV0 = 100.0, kK = 70.0, kT = 1.0;
constexpr int kObs = 250, kM = 2000;
constexpr std::uint32_t kFirms[] = {1, 2, 3};

struct Filtered {
  double meanRelativeError = 0;  // mean over the series of |filtered V / true V - 1|
  double maxRelativeError = 0;
  double logLik = 0;  // summed over the series
};

Filtered Filter(const structpf::SimulatedFirm& firm, const std::vector<double>& x0, const ModelParams& p) {
  std::vector<double> logLik(kObs), meanV(kObs);
  structpf::RunFilter(x0.data(), kM, p, 77, firm.equity.data(), firm.debt.data(), firm.maturity.data(), kObs,
                      logLik.data(), meanV.data());
  Filtered f;
  for (int k = 0; k < kObs; ++k) {
    const double e = std::fabs(meanV[k] / firm.assetValue[k] - 1);
    f.meanRelativeError += e / kObs;
    f.maxRelativeError = std::max(f.maxRelativeError, e);
    f.logLik += logLik[k];
  }
  return f;
}

// Per firm: the filter at the true parameters, then at sigma doubled, sigma
// halved and delta five times too large, all with the same filter seed and
// initial cloud so that only the parameters differ.
std::vector<Filtered> FilterFirm(std::uint32_t firmSeed) {
  const structpf::SimulatedFirm firm = structpf::SimulateFirm(kTrue, kV0, kK, kT, kObs, firmSeed);
  // The initial cloud: ln V0 spread by one step's standard deviation.
  structpf::RandSeed(firmSeed + 1000);
  std::vector<double> x0;
  const double sd = kTrue.sigma * std::sqrt(kTrue.dt);
  for (int i = 0; i < kM; ++i) x0.push_back(std::log(kV0) + sd * structpf::RandNormal());

  ModelParams sigmaDoubled = kTrue, sigmaHalved = kTrue, deltaTimesFive = kTrue;
  sigmaDoubled.sigma *= 2;
  sigmaHalved.sigma /= 2;
  deltaTimesFive.delta *= 5;
  std::vector<Filtered> out;
  for (const ModelParams& p : {kTrue, sigmaDoubled, sigmaHalved, deltaTimesFive}) out.push_back(Filter(firm, x0, p));
  return out;
}

TEST(FilterStatistics, TracksTheAssetValueAndPrefersTheTrueParameters) {
  // One thread per firm: each has its own generator, and the runs take a
  // third of the time.
  std::vector<std::vector<Filtered>> results(std::size(kFirms));
  std::vector<std::thread> threads;
  for (std::size_t f = 0; f < std::size(kFirms); ++f) {
    threads.emplace_back([&results, f] { results[f] = FilterFirm(kFirms[f]); });
  }
  for (std::thread& t : threads) t.join();

  // Tracking. Each observation pins ln V down to within the equity noise
  // divided by the elasticity of equity, delta E / (V N(d1)), which is below
  // delta = 0.005 because E < V N(d1), and near 0.0017 for this firm; the
  // transition only sharpens that. The mean absolute error of a normal error
  // of that size is 0.8 of it, so a firm whose mean relative error reaches
  // 0.004 would be tracked worse than the observations alone allow. With
  // 2000 particles the Monte Carlo error of the mean is small against it.
  // Seen over eight firms: 0.0009 to 0.0021 (max per observation below 0.01).
  double meanError = 0;
  for (std::size_t f = 0; f < std::size(kFirms); ++f) {
    SCOPED_TRACE(kFirms[f]);
    const Filtered& t = results[f][0];
    EXPECT_LT(t.meanRelativeError, 0.004);
    EXPECT_LT(t.maxRelativeError, 0.025);  // five times the noise bound
    meanError += t.meanRelativeError / static_cast<double>(std::size(kFirms));
  }
  EXPECT_LT(meanError, 0.0025);

  // Likelihood, averaged over the firms. Over eight firms the margin of the
  // true parameters was 17 to 66 against sigma doubled, 74 to 172 against
  // sigma halved and 2 to 26 against delta x 5 (mean 16, standard deviation
  // 8.5). The last is the tight one: the mean of three falls below zero with
  // probability about 5e-4 (3.3 standard deviations), the others far less;
  // that is the failure budget of this check for random firms.
  const char* names[] = {"sigma doubled", "sigma halved", "delta x 5"};
  for (int wrong = 1; wrong <= 3; ++wrong) {
    SCOPED_TRACE(names[wrong - 1]);
    double margin = 0;
    for (const std::vector<Filtered>& r : results) {
      margin += (r[0].logLik - r[static_cast<std::size_t>(wrong)].logLik) / static_cast<double>(results.size());
    }
    EXPECT_GT(margin, 0.0);
  }
}

}  // namespace
