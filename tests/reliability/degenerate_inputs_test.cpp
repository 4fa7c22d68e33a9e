// Degenerate model inputs, one table row each, every call through the
// gateway and our host: the outcome that the model's arithmetic implies (IEEE
// values, the early stop, a failed bracket, the pass-limit warning), no
// crash, and every call over in bounded time.
//
// The expectations are worked out by hand, not read off a run:
// * sigma = 0 or dt = 0 makes the transition's standard deviation 0, so every
//   weight is 0 * inf or 0/0: a not-a-number sum, an early stop at once.
// * delta = 0 puts every proposal on the inversion at E itself; with equal
//   support points the resampled cloud is that one value.
// * A debt value of 0 makes ln K = -inf, d1 = +inf: the call is worth V, and
//   the inversion returns ln(E exp(x)) at each noise level x.
// * A maturity of 0 makes h = 0, d1 = +-inf: the call is worth max(V - K, 0),
//   and the inversion returns ln(K + E exp(x)).
// * A negative debt value or maturity, an equity value below -K exp(-rT), or
//   one that is not a number makes value(upper) not a number: the bracket
//   fails at the first grid point.
// * An equity value of 0 gives lower = -inf, a first midpoint of -inf worth
//   exactly 0: the grid is -inf, every weight (0/0)/0.
// * An equity value in (-K exp(-rT), 0) makes lower not a number: the grid is
//   not a number, and so is the weight sum.
// * An equity value of +inf keeps lower = upper = +inf: all 1000 passes run at
//   each of the G grid points, one warning each; the proposals are +inf, and
//   their weights 0 * (...) / inf = 0 end the run with ln 0 = -inf.
// * Initial particles that are not a number make their weights not a number;
//   infinite ones have density exp(-inf) = 0, so weight 0: all of them
//   infinite stops the run with -inf, one of them costs only its own weight.

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "filter/run_filter.hpp"
#include "host_call.hpp"
#include "identifiers.hpp"
#include "model/params.hpp"
#include "support/bits.hpp"

