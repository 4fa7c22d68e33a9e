// Calibration of the filtered interval [asset_value_q05, asset_value_q95]:
// on firms simulated from the model and filtered at their true parameters,
// the true asset value should lie inside it at about 90 % of the
// observations. The seeds are fixed, so the check is deterministic; the
// failure budget says how often its bounds would fail for firms drawn at
// random.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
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
constexpr int kObs = 250, kM = 1000, kFirms = 24, kThreads = 4;

// The share of the firm's observations whose true V lies in [q05, q95].
double Coverage(std::uint32_t firmSeed) {
  const structpf::SimulatedFirm firm = structpf::SimulateFirm(kTrue, kV0, kK, kT, kObs, firmSeed);
  structpf::RandSeed(firmSeed + 1000);
  std::vector<double> x0;
  const double sd = kTrue.sigma * std::sqrt(kTrue.dt);
  for (int i = 0; i < kM; ++i) x0.push_back(std::log(kV0) + sd * structpf::RandNormal());
  std::vector<double> logLik(kObs), meanV(kObs), q05(kObs), q95(kObs);
  structpf::RunOptions options;
  options.credit.asset_value_q05 = q05.data();
  options.credit.asset_value_q95 = q95.data();
  structpf::RunFilter(x0.data(), kM, kTrue, 77, firm.equity.data(), firm.debt.data(), firm.maturity.data(), kObs,
                      logLik.data(), meanV.data(), options);
  int inside = 0;
  for (int k = 0; k < kObs; ++k) {
    inside += q05[k] <= firm.assetValue[k] && firm.assetValue[k] <= q95[k];
  }
  return inside / static_cast<double>(kObs);
}

TEST(CreditCalibration, TrueAssetValueInsideTheNinetyPercentInterval) {
  std::vector<double> share(kFirms);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&share, t] {
      for (int f = t; f < kFirms; f += kThreads) share[f] = Coverage(static_cast<std::uint32_t>(f + 1));
    });
  }
  for (std::thread& t : threads) t.join();
  // Were the 250 observations of a firm independent, its share would have a
  // standard deviation of sqrt(0.9 0.1 / 250) = 0.019; over these 24 firms
  // the shares ran from 0.860 to 0.928 with a standard deviation of 0.017
  // and a mean of 0.897 (the filter's errors hardly carry from one day to
  // the next at this noise). The mean of 24 then has a standard deviation
  // near 0.004: the bounds lie more than 10 of them away, so they fail only
  // for an interval that is miscalibrated (too narrow or too wide by a
  // fifth of its tails), with a budget below 1e-20 for random firms. The
  // bounds per firm lie 7 standard deviations out: below 1e-10 for 24 firms.
  double mean = 0;
  for (int f = 0; f < kFirms; ++f) {
    EXPECT_GT(share[f], 0.77) << "firm " << f + 1;
    EXPECT_LT(share[f], 1.0) << "firm " << f + 1;
    mean += share[f] / kFirms;
  }
  EXPECT_GT(mean, 0.855);
  EXPECT_LT(mean, 0.945);
  RecordProperty("mean_share_inside", std::to_string(mean));
}

}  // namespace
