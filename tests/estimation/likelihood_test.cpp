// The likelihood of a parameter vector is RunFilter's logLik summed after the
// first observation, with every particle at the inversion of the first
// observation, and one seed for every evaluation: a deterministic function
// of the parameters.

#include <gtest/gtest.h>

#include <functional>

#include <cmath>
#include <cstdint>
#include <vector>

#include "estimation/likelihood.hpp"
#include "filter/run_filter.hpp"
#include "firms.hpp"
#include "model/call_value.hpp"
#include "model/console.hpp"
#include "model/errors.hpp"
#include "support/bits.hpp"
#include "support/capture_console.hpp"

namespace {

using structpf_test::Bits;

using structpf::FreeParams;
using structpf::ModelParams;

constexpr int kM = 200;
constexpr int kSeed = 11;

TEST(FirmLikelihood, IsRunFilterSummedInOrderAfterTheFirstObservationFromItsInversion) {
  const structpf::FirmSeries firm = structpf_test::SimulatedSeries(60, 3);
  const FreeParams theta{0.22, 0.05, 0.02};
  const ModelParams p{0.22, 0.03, 0.05, 1.0 / 250.0, 0.02};

  // The same run by hand.
  const std::vector<double> x0(kM, structpf::GetlnV_center(firm.equity[0], firm.debt[0], firm.maturity[0], p));
  std::vector<double> logLik(60), meanV(60);
  structpf::RunFilter(x0.data(), kM, p, kSeed, firm.equity.data(), firm.debt.data(), firm.maturity.data(), 60,
                      logLik.data(), meanV.data());
  double sum = 0.0;
  for (const double l : logLik) {
    sum += l;
  }
  double afterFirst = 0.0;
  for (std::size_t k = 1; k < logLik.size(); ++k) {
    afterFirst += logLik[k];
  }

  structpf::FirmLikelihood likelihood(firm.View(), 0.03, 1.0 / 250.0, kM, kSeed);
  EXPECT_EQ(Bits(likelihood(theta)), Bits(afterFirst));

  const structpf::FilteredSeries filtered = structpf::FilterFirm(firm.View(), p, kM, kSeed);
  for (std::size_t k = 0; k < logLik.size(); ++k) {
    ASSERT_EQ(Bits(filtered.logLik[k]), Bits(logLik[k])) << k;
    ASSERT_EQ(Bits(filtered.meanV[k]), Bits(meanV[k])) << k;
  }
  EXPECT_EQ(Bits(filtered.sumLogLik), Bits(sum));
  EXPECT_EQ(Bits(filtered.logLikGivenFirst), Bits(afterFirst));
}

TEST(FirmLikelihood, CommonRandomNumbersMakeItAFunctionOfTheParameters) {
  const structpf::FirmSeries firm = structpf_test::SimulatedSeries(80, 4);
  structpf::FirmLikelihood likelihood(firm.View(), 0.03, 1.0 / 250.0, kM, kSeed);
  const FreeParams a{0.25, 0.08, 0.03};
  const double first = likelihood(a);
  likelihood(FreeParams{0.3, -0.1, 0.01});
  // Another run on this thread's generator in between changes nothing.
  structpf::FilterFirm(firm.View(), ModelParams{0.2, 0.03, 0.0, 0.004, 0.05}, 50, 99);
  EXPECT_EQ(Bits(likelihood(a)), Bits(first));
  EXPECT_EQ(likelihood.evaluations(), 3);

  // Nearby parameters give nearby values: with fresh random numbers per
  // evaluation the difference would be of the order of the Monte Carlo
  // error (about 0.1 here), with common ones it is the slope times the move
  // plus the evaluation noise of about 1e-5.
  const double nearby = likelihood(FreeParams{0.25 * (1.0 + 1e-9), 0.08, 0.03});
  EXPECT_NEAR(nearby, first, 1e-4);
  EXPECT_TRUE(std::isfinite(first));
}

// LastCreditAt reads the likelihood's own run at theta: the same sum, and
// the last entries of that run's credit measures; FilterFirm with them keeps
// its first two outputs.
TEST(LastCreditAt, IsTheLikelihoodsRunAtTheParameters) {
  const structpf::FirmSeries firm = structpf_test::SimulatedSeries(40, 6);
  const FreeParams theta{0.22, 0.05, 0.02};
  const ModelParams p = structpf::ToModelParams(theta, 0.03, 1.0 / 250.0);
  const structpf::FilteredSeries plain = structpf::FilterFirm(firm.View(), p, kM, kSeed);
  const structpf::FilteredSeries full =
      structpf::FilterFirm(firm.View(), p, kM, kSeed, {}, structpf::FilterExtras{true, 0.5});
  EXPECT_TRUE(plain.credit.empty());
  ASSERT_EQ(full.credit.size(), static_cast<std::size_t>(structpf::kCreditMeasureCount));
  EXPECT_EQ(full.logLik, plain.logLik);
  EXPECT_EQ(full.meanV, plain.meanV);
  structpf::FirmLikelihood likelihood(firm.View(), 0.03, 1.0 / 250.0, kM, kSeed);
  EXPECT_EQ(Bits(likelihood(theta)), Bits(full.logLikGivenFirst));

  const structpf::CreditValues last = structpf::LastCreditAt(firm.View(), 0.03, 1.0 / 250.0, kM, kSeed, theta, 0.5);
  for (int m = 0; m < structpf::kCreditMeasureCount; ++m) {
    EXPECT_EQ(Bits(last[m]), Bits(full.credit[m].back())) << structpf::kCreditMeasures[m].name;
  }
  EXPECT_THROW(structpf::LastCreditAt(firm.View(), 0.03, 1.0 / 250.0, kM, kSeed, theta, -1.0), std::invalid_argument);
}

TEST(FirmLikelihood, AtPointsSideBySideGivesWhatEachCallInTurnGives) {
  const structpf::FirmSeries firm = structpf_test::SimulatedSeries(40, 6);
  std::vector<FreeParams> points;
  for (int p = 0; p < 7; ++p) {
    points.push_back(FreeParams{0.2 + 0.02 * p, 0.1 - 0.05 * p, 0.01 + 0.003 * p});
  }
  structpf::FirmLikelihood inTurn(firm.View(), 0.03, 1.0 / 250.0, kM, kSeed);
  std::vector<std::uint64_t> expected;
  for (const FreeParams& theta : points) {
    expected.push_back(Bits(inTurn(theta)));
  }
  // 1: one after the other; 3: a queue of 7 points on 3 threads; 16: 7 side
  // by side with 2 threads inside each run.
  for (const int threads : {1, 3, 16}) {
    structpf::FirmLikelihood likelihood(firm.View(), 0.03, 1.0 / 250.0, kM, kSeed, threads);
    const std::vector<double> values = likelihood.AtPoints(points);
    ASSERT_EQ(values.size(), points.size());
    for (std::size_t p = 0; p < points.size(); ++p) {
      EXPECT_EQ(Bits(values[p]), expected[p]) << threads << " threads, point " << p;
    }
    EXPECT_EQ(likelihood.evaluations(), 7);
    EXPECT_TRUE(likelihood.AtPoints({}).empty());

    // Made ahead, taken in part and out of order: only what is taken counts.
    structpf::FirmLikelihood ahead(firm.View(), 0.03, 1.0 / 250.0, kM, kSeed, threads);
    const std::vector<std::function<double()>> made = ahead.Ahead(points);
    ASSERT_EQ(made.size(), points.size());
    EXPECT_EQ(ahead.evaluations(), 0);
    EXPECT_EQ(Bits(made[5]()), expected[5]) << threads;
    EXPECT_EQ(Bits(made[2]()), expected[2]) << threads;
    EXPECT_EQ(ahead.evaluations(), 2);
  }
}

TEST(FirmLikelihood, AtPointsTellsOnlyTheFirstFailureAsACallInTurnWould) {
  // With r = -1000 the bracket of every inversion fails: in turn, the first
  // point prints its three values and throws, and no other point runs.
  const structpf::FirmSeries firm = structpf_test::SimulatedSeries(10, 7);
  const std::vector<FreeParams> points(5, FreeParams{0.25, 0.0, 0.03});
  structpf_test::CaptureConsole console;
  const structpf::ScopedConsole installed(console);
  structpf::FirmLikelihood likelihood(firm.View(), -1000.0, 1.0 / 250.0, kM, kSeed, 4);
  EXPECT_THROW(likelihood.AtPoints(points), structpf::BracketError);
  EXPECT_EQ(console.prints.size(), 3u);
}

TEST(FilterFirm, TakesAGivenCloudOfTheRightSizeOnly) {
  const structpf::FirmSeries firm = structpf_test::SimulatedSeries(10, 5);
  const ModelParams p{0.25, 0.03, 0.08, 0.004, 0.03};
  std::vector<double> x0(kM);
  for (int i = 0; i < kM; ++i) {
    x0[i] = std::log(100.0) + 0.001 * (i - kM / 2);
  }
  std::vector<double> logLik(10), meanV(10);
  structpf::RunFilter(x0.data(), kM, p, kSeed, firm.equity.data(), firm.debt.data(), firm.maturity.data(), 10,
                      logLik.data(), meanV.data());
  const structpf::FilteredSeries filtered = structpf::FilterFirm(firm.View(), p, kM, kSeed, x0);
  EXPECT_EQ(filtered.logLik, logLik);
  EXPECT_EQ(filtered.meanV, meanV);
  x0.pop_back();
  EXPECT_THROW(structpf::FilterFirm(firm.View(), p, kM, kSeed, x0), std::invalid_argument);
  EXPECT_THROW(structpf::FilterFirm(firm.View(), p, 2, kSeed), std::invalid_argument);
}

TEST(RelativeTrackingError, IsTheRootMeanSquareOfTheRelativeErrors) {
  // Relative errors 0.02, -0.01, 0 and 0.01: sqrt((4 + 1 + 0 + 1) / 4) %.
  EXPECT_NEAR(structpf::RelativeTrackingError({102.0, 49.5, 80.0, 20.2}, {100.0, 50.0, 80.0, 20.0}),
              std::sqrt(1.5) * 0.01, 1e-15);
  EXPECT_THROW(structpf::RelativeTrackingError({1.0}, {1.0, 2.0}), std::invalid_argument);
}

}  // namespace
