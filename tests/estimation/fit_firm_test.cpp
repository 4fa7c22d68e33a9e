// One firm from its data to its result: the start it resolves, the credit
// measures only when asked for, and the place a stopped filter's message
// names.

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "estimation/fit_firm.hpp"
#include "firms.hpp"
#include "support/bits.hpp"

namespace {

using structpf::FitFirm;
using structpf::FitOptions;
using structpf::FreeParams;
using structpf::StartOverride;

constexpr double kR = 0.03, kDt = 1.0 / 250.0;

TEST(FitFirm, StartsWhereResolveStartSaysAndGivesTheCreditOnlyWithAHorizon) {
  const structpf::FirmSeries firm = structpf_test::SimulatedSeries(40, 6);
  const structpf::EstimateSettings settings{kR, kDt, 40, 9};
  const StartOverride given{std::nullopt, 0.05, std::nullopt};
  std::optional<FreeParams> started;
  FitOptions options;
  options.onStart = [&](const FreeParams& start) { started = start; };
  options.horizon = 0.5;
  const structpf::FirmFit fit = FitFirm(firm.View(), settings, given, options);

  const FreeParams resolved = structpf::ResolveStart(firm.View(), kR, kDt, given);
  ASSERT_TRUE(started);
  EXPECT_EQ(started->sigma, resolved.sigma);
  EXPECT_EQ(started->mu, 0.05);
  EXPECT_EQ(fit.estimate.start.delta, resolved.delta);
  ASSERT_TRUE(fit.lastCredit);
  EXPECT_EQ(*fit.lastCredit,
            structpf::LastCreditAt(firm.View(), kR, kDt, 40, 9, fit.estimate.estimate, 0.5));

  EXPECT_FALSE(FitFirm(firm.View(), settings, given).lastCredit);
}

// A step and a rate per observation that repeat dt and r give the
// scalars' fit bit for bit: the start, the search, the standard errors and
// the last credit measures (the scalars, then not read, are NaN).
TEST(FitFirm, StepsAndRatesThatRepeatTheScalarsGiveTheirBits) {
  const structpf::FirmSeries firm = structpf_test::SimulatedSeries(40, 7);
  structpf::FirmSeries own = firm;
  own.dt.assign(own.equity.size(), kDt);
  own.r.assign(own.equity.size(), kR);
  FitOptions options;
  options.horizon = 0.5;
  const structpf::FirmFit scalar = FitFirm(firm.View(), structpf::EstimateSettings{kR, kDt, 40, 9}, {}, options);
  const double nan = std::nan("");
  const structpf::FirmFit arrays = FitFirm(own.View(), structpf::EstimateSettings{nan, nan, 40, 9}, {}, options);
  const auto bits = [](const structpf::FirmFit& f) {
    const structpf::FirmEstimate& e = f.estimate;
    std::vector<double> all{e.start.sigma,    e.start.mu,    e.start.delta,    e.estimate.sigma, e.estimate.mu,
                            e.estimate.delta, e.stdError.sigma, e.stdError.mu, e.stdError.delta, e.logLik};
    all.insert(all.end(), f.lastCredit->begin(), f.lastCredit->end());
    return structpf_test::Bits(all);
  };
  EXPECT_EQ(bits(arrays), bits(scalar));
  EXPECT_EQ(arrays.estimate.evaluations, scalar.estimate.evaluations);
}

// Every output of a fit is the same bits on any number of threads: the
// search, the standard errors, the intervals (this firm's three are profile
// intervals, whose six ends share the threads as they end), the draws that
// follow their ends and the last observation's intervals. A run given to
// another thread's generator, or a draw filtered at another point, would
// move them.
TEST(FitFirm, GivesEveryOutputTheSameBitsOnAnyNumberOfThreads) {
  const structpf::FirmSeries firm = structpf_test::SimulatedSeries(40, 28);
  FitOptions options;
  options.horizon = 0.5;
  const auto bits = [](const structpf::FirmFit& f) {
    const structpf::FirmEstimate& e = f.estimate;
    std::vector<double> all{e.start.sigma,    e.start.mu,    e.start.delta,    e.estimate.sigma, e.estimate.mu,
                            e.estimate.delta, e.stdError.sigma, e.stdError.mu, e.stdError.delta, e.logLik,
                            static_cast<double>(e.evaluations), static_cast<double>(e.hessianEvaluations),
                            static_cast<double>(e.profileEvaluations)};
    all.insert(all.end(), e.covarianceU.begin(), e.covarianceU.end());
    for (const structpf::Interval& i : e.interval) {
      all.insert(all.end(), {i.lower, i.upper, static_cast<double>(i.kind), static_cast<double>(i.lowerAtEdge),
                             static_cast<double>(i.upperAtEdge)});
    }
    all.insert(all.end(), f.lastCredit->begin(), f.lastCredit->end());
    all.insert(all.end(), f.lastIntervals.begin(), f.lastIntervals.end());
    return structpf_test::Bits(all);
  };
  const structpf::FirmFit one = FitFirm(firm.View(), structpf::EstimateSettings{kR, kDt, 40, 9, 1}, {}, options);
  ASSERT_EQ(one.estimate.interval[0].kind, structpf::IntervalKind::kProfile);
  ASSERT_TRUE(std::isfinite(one.lastIntervals[0]));
  for (const int threads : {3, 8}) {
    const structpf::FirmFit fit =
        FitFirm(firm.View(), structpf::EstimateSettings{kR, kDt, 40, 9, threads}, {}, options);
    EXPECT_EQ(bits(fit), bits(one)) << threads << " threads";
    EXPECT_EQ(fit.estimate.note, one.estimate.note) << threads << " threads";
  }
}

TEST(FitFirm, NamesThePlaceOfTheObservationWhereTheFilterStops) {
  // Its last equity value is 3e-10 of its debt, which no asset value the
  // filter proposes explains.
  structpf::FirmSeries firm = structpf_test::SimulatedSeries(40, 500);
  firm.equity.back() = 3e-10 * firm.debt.back();
  const structpf::EstimateSettings settings{kR, kDt, 50, 9};
  const StartOverride given{0.25, 0.08, 0.03};
  FitOptions options;
  options.place = [](int k) { return "line " + std::to_string(k + 2) + " of firms.csv"; };
  try {
    FitFirm(firm.View(), settings, given, options);
    FAIL() << "no FilterStopError";
  } catch (const structpf::FilterStopError& e) {
    EXPECT_EQ(e.observation, 39);
    EXPECT_EQ(std::string(e.what()),
              structpf::FilterStopMessage(firm.View(), 39, e.evaluations, "line 41 of firms.csv"));
  }
  try {
    FitFirm(firm.View(), settings, given);
    FAIL() << "no FilterStopError";
  } catch (const structpf::FilterStopError& e) {
    EXPECT_EQ(std::string(e.what()), structpf::FilterStopMessage(firm.View(), 39, e.evaluations, ""));
  }
}

TEST(ObservationPlace, NamesThePositionInALaterPartAndTheLineWhenKnown) {
  structpf::FirmSeries withLines = structpf_test::SimulatedSeries(10, 3);
  for (int k = 0; k < 10; ++k) {
    withLines.lines.push_back(k + 2);
  }
  const structpf::FirmSeries withoutLines = structpf_test::SimulatedSeries(10, 3);
  struct Case {
    const structpf::FirmSeries* firm;
    int k;
    int first;
    const char* source;
    const char* place;
  };
  for (const Case& c : {Case{&withLines, 3, 0, "a.csv", "line 5 of a.csv"},
                        Case{&withLines, 7, 4, "a.csv", "position 8 in the firm's series, line 9 of a.csv"},
                        Case{&withLines, 3, 0, "", "line 5"},
                        Case{&withoutLines, 7, 4, "a.csv", "position 8 in the firm's series"},
                        Case{&withoutLines, 3, 0, "a.csv", ""}}) {
    EXPECT_EQ(structpf::ObservationPlace(*c.firm, c.k, c.first, c.source), c.place);
  }
}

}  // namespace
