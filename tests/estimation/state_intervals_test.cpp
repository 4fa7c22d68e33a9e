// Intervals of the asset value and the default probability at parameter
// draws: the draws follow the estimate's sampling distribution, the pooling
// is the mixture of the runs' two-piece normals, and on simulated firms the
// intervals hold the truth about as often as they claim.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <unordered_map>
#include <variant>
#include <vector>

#include "data/number_text.hpp"
#include "data/recorded_estimate.hpp"
#include "estimation/fit_firm.hpp"
#include "estimation/panel.hpp"
#include "estimation/result_columns.hpp"
#include "estimation/state_intervals.hpp"
#include "estimation/study.hpp"
#include "firms.hpp"

namespace {

using structpf::FreeParams;

constexpr double kR = 0.03;
constexpr double kDt = 1.0 / 250.0;

double Phi(double z) { return 0.5 * std::erfc(-z / std::sqrt(2.0)); }

double Quantile(std::vector<double> x, double level) {
  std::sort(x.begin(), x.end());
  return x[static_cast<std::size_t>(level * static_cast<double>(x.size() - 1))];
}

// Wald in ln sigma and mu with correlation -0.6, and a profile interval of
// delta reaching three times as far below the estimate (in ln delta) as
// above it: sigma and mu follow their covariance, delta its profile widened.
TEST(ParameterDraws, FollowTheCovarianceAndStretchToAProfile) {
  structpf::FirmEstimate e;
  e.estimate = FreeParams{0.25, 0.08, 0.01};
  const double sS = 0.05, sM = 0.2, sD = 0.3;
  e.covarianceU = {sS * sS, -0.6 * sS * sM, 0.0, -0.6 * sS * sM, sM * sM, 0.0, 0.0, 0.0, sD * sD};
  const double lnDelta = std::log(0.01);
  e.interval = {structpf::Interval{0, 0, structpf::IntervalKind::kWald},
                structpf::Interval{0, 0, structpf::IntervalKind::kWald},
                structpf::Interval{std::exp(lnDelta - 3.0), std::exp(lnDelta + 1.0), structpf::IntervalKind::kProfile}};
  const int n = 20000;
  const std::vector<FreeParams> draws = structpf::ParameterDraws(e, n, 17);
  ASSERT_EQ(draws.size(), static_cast<std::size_t>(n));
  std::vector<double> s, m, d;
  for (const FreeParams& p : draws) {
    s.push_back(std::log(p.sigma) - std::log(0.25));
    m.push_back(p.mu - 0.08);
    d.push_back(std::log(p.delta) - lnDelta);
  }
  double ss = 0, mm = 0, sm = 0, meanS = 0, meanM = 0;
  for (int k = 0; k < n; ++k) {
    meanS += s[k] / n, meanM += m[k] / n;
    ss += s[k] * s[k] / n, mm += m[k] * m[k] / n, sm += s[k] * m[k] / n;
  }
  // Tolerances of four standard errors of each statistic.
  EXPECT_NEAR(meanS, 0.0, 4 * sS / std::sqrt(n));
  EXPECT_NEAR(meanM, 0.0, 4 * sM / std::sqrt(n));
  EXPECT_NEAR(std::sqrt(ss) / sS, 1.0, 0.02);
  EXPECT_NEAR(std::sqrt(mm) / sM, 1.0, 0.02);
  EXPECT_NEAR(sm / std::sqrt(ss * mm), -0.6, 0.03);
  // Half below the estimate; each side's 2.5 % reaches its own end, delta's
  // widened 1.5 times.
  EXPECT_NEAR(std::count_if(d.begin(), d.end(), [](double x) { return x < 0; }) / double(n), 0.5, 0.015);
  EXPECT_NEAR(Quantile(d, 0.025), -4.5, 0.2);
  EXPECT_NEAR(Quantile(d, 0.975), 1.5, 0.07);
}

// One firm, filtered at one parameter vector twice and at two far apart.
// An estimate written as its row and read back (the text of its cells, as
// a file holds them) is drawn from exactly as the estimate itself: here a
// covariance whose inverse came out asymmetric in its last bit, a profile
// interval of sigma, and delta on the edge without a standard error.
TEST(ParameterDraws, FromTheEstimatesRowReadBackAreTheEstimates) {
  structpf::FirmEstimate e;
  e.estimate = FreeParams{0.25, 0.08, 1.0000000000000004e-06};
  e.stdError = FreeParams{0.02, 0.2, std::nan("")};
  const double nan = std::nan("");
  const double c = -0.6 * 0.08 * 0.2;
  e.covarianceU = {0.0064, c, nan, std::nextafter(c, 0.0), 0.04, nan, nan, nan, nan};
  e.interval = {structpf::Interval{0.2, 0.33, structpf::IntervalKind::kProfile},
                structpf::Interval{-0.31, 0.47, structpf::IntervalKind::kWald},
                structpf::Interval{1e-6, 0.03, structpf::IntervalKind::kProfile}};
  const structpf::CreditValues last{};
  const structpf::LastIntervalValues intervals{};
  std::unordered_map<std::string, std::string> cells;
  for (const structpf::ResultCell& cell : structpf::EstimateRow(nullptr, 100, &e, &last, &intervals, "")) {
    if (const double* x = std::get_if<double>(&cell.value)) {
      cells[cell.name] = structpf::FormatNumber(*x);
    } else if (const std::string* t = std::get_if<std::string>(&cell.value)) {
      cells[cell.name] = *t;
    }
  }
  structpf::RecordedEstimate recorded;
  recorded.sigma = e.estimate.sigma;
  recorded.mu = e.estimate.mu;
  recorded.delta = e.estimate.delta;
  recorded.ok = true;
  using structpf::NumberRange;
  structpf::ReadRecordedDraws(
      structpf::RecordedCells{[&](const std::string& name) -> const std::string& { return cells.at(name); },
                              [](const std::string& name) { return name; }},
      structpf::RecordedRanges{NumberRange::kPositive, NumberRange::kAny, NumberRange::kNotNegative,
                               NumberRange::kAny, NumberRange::kPositive},
      recorded);
  const std::vector<FreeParams> want = structpf::ParameterDraws(e, 200, 17);
  const std::vector<FreeParams> got =
      structpf::ParameterDraws(structpf::RecordedFirmEstimate(recorded), 200, 17);
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t d = 0; d < want.size(); ++d) {
    EXPECT_EQ(std::memcmp(&got[d], &want[d], sizeof(FreeParams)), 0) << d;
  }
}

