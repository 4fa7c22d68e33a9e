// The diagnostics against cases whose answer is known analytically: chains
// of independent normal draws (R-hat 1, ESS the draw count), AR(1) chains
// (ESS = S (1 - rho) / (1 + rho)), and chains that disagree in location or
// in scale. The tolerances are a few standard errors of each estimate at
// these sizes, fixed by the seeds.

#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "estimation/mcmc_diagnostics.hpp"

namespace {

using structpf::ChainDraws;

// chains x n draws of x_t = rho x_{t-1} + sqrt(1 - rho^2) e_t, stationary
// N(0, 1), each chain shifted by shift[m] and scaled by scale[m].
ChainDraws Ar1(int chains, int n, double rho, unsigned seed, std::vector<double> shift = {},
               std::vector<double> scale = {}) {
  std::mt19937_64 gen(seed);
  std::normal_distribution<double> normal;
  ChainDraws out(static_cast<std::size_t>(chains));
  for (int m = 0; m < chains; ++m) {
    const auto sm = static_cast<std::size_t>(m);
    double x = normal(gen);
    for (int t = 0; t < n; ++t) {
      x = rho * x + std::sqrt(1.0 - rho * rho) * normal(gen);
      out[sm].push_back((sm < shift.size() ? shift[sm] : 0.0) + (sm < scale.size() ? scale[sm] : 1.0) * x);
    }
  }
  return out;
}

TEST(Diagnostics, IndependentDrawsHaveRhatOneAndEssTheirCount) {
  const ChainDraws x = Ar1(4, 2000, 0.0, 1);
  EXPECT_LT(structpf::Rhat(x), 1.005);
  EXPECT_GT(structpf::Rhat(x), 0.999);
  // The ESS of 8000 independent draws; its estimate carries about 5 % noise.
  EXPECT_NEAR(structpf::BulkEss(x) / 8000.0, 1.0, 0.12);
  EXPECT_NEAR(structpf::EffectiveSampleSize(x) / 8000.0, 1.0, 0.12);
  // A quantile's indicator is as independent as the draws.
  EXPECT_NEAR(structpf::TailEss(x) / 8000.0, 1.0, 0.15);
}

TEST(Diagnostics, Ar1ChainsHaveTheirAnalyticEss) {
  for (const double rho : {0.5, 0.9}) {
    const ChainDraws x = Ar1(4, 5000, rho, 2);
    const double expected = 20000.0 * (1.0 - rho) / (1.0 + rho);
    EXPECT_NEAR(structpf::EffectiveSampleSize(x) / expected, 1.0, 0.15) << rho;
    EXPECT_NEAR(structpf::BulkEss(x) / expected, 1.0, 0.15) << rho;
    EXPECT_LT(structpf::Rhat(x), 1.01) << rho;
  }
}

TEST(Diagnostics, ChainsThatDisagreeGiveRhatAboveOnePercent) {
  // One chain half a standard deviation off: the bulk R-hat sees it.
  EXPECT_GT(structpf::Rhat(Ar1(4, 1000, 0.0, 3, {0.0, 0.0, 0.0, 0.5})), 1.02);
  // Same centre, one chain three times as wide: only the folded R-hat sees it.
  const ChainDraws wide = Ar1(4, 1000, 0.0, 4, {}, {1.0, 1.0, 1.0, 3.0});
  EXPECT_LT(structpf::SplitRhat(wide), 1.01);
  EXPECT_GT(structpf::Rhat(wide), 1.05);
  // A chain that drifts: its halves disagree, which splitting reveals even
  // for a single chain.
  ChainDraws drift = Ar1(1, 2000, 0.0, 5);
  for (std::size_t t = 0; t < drift[0].size(); ++t) {
    drift[0][t] += 2.0 * static_cast<double>(t) / 2000.0;
  }
  EXPECT_GT(structpf::Rhat(drift), 1.05);
}

TEST(Diagnostics, RankNormalisationUsesBlomScoresWithAverageTies) {
  // Values 3, 1, 7, 3: ranks 2.5, 1, 4, 2.5 of S = 4, scores
  // Phi^-1((r - 3/8) / 4.25): Phi^-1(0.147) = -1.04913, Phi^-1(0.5) = 0.
  const ChainDraws z = structpf::RankNormalise({{3.0, 1.0}, {7.0, 3.0}});
  EXPECT_NEAR(z[0][1], -1.0491314, 1e-6);
  EXPECT_NEAR(z[0][0], 0.0, 1e-9);
  EXPECT_EQ(z[0][0], z[1][1]);
  EXPECT_NEAR(z[1][0], 1.0491314, 1e-6);
}

TEST(Diagnostics, QuantilesAreLinearBetweenOrderStatistics) {
  EXPECT_EQ(structpf::Quantile({4.0, 1.0, 3.0, 2.0}, 0.5), 2.5);
  EXPECT_EQ(structpf::Quantile({4.0, 1.0, 3.0, 2.0}, 0.0), 1.0);
  EXPECT_EQ(structpf::Quantile({4.0, 1.0, 3.0, 2.0}, 1.0), 4.0);
  EXPECT_DOUBLE_EQ(structpf::Quantile({0.0, 10.0}, 0.025), 0.25);
}

TEST(Diagnostics, DrawsThatNeverMoveHaveNone) {
  const ChainDraws flat(2, std::vector<double>(10, 1.5));
  EXPECT_TRUE(std::isnan(structpf::Rhat(flat)));
  EXPECT_TRUE(std::isnan(structpf::BulkEss(flat)));
  EXPECT_TRUE(std::isnan(structpf::TailEss(flat)));
  EXPECT_THROW(structpf::Rhat({{1.0, 2.0, 3.0}}), std::invalid_argument);
  EXPECT_THROW(structpf::Rhat({{1.0, 2.0, 3.0, 4.0}, {1.0, 2.0, 3.0}}), std::invalid_argument);
}

}  // namespace