namespace {

using structpf::ModelParams;
using structpf_test::CallOutcome;
using Inputs = structpf_test::FilterInputs;

using structpf_test::SameBits;

constexpr double kInf = std::numeric_limits<double>::infinity();
const double kNaN = std::numeric_limits<double>::quiet_NaN();
const char kMaxIter[] = "MAXITER reached in GetlnV_center";
const char kBracket[] = "bracketing is not done in GetlnV_center";

struct Outcome : CallOutcome {
  double seconds = 0;
};

Outcome Call(const Inputs& in) {
  Outcome out;
  const auto start = std::chrono::steady_clock::now();
  static_cast<CallOutcome&>(out) = structpf_test::CallFilter(in);
  out.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return out;
}

// A well-posed firm: E = 25, K = 80, T = 1 at every observation, so the
// implied asset value is about 100.44, and a cloud of 64 particles spread
// evenly over ln 100 +- 0.05.
constexpr int kM = 64;
constexpr int kObs = 5;
constexpr double kDelta = 0.05;
constexpr int kGrid = 21;  // max(21, 64 / 20)

Inputs Base() {
  Inputs in;
  in.p = ModelParams{0.2, 0.05, 0.05, 0.25, kDelta};
  for (int i = 0; i < kM; ++i) {
    in.x0.push_back(std::log(100.0) + 0.1 * (i / double(kM - 1) - 0.5));
  }
  in.R = kM;
  in.seed = 20240611;
  in.equity.assign(kObs, 25.0);
  in.debt.assign(kObs, 80.0);
  in.maturity.assign(kObs, 1.0);
  return in;
}

// The observation at which the series rows put their odd value.
constexpr int kOdd = 2;

// The first noise level of the grid, -W/2 = -5 delta: the equity value that
// the first inversion of an observation sees is E exp(-5 delta).
double FirstLevel(double E) { return E * std::exp(-5 * kDelta); }

std::string Fixed(double x) {
  char line[64];
  std::snprintf(line, sizeof line, "%f \n", x);
  return line;
}

enum class Kind { Completes, EarlyStop, Bracket };

struct Row {
  const char* name;
  std::function<void(Inputs&)> change;
  Kind kind;
  int stopAt = 0;              // EarlyStop: first stopped observation
  bool stopNaN = true;         // EarlyStop: ln(B/M) not a number, else -inf
  double equityShown = 0;      // Bracket: the equity value of the failed inversion
  int warnings = 0;            // the exact count of pass-limit warnings; -1: at most kGrid per observation
  double meanV = 0;            // Completes: when > 0, every meanV entry to within 1e-9
  double lowV = 0, highV = 0;  // Completes: when highV > 0, meanV[kOdd] lies in [lowV, highV]
};

std::vector<Row> Rows() {
  const double inverse25 = std::exp(4.6095809536);    // GetlnV_center(25, 80, 1, sigma 0.2, r 0.05)
  const double inverseTiny = std::exp(3.3581974896);  // the same at E = 1e-6
  const double inverseHuge = std::exp(23.591723026);  // E = 1e10, K = 8e9
  const double lo = std::exp(-5 * kDelta), hi = std::exp(5 * kDelta);
  return {
      {"well posed", [](Inputs&) {}, Kind::Completes},

      // Parameters at zero.
      {"sigma = 0", [](Inputs& in) { in.p.sigma = 0; }, Kind::EarlyStop, 0, true},
      {"dt = 0", [](Inputs& in) { in.p.dt = 0; }, Kind::EarlyStop, 0, true},
      {"delta = 0", [](Inputs& in) { in.p.delta = 0; }, Kind::Completes, 0, true, 0, 0, inverse25},

      // Debt and maturity at one observation.
      {"debt 0", [](Inputs& in) { in.debt[kOdd] = 0; }, Kind::Completes, 0, true, 0, 0, 0, 25 * lo, 25 * hi},
      {"debt -80", [](Inputs& in) { in.debt[kOdd] = -80; }, Kind::Bracket, 0, true, FirstLevel(25)},
      {"maturity 0", [](Inputs& in) { in.maturity[kOdd] = 0; }, Kind::Completes, 0, true, 0, 0, 0, 80 + 25 * lo,
       80 + 25 * hi},
      {"maturity -1", [](Inputs& in) { in.maturity[kOdd] = -1; }, Kind::Bracket, 0, true, FirstLevel(25)},

      // Equity at one observation.
      {"equity 0", [](Inputs& in) { in.equity[kOdd] = 0; }, Kind::EarlyStop, kOdd, true},
      {"equity -5", [](Inputs& in) { in.equity[kOdd] = -5; }, Kind::EarlyStop, kOdd, true},
      {"equity -100", [](Inputs& in) { in.equity[kOdd] = -100; }, Kind::Bracket, 0, true, FirstLevel(-100)},
      {"equity +inf", [](Inputs& in) { in.equity[kOdd] = kInf; }, Kind::EarlyStop, kOdd, false, 0, kGrid},
      {"equity -inf", [](Inputs& in) { in.equity[kOdd] = -kInf; }, Kind::Bracket, 0, true, -kInf},
      {"equity NaN", [](Inputs& in) { in.equity[kOdd] = kNaN; }, Kind::Bracket, 0, true, kNaN},

      // Tiny and huge equity over the whole series, with a cloud around the
      // implied asset value. With delta = 0 every proposal is the inversion
      // at E itself; at 1e10 the tolerance 1e-7 lies below the spacing of
      // the call values, so each inversion uses all its passes.
      {"equity 1e-6, delta = 0",
       [](Inputs& in) {
         in.p.delta = 0;
         in.equity.assign(kObs, 1e-6);
         for (double& x : in.x0) x += 3.3581974896 - std::log(100.0);
       },
       Kind::Completes, 0, true, 0, 0, inverseTiny},
      {"equity 1e-6",
       [](Inputs& in) {
         in.equity.assign(kObs, 1e-6);
         for (double& x : in.x0) x += 3.3581974896 - std::log(100.0);
       },
       Kind::Completes},
      {"equity 1e10, debt 8e9, delta = 0",
       [](Inputs& in) {
         in.p.delta = 0;
         in.equity.assign(kObs, 1e10);
         in.debt.assign(kObs, 8e9);
         for (double& x : in.x0) x += 23.591723026 - std::log(100.0);
       },
       Kind::Completes, 0, true, 0, kGrid * kObs, inverseHuge},
      {"equity 1e10",
       [](Inputs& in) {
         in.equity.assign(kObs, 1e10);
         for (double& x : in.x0) x += std::log(1e10) - std::log(100.0);
       },
       Kind::Completes, 0, true, 0, -1},

      // The initial cloud.
      {"particles all equal", [](Inputs& in) { in.x0.assign(kM, std::log(100.0)); }, Kind::Completes},
      {"particles all NaN", [](Inputs& in) { in.x0.assign(kM, kNaN); }, Kind::EarlyStop, 0, true},
      {"one particle NaN", [](Inputs& in) { in.x0[17] = kNaN; }, Kind::EarlyStop, 0, true},
      {"particles all +inf", [](Inputs& in) { in.x0.assign(kM, kInf); }, Kind::EarlyStop, 0, false},
      {"particles all -inf", [](Inputs& in) { in.x0.assign(kM, -kInf); }, Kind::EarlyStop, 0, false},
      {"one particle +inf", [](Inputs& in) { in.x0[5] = kInf; }, Kind::Completes},
      {"one particle -inf", [](Inputs& in) { in.x0[40] = -kInf; }, Kind::Completes},
  };
}

void ExpectWarnings(const Row& row, const Outcome& got) {
  for (const std::string& w : got.warnings) {
    EXPECT_EQ(w, kMaxIter);
  }
  if (row.warnings >= 0) {
    EXPECT_EQ(static_cast<int>(got.warnings.size()), row.warnings);
  } else {
    EXPECT_LE(static_cast<int>(got.warnings.size()), kGrid * kObs);
  }
}

void ExpectCompletes(const Row& row, const Outcome& got) {
  ASSERT_FALSE(got.failed) << got.error;
  EXPECT_TRUE(got.printed.empty());
  ASSERT_EQ(got.logLik.size(), size_t{kObs});
  ASSERT_EQ(got.meanV.size(), size_t{kObs});
  for (int k = 0; k < kObs; ++k) {
    EXPECT_TRUE(std::isfinite(got.logLik[k])) << "k = " << k << ": " << got.logLik[k];
    EXPECT_TRUE(std::isfinite(got.meanV[k]) && got.meanV[k] > 0) << "k = " << k << ": " << got.meanV[k];
    if (row.meanV > 0) {
      EXPECT_NEAR(got.meanV[k] / row.meanV, 1.0, 1e-9) << "k = " << k;
    }
  }
  // The resampled cloud lies within the span of the proposals, which lie
  // within that of the grid; the slack covers the inversion's tolerance.
  if (row.highV > 0) {
    EXPECT_GE(got.meanV[kOdd], row.lowV * (1 - 1e-6));
    EXPECT_LE(got.meanV[kOdd], row.highV * (1 + 1e-6));
  }
}

void ExpectEarlyStop(const Row& row, const Outcome& got) {
  ASSERT_FALSE(got.failed) << got.error;
  EXPECT_TRUE(got.printed.empty());
  ASSERT_EQ(got.logLik.size(), size_t{kObs});
  ASSERT_EQ(got.meanV.size(), size_t{kObs});
  for (int k = 0; k < row.stopAt; ++k) {
    EXPECT_TRUE(std::isfinite(got.logLik[k])) << "k = " << k;
    EXPECT_TRUE(std::isfinite(got.meanV[k])) << "k = " << k;
  }
  for (int k = row.stopAt; k < kObs; ++k) {
    if (row.stopNaN) {
      EXPECT_TRUE(std::isnan(got.logLik[k])) << "k = " << k << ": " << got.logLik[k];
    } else {
      EXPECT_EQ(got.logLik[k], -kInf) << "k = " << k;
    }
    EXPECT_EQ(got.meanV[k], structpf::kStoppedMeanV) << "k = " << k;
  }
}

// "%f" shows a not-a-number as nan or -nan, after its sign bit.
bool IsNaNLine(const std::string& line) { return line == "nan \n" || line == "-nan \n"; }

void ExpectBracket(const Row& row, const Outcome& got) {
  // The error exit with the message the run has always ended with; the
  // host discards the outputs.
  EXPECT_TRUE(got.failed);
  EXPECT_EQ(got.errorId, structpf::gateway::Id(structpf::gateway::Reason::kBracket));
  EXPECT_EQ(got.error, kBracket);
  EXPECT_TRUE(got.logLik.empty() && got.meanV.empty());
  // value(upper), E and value(lower) of the first grid point, and nothing
  // else: the run ends at the first failed inversion.
  ASSERT_EQ(got.printed.size(), 3u);
  EXPECT_TRUE(IsNaNLine(got.printed[0])) << got.printed[0];
  if (std::isnan(row.equityShown)) {
    EXPECT_TRUE(IsNaNLine(got.printed[1])) << got.printed[1];
  } else {
    EXPECT_EQ(got.printed[1], Fixed(row.equityShown));
  }
  EXPECT_TRUE(IsNaNLine(got.printed[2])) << got.printed[2];
}

// Generous even for the sanitizer build: the slowest row makes G x 1000
// inversion passes per observation, a few million operations.
constexpr double kBoundSeconds = 10.0;

TEST(DegenerateInputs, EachRowEndsAsTheModelImplies) {
  double slowest = 0;
  const char* slowestName = "";
  for (const Row& row : Rows()) {
    SCOPED_TRACE(row.name);
    Inputs in = Base();
    row.change(in);
    const Outcome got = Call(in);
    EXPECT_EQ(got.misuse, "");
    switch (row.kind) {
      case Kind::Completes:
        ExpectCompletes(row, got);
        break;
      case Kind::EarlyStop:
        ExpectEarlyStop(row, got);
        break;
      case Kind::Bracket:
        ExpectBracket(row, got);
        break;
    }
    ExpectWarnings(row, got);
    EXPECT_LT(got.seconds, kBoundSeconds);
    if (got.seconds > slowest) {
      slowest = got.seconds;
      slowestName = row.name;
    }
    std::printf("%-34s %-8s warnings %3zu  %.6f s\n", row.name, got.failed ? "error" : "returned",
                got.warnings.size(), got.seconds);
  }
  std::printf("slowest row: %s, %.6f s\n", slowestName, slowest);
}

// Every row again with the third output: the same outcome, the first two
// outputs the same bits, and the credit measures NaN from an early stop on.
TEST(DegenerateInputs, CreditMeasuresLeaveTheFirstTwoOutputsAlone) {
  for (const Row& row : Rows()) {
    SCOPED_TRACE(row.name);
    Inputs in = Base();
    row.change(in);
    const CallOutcome two = structpf_test::CallFilter(in, 2);
    const CallOutcome three = structpf_test::CallFilter(in, 3);
    EXPECT_EQ(three.misuse, "");
    EXPECT_EQ(three.failed, two.failed);
    EXPECT_EQ(three.error, two.error);
    EXPECT_EQ(three.printed, two.printed);
    EXPECT_EQ(three.warnings.size(), two.warnings.size());
    EXPECT_TRUE(SameBits(three.logLik, two.logLik));
    EXPECT_TRUE(SameBits(three.meanV, two.meanV));
    if (row.kind == Kind::Bracket) {
      EXPECT_TRUE(three.credit.empty());
      continue;
    }
    ASSERT_EQ(three.credit.size(), static_cast<std::size_t>(structpf::kCreditMeasureCount));
    if (row.kind == Kind::EarlyStop) {
      for (const std::vector<double>& series : three.credit) {
        for (int k = row.stopAt; k < kObs; ++k) EXPECT_TRUE(std::isnan(series[k])) << k;
      }
    }
  }
}

// A maturity of 0 at one observation is a horizon of 0 there: every
// particle, V = K + E exp(x) > K, lies above the debt, so DD_i = +inf, dd =
// +inf and pd = pd_rn = 0; the quantiles and ess do not depend on H.
TEST(DegenerateInputs, MaturityZeroGivesTheIndicatorOfDefaultNow) {
  Inputs in = Base();
  in.maturity[kOdd] = 0;
  const CallOutcome got = structpf_test::CallFilter(in, 3);
  ASSERT_FALSE(got.failed) << got.error;
  ASSERT_EQ(got.credit.size(), static_cast<std::size_t>(structpf::kCreditMeasureCount));
  const std::vector<double>&ess = got.credit[0], &q05 = got.credit[1], &q50 = got.credit[2], &q95 = got.credit[3],
                     &dd = got.credit[4], &pd = got.credit[5], &pdRn = got.credit[6];
  EXPECT_EQ(dd[kOdd], kInf);
  EXPECT_EQ(pd[kOdd], 0.0);
  EXPECT_EQ(pdRn[kOdd], 0.0);
  EXPECT_GT(q05[kOdd], 80.0);
  EXPECT_LE(q05[kOdd], q50[kOdd]);
  EXPECT_LE(q50[kOdd], q95[kOdd]);
  EXPECT_GE(ess[kOdd], 1.0);
  // The other observations are ordinary.
  EXPECT_TRUE(std::isfinite(dd[kOdd + 1]) && pd[kOdd + 1] > 0 && pd[kOdd + 1] < 1);
}

// The costliest call there is: every inversion of every observation runs into
// the pass limit and the run never stops early. Its time is bounded by
// nObs x G x 1000 call values; this measures it at G = 50 and 16 observations.
TEST(DegenerateInputs, WorstCaseCallTime) {
  Inputs in = Base();
  in.p.delta = 0;
  in.equity.assign(16, 1e10);
  in.debt.assign(16, 8e9);
  in.maturity.assign(16, 1.0);
  in.x0.clear();
  for (int i = 0; i < 1000; ++i) {
    in.x0.push_back(23.591723026 + 0.1 * (i / 999.0 - 0.5));
  }
  in.R = 1000;
  const Outcome got = Call(in);
  EXPECT_FALSE(got.failed) << got.error;
  EXPECT_EQ(got.warnings.size(), 16u * 50u);
  EXPECT_LT(got.seconds, kBoundSeconds);
  std::printf("worst case: 16 observations x 50 inversions x 1000 passes in %.6f s (%.3f us per inversion)\n",
              got.seconds, got.seconds / (16 * 50) * 1e6);
}

}  // namespace