class PooledStateIntervalsTest : public testing::Test {
 protected:
  const structpf::FirmSeries firm = structpf_test::SimulatedSeries(80, 31, 0.01);
  static constexpr int kM = 100, kSeed = 4;

  structpf::FilteredSeries Run(const FreeParams& theta, const std::vector<double>& x0 = {}) const {
    return structpf::FilterFirm(firm.View(), structpf::ToModelParams(theta, kR, kDt), kM, kSeed, x0,
                                structpf::FilterExtras{true, structpf::kMaturityHorizon});
  }
};

// Each run's cloud of ln V is the two-piece normal through its median and its
// 5 % and 95 % quantiles, so the pool of two equal runs has the 2.5 % and
// 97.5 % ends m - 1.96 / 1.645 (m - ln q05) and m + 1.96 / 1.645 (ln q95 - m),
// and pd's ends are Phi(-DD) at those, pd_rn's the same with r for mu. The
// runs start where FirmLikelihood's do, or from the initial cloud given.
TEST_F(PooledStateIntervalsTest, OfEqualRunsAreTheirTwoPieceNormalsEnds) {
  const FreeParams theta{0.25, 0.08, 0.01};
  std::vector<double> spread(kM);
  for (int i = 0; i < kM; ++i) {
    spread[static_cast<std::size_t>(i)] = std::log(firm.equity[0] + firm.debt[0]) + 0.05 * (i - kM / 2) / kM;
  }
  for (const std::vector<double>& x0 : {std::vector<double>{}, spread}) {
    SCOPED_TRACE(x0.empty() ? "from the first inversion" : "from a cloud given");
    const structpf::StateIntervals got = structpf::PooledStateIntervals(
        firm.View(), kR, kDt, kM, kSeed, {theta, theta}, structpf::kMaturityHorizon, 2, x0);
    const structpf::FilteredSeries run = Run(theta, x0);
    const double z = 1.959963984540054 / 1.6448536269514722;
    for (const std::size_t k : {std::size_t{0}, std::size_t{1}, std::size_t{40}, std::size_t{79}}) {
      const double m = std::log(run.credit[2][k]);
      const double lo = m - z * (m - std::log(run.credit[1][k]));
      const double hi = m + z * (std::log(run.credit[3][k]) - m);
      EXPECT_NEAR(got.assetValueLower[k], std::exp(lo), 1e-9 * std::exp(lo)) << k;
      EXPECT_NEAR(got.assetValueUpper[k], std::exp(hi), 1e-9 * std::exp(hi)) << k;
      const double T = firm.maturity[k];
      const auto dd = [&](double lnV, double drift) {
        return (lnV - std::log(firm.debt[k]) + (drift - theta.sigma * theta.sigma / 2) * T) / (theta.sigma * std::sqrt(T));
      };
      EXPECT_NEAR(got.ddLower[k], dd(lo, theta.mu), 1e-9) << k;
      EXPECT_NEAR(got.ddUpper[k], dd(hi, theta.mu), 1e-9) << k;
      EXPECT_NEAR(got.pdLower[k], Phi(-dd(hi, theta.mu)), 1e-9 * Phi(-dd(hi, theta.mu)) + 1e-300) << k;
      EXPECT_NEAR(got.pdUpper[k], Phi(-dd(lo, theta.mu)), 1e-9 * Phi(-dd(lo, theta.mu)) + 1e-300) << k;
      EXPECT_NEAR(got.pdRnLower[k], Phi(-dd(hi, kR)), 1e-9 * Phi(-dd(hi, kR)) + 1e-300) << k;
      EXPECT_NEAR(got.pdRnUpper[k], Phi(-dd(lo, kR)), 1e-9 * Phi(-dd(lo, kR)) + 1e-300) << k;
    }
  }
}

