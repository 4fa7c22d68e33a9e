// Start values, the optimiser's result and its failure paths. Recovery of the
// true parameters is checked end to end through the program (tests/cli).

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <string>

#include "estimation/estimate.hpp"
#include "estimation/profile.hpp"
#include "firms.hpp"
#include "model/console.hpp"
#include "model/errors.hpp"
#include "nelder_mead_check.hpp"
#include "support/bits.hpp"
#include "support/capture_console.hpp"

namespace {

using structpf_test::Bits;

using structpf::FreeParams;
using structpf::StartOverride;

constexpr double kR = 0.03;
constexpr double kDt = 1.0 / 250.0;

TEST(DefaultStart, LandsNearTheTruthFromTheDataAlone) {
  // Over 20 simulated firms like this one the start values stayed within 25 %
  // of the truth for sigma and 22 % for delta; this one is fixed by its seed.
  const structpf::FirmSeries firm = structpf_test::SimulatedSeries(500, 21);
  const FreeParams start = structpf::DefaultStart(firm.View(), kR, kDt);
  EXPECT_NEAR(start.sigma, 0.25, 0.3 * 0.25);
  EXPECT_NEAR(start.delta, 0.03, 0.3 * 0.03);
  // mu is known from two years of data only to about sigma / sqrt(2).
  EXPECT_NEAR(start.mu, 0.08, 0.5);
  EXPECT_THROW(structpf::DefaultStart(structpf_test::SimulatedSeries(2, 21).View(), kR, kDt), std::invalid_argument);
}

TEST(ResolveStart, TakesWhatIsGivenAndComputesTheRest) {
  const structpf::FirmSeries firm = structpf_test::SimulatedSeries(100, 22);
  const FreeParams computed = structpf::DefaultStart(firm.View(), kR, kDt);
  const FreeParams mixed = structpf::ResolveStart(firm.View(), kR, kDt, StartOverride{0.4, std::nullopt, 0.05});
  EXPECT_EQ(mixed.sigma, 0.4);
  EXPECT_EQ(mixed.mu, computed.mu);
  EXPECT_EQ(mixed.delta, 0.05);
  EXPECT_EQ(structpf::CheckStart(StartOverride{0.0, std::nullopt, std::nullopt}),
            "sigma = 0 is outside the search box; expected a value from 1e-04 to 10");
  EXPECT_EQ(structpf::CheckStart(StartOverride{std::nullopt, std::nullopt, 2.0}),
            "delta = 2 is outside the search box; expected a value from 1e-06 to 1");
  EXPECT_THROW(structpf::ResolveStart(firm.View(), kR, kDt, StartOverride{std::nullopt, 11.0, std::nullopt}),
               std::invalid_argument);
}

TEST(EstimateFirm, EndsAtALocalMaximumWithFiniteStandardErrors) {
  const structpf::FirmSeries firm = structpf_test::SimulatedSeries(200, 23);
  const structpf::EstimateSettings settings{kR, kDt, 100, 5};
  const FreeParams start = structpf::DefaultStart(firm.View(), kR, kDt);
  int observed = 0;
  const structpf::FirmEstimate e =
      structpf::EstimateFirm(firm.View(), settings, start, [&](int evaluation, double) { observed = evaluation; });
  EXPECT_EQ(observed, e.evaluations);
  EXPECT_GT(e.evaluations, 10);
  EXPECT_LT(e.evaluations, 2000);
  // A pilot pass of 6, then 18 for the Hessian of 3 coordinates; once more
  // where a polish moved the estimate.
  EXPECT_TRUE(e.hessianEvaluations == 24 || e.hessianEvaluations == 48) << e.hessianEvaluations;
  EXPECT_TRUE(e.note.empty()) << e.note;

  structpf::FirmLikelihood likelihood(firm.View(), kR, kDt, 100, 5);
  ASSERT_EQ(likelihood(e.estimate), e.logLik);
  // A third of a standard error away along each axis, the log-likelihood is
  // lower by about (1/3)^2 / 2 = 0.06 or more (more where the parameters are
  // correlated): far above the optimiser's tolerance of 1e-4.
  const FreeParams x = e.estimate;
  const FreeParams s = e.stdError;
  for (const double side : {-1.0, 1.0}) {
    const double k = side / 3.0;
    EXPECT_LT(likelihood(FreeParams{x.sigma + k * s.sigma, x.mu, x.delta}), e.logLik - 0.03);
    EXPECT_LT(likelihood(FreeParams{x.sigma, x.mu + k * s.mu, x.delta}), e.logLik - 0.03);
    EXPECT_LT(likelihood(FreeParams{x.sigma, x.mu, x.delta + k * s.delta}), e.logLik - 0.03);
  }
}

TEST(StandardErrors, PredictHowFarShortOfTheMaximumAPointIs) {
  // Half a standard error off the estimate in sigma, and a whole one in mu:
  // the quadratic of the standard errors' points must foresee the climb
  // back to the estimate, f(estimate) - f(point), of 0.1 to 0.5 here.
  const structpf::FirmSeries firm = structpf_test::SimulatedSeries(200, 23);
  const structpf::EstimateSettings settings{kR, kDt, 100, 5};
  const structpf::FirmEstimate e =
      structpf::EstimateFirm(firm.View(), settings, structpf::DefaultStart(firm.View(), kR, kDt));
  ASSERT_TRUE(std::isfinite(e.stdError.sigma) && std::isfinite(e.stdError.mu)) << e.note;
  structpf::FirmLikelihood likelihood(firm.View(), kR, kDt, 100, 5);
  const FreeParams& x = e.estimate;
  for (const FreeParams& off : {FreeParams{x.sigma + 0.5 * e.stdError.sigma, x.mu, x.delta},
                                FreeParams{x.sigma, x.mu - e.stdError.mu, x.delta}}) {
    const double value = likelihood(off);
    std::string note;
    const structpf::StandardErrorFit fit = structpf::StandardErrors(likelihood, off, value, {}, note);
    const double climb = e.logLik - value;
    EXPECT_GT(climb, 0.05);
    EXPECT_NEAR(fit.shortfall, climb, 0.2 * climb) << note;
  }
  // At the estimate itself, nothing to speak of.
  std::string note;
  EXPECT_LT(structpf::StandardErrors(likelihood, x, e.logLik, {}, note).shortfall, 0.01);
  // Steps from known standard errors in place of the pilot pass (18 runs,
  // not 24) give the same standard errors within a few per cent: the
  // curvature hardly depends on the step inside the quadratic region.
  const int before = likelihood.evaluations();
  const std::array<double, 3> scale{e.stdError.sigma / x.sigma, e.stdError.mu, e.stdError.delta / x.delta};
  const FreeParams known = structpf::StandardErrors(likelihood, x, e.logLik, {}, note, scale).stdError;
  EXPECT_EQ(likelihood.evaluations() - before, 18);
  EXPECT_NEAR(known.sigma, e.stdError.sigma, 0.05 * e.stdError.sigma);
  EXPECT_NEAR(known.mu, e.stdError.mu, 0.05 * e.stdError.mu);
  EXPECT_NEAR(known.delta, e.stdError.delta, 0.05 * e.stdError.delta);
}

TEST(EstimateFirm, IsTheSameBitsOnAnyNumberOfThreads) {
  // On 3 threads the pilot's 6 points run 3 at a time and the Hessian's 18
  // likewise; on 8, 6 and 8 at a time with one thread inside each run; every
  // search run on all of them. A point that ran on another thread, or a sum
  // formed in another order, would move the standard errors' last bits.
  const structpf::FirmSeries firm = structpf_test::SimulatedSeries(40, 28);
  const FreeParams start = structpf::DefaultStart(firm.View(), kR, kDt);
  const structpf::FirmEstimate one = structpf::EstimateFirm(firm.View(), structpf::EstimateSettings{kR, kDt, 40, 9, 1}, start);
  const auto same = [](const FreeParams& a, const FreeParams& b) {
    return Bits(a.sigma) == Bits(b.sigma) && Bits(a.mu) == Bits(b.mu) && Bits(a.delta) == Bits(b.delta);
  };
  ASSERT_TRUE(std::isfinite(one.stdError.sigma) && std::isfinite(one.stdError.mu)) << one.note;
  for (const int threads : {3, 8}) {
    const structpf::FirmEstimate e =
        structpf::EstimateFirm(firm.View(), structpf::EstimateSettings{kR, kDt, 40, 9, threads}, start);
    EXPECT_TRUE(same(e.start, one.start)) << threads;
    EXPECT_TRUE(same(e.estimate, one.estimate)) << threads;
    EXPECT_TRUE(same(e.stdError, one.stdError)) << threads;
    EXPECT_EQ(Bits(e.logLik), Bits(one.logLik)) << threads;
    EXPECT_EQ(e.evaluations, one.evaluations) << threads;
    EXPECT_EQ(e.hessianEvaluations, one.hessianEvaluations) << threads;
    EXPECT_EQ(e.profileEvaluations, one.profileEvaluations) << threads;
    for (std::size_t i = 0; i < 3; ++i) {
      EXPECT_EQ(e.interval[i].kind, one.interval[i].kind) << threads;
      EXPECT_EQ(Bits(e.interval[i].lower), Bits(one.interval[i].lower)) << threads << " " << i;
      EXPECT_EQ(Bits(e.interval[i].upper), Bits(one.interval[i].upper)) << threads << " " << i;
    }
    EXPECT_EQ(e.note, one.note) << threads;
  }
}

// A firm halted now and then and priced at a rate that moves: with its
// steps and rates, the start and the estimate hold sigma near the truth;
// taken a step a row at one rate, the returns across the halts inflate the
// start's sigma by 4.6 standard errors of the estimate (0.306 against 0.25,
// and its estimate then 0.307).
TEST(EstimateFirm, TakesTheStepsAndRatesOfEachObservation) {
  const structpf::FirmSeries firm = structpf_test::HaltedSeries(350, 41, 0.005);
  const double sigma = structpf_test::kFirmTruth.sigma;
  const structpf::EstimateSettings settings{kR, kDt, 50, 5};
  const FreeParams start = structpf::DefaultStart(firm.View(), kR, kDt);
  EXPECT_NEAR(start.sigma, sigma, 0.05 * sigma);
  const structpf::FirmEstimate e = structpf::EstimateFirm(firm.View(), settings, start);
  ASSERT_TRUE(std::isfinite(e.stdError.sigma)) << e.note;
  EXPECT_LT(std::fabs(e.estimate.sigma - sigma), 2 * e.stdError.sigma) << e.estimate.sigma;

  structpf::FirmSeries rows = firm;
  rows.dt.clear();
  rows.r.clear();
  EXPECT_GT(structpf::DefaultStart(rows.View(), kR, kDt).sigma - sigma, 4 * e.stdError.sigma);
}

// A Wald interval is kept only where it is, to a fraction of a standard
// error, the profile interval, found again here by ProfileInterval on a
// likelihood of its own; elsewhere the estimate's interval is that profile
// interval. The firm (0.2 % noise) has near-quadratic log-likelihoods in
// sigma and mu, while in ln delta it falls far faster above the estimate
// than below.
TEST(EstimateFirm, KeepsAWaldIntervalOnlyWhereItIsTheProfileOne) {
  const structpf::FirmSeries firm = structpf_test::SimulatedSeries(300, 23, 0.002);
  const structpf::EstimateSettings settings{kR, kDt, 200, 5, 4};
  const structpf::FirmEstimate e =
      structpf::EstimateFirm(firm.View(), settings, structpf::DefaultStart(firm.View(), kR, kDt));
  ASSERT_TRUE(std::isfinite(e.stdError.sigma) && std::isfinite(e.stdError.mu) && std::isfinite(e.stdError.delta))
      << e.note;
  EXPECT_EQ(e.interval[0].kind, structpf::IntervalKind::kWald);
  EXPECT_EQ(e.interval[1].kind, structpf::IntervalKind::kWald);
  EXPECT_EQ(e.interval[2].kind, structpf::IntervalKind::kProfile);
  structpf::FirmLikelihood likelihood(firm.View(), kR, kDt, 200, 5);
  const structpf::LogLikelihood f = [&](const FreeParams& theta) { return likelihood(theta); };
  // The profile's steps of the estimate's: a standard error in each of the
  // optimiser's coordinates (ln sigma, mu, ln delta).
  const std::array<double, 3> scale{e.stdError.sigma / e.estimate.sigma, e.stdError.mu,
                                    e.stdError.delta / e.estimate.delta};
  for (int i = 0; i < 3; ++i) {
    const structpf::Interval& got = e.interval[static_cast<std::size_t>(i)];
    const structpf::Interval profile = structpf::ProfileInterval(f, e.estimate, e.logLik, i, scale).interval;
    if (got.kind == structpf::IntervalKind::kProfile) {
      EXPECT_EQ(Bits(got.lower), Bits(profile.lower)) << i;
      EXPECT_EQ(Bits(got.upper), Bits(profile.upper)) << i;
      EXPECT_EQ(got.lowerAtEdge, profile.lowerAtEdge) << i;
      continue;
    }
    const auto u = [i](double x) { return i == 1 ? x : std::log(x); };
    const double se = (u(got.upper) - u(got.lower)) / (2.0 * structpf::kNormal975);
    EXPECT_NEAR(u(got.lower), u(profile.lower), 0.25 * se) << i;
    EXPECT_NEAR(u(got.upper), u(profile.upper), 0.25 * se) << i;
  }
}

TEST(EstimateFirm, EndsWhereNelderMeadFromItGainsNoMore) {
  // Short firms on which Subplex alone stopped 0.09, 2e-3 and 2.4e-3 below
  // what NLopt's Nelder-Mead, started from its result, then reached: its
  // cycles gained too little along a ridge. An estimate must be a maximum
  // to well within the likelihood's roughness, which at 100 particles and
  // 100 observations reaches a few 1e-4.
  const structpf::EstimateSettings settings{kR, kDt, 100, 5};
  for (const std::uint32_t seed : {6u, 27u, 33u}) {
    const structpf::FirmSeries firm = structpf_test::SimulatedSeries(100, seed);
    const structpf::FirmEstimate e =
        structpf::EstimateFirm(firm.View(), settings, structpf::DefaultStart(firm.View(), kR, kDt));
    const structpf_test::Polish polish =
        structpf_test::NelderMeadPolish(firm.View(), kR, kDt, settings.particles, settings.seed, e.estimate);
    EXPECT_LT(polish.logLik - e.logLik, 1e-3) << "seed " << seed;
  }
}

TEST(EstimateFirm, PassesAFailedInversionOnAsItIs) {
  // With r = -1000, exp(-r T) overflows and the call value at the top of the
  // bracket is not a number: the first inversion fails.
  const structpf::FirmSeries firm = structpf_test::SimulatedSeries(20, 24);
  structpf_test::CaptureConsole console;
  const structpf::ScopedConsole installed(console);
  EXPECT_THROW(structpf::EstimateFirm(firm.View(), structpf::EstimateSettings{-1000.0, kDt, 50, 5},
                                      FreeParams{0.25, 0.0, 0.03}),
               structpf::BracketError);
  EXPECT_EQ(console.prints.size(), 3u);
}

TEST(EstimateFirm, RefusesUnusableSettings) {
  const structpf::FirmSeries firm = structpf_test::SimulatedSeries(20, 25);
  const FreeParams start{0.25, 0.0, 0.03};
  EXPECT_THROW(structpf::EstimateFirm(firm.View(), {kR, kDt, 2, 5}, start), std::invalid_argument);
  EXPECT_THROW(structpf::EstimateFirm(firm.View(), {kR, 0.0, 50, 5}, start), std::invalid_argument);
  EXPECT_THROW(structpf::EstimateFirm(firm.View(), {kR, kDt, 50, 5}, FreeParams{0.25, 0.0, 0.0}),
               std::invalid_argument);
  // A step or a rate of the firm's own that is not one, named by its
  // observation; the scalars they replace are not read.
  struct Terms {
    double dt;
    double r;
    const char* message;
  };
  const Terms bad[] = {
      {0.0, kR, "the step of observation 7 must be a positive finite number, got 0"},
      {-kDt, kR, "the step of observation 7 must be a positive finite number, got -0.004"},
      {HUGE_VAL, kR, "the step of observation 7 must be a positive finite number, got inf"},
      {kDt, std::nan(""), "the rate of observation 7 must be a finite number, got nan"},
  };
  for (const Terms& t : bad) {
    structpf::FirmSeries own = firm;
    own.dt.assign(own.equity.size(), kDt);
    own.r.assign(own.equity.size(), kR);
    own.dt[6] = t.dt;
    own.r[6] = t.r;
    for (const bool start : {false, true}) {
      try {
        if (start) {
          structpf::DefaultStart(own.View(), std::nan(""), std::nan(""));
        } else {
          structpf::EstimateFirm(own.View(), {std::nan(""), std::nan(""), 50, 5}, FreeParams{0.25, 0.0, 0.03});
        }
        ADD_FAILURE() << t.message;
      } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), t.message);
      }
    }
  }
}

}  // namespace