// The pool's ends lie between the ends each run's own two-piece normal has
// alone, and its interval is wider than either run's.
TEST_F(PooledStateIntervalsTest, OfTwoRunsLieBetweenTheirOwnEnds) {
  const FreeParams a{0.2, 0.0, 0.01}, b{0.35, 0.3, 0.02};
  const auto one = [&](const FreeParams& theta) {
    return structpf::PooledStateIntervals(firm.View(), kR, kDt, kM, kSeed, {theta}, structpf::kMaturityHorizon, 1);
  };
  const structpf::StateIntervals alone[2] = {one(a), one(b)};
  const structpf::StateIntervals both =
      structpf::PooledStateIntervals(firm.View(), kR, kDt, kM, kSeed, {a, b}, structpf::kMaturityHorizon, 2);
  for (const std::size_t k : {std::size_t{10}, std::size_t{79}}) {
    for (const auto member : {&structpf::StateIntervals::assetValueLower, &structpf::StateIntervals::assetValueUpper,
                              &structpf::StateIntervals::pdLower, &structpf::StateIntervals::pdUpper}) {
      const double x = (alone[0].*member)[k], y = (alone[1].*member)[k];
      EXPECT_GE((both.*member)[k], std::min(x, y)) << k;
      EXPECT_LE((both.*member)[k], std::max(x, y)) << k;
    }
    for (const structpf::StateIntervals& s : alone) {
      EXPECT_GT(both.pdUpper[k] - both.pdLower[k], s.pdUpper[k] - s.pdLower[k]) << k;
    }
  }
}

// Simulated firms of moderate leverage, estimated as a panel: the true V and
// the pd at the true V and parameters lie in the last observation's
// intervals for most of them, where the filter's band at the estimate holds
// the true V for about two firms in three. On these 30 short firms (250
// observations, 200 particles) V's interval held the truth 24 times and
// pd's 22 before delta's draws were widened; the bounds catch intervals
// that leave the parameters' uncertainty out.
TEST(LastIntervals, HoldTheTruthOfSimulatedFirms) {
  structpf::StudyDesign design{structpf_test::kFirmTruth, 100.0, 60.0, 1.0, 250, 30, 101};
  design.truth.delta = 0.01;
  std::vector<structpf::LastTruth> truth;
  const std::vector<structpf::FirmSeries> firms = structpf::SimulateStudyFirms(design, &truth);
  structpf::PanelSettings settings;
  settings.estimate = structpf::EstimateSettings{kR, kDt, 200, 5};
  settings.threads = 4;
  const std::vector<structpf::PanelFirmResult> results = structpf::EstimatePanel(firms, settings);
  const structpf::LastIntervalSummary s = structpf::SummariseLastIntervals(results, truth);
  EXPECT_EQ(s.withInterval, 30);
  EXPECT_GE(s.assetValueCovered, 24);
  EXPECT_GE(s.pdCovered, 20);
}

}  // namespace
