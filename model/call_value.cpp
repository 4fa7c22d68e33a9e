#include "call_value.hpp"

#include <cmath>
#include <cstdio>
#include <limits>

#include "call_at_strike.hpp"
#include "console.hpp"
#include "errors.hpp"

namespace structpf {
namespace {

// The tolerance is absolute and on the call value, not on lnV.
constexpr double kTolerance = 1e-7;
// Each pass halves the bracket; well-posed inversions end within about 60.
constexpr int kMaxPasses = 1000;

// The computed call value lies within kCallValueError (V + exp(-(r T)) K)
// of the exact Black-Scholes value with the exact normal distribution
// function: Abramowitz and Stegun bound the error of 26.2.17 by 7.5e-8,
// rounding adds some 1e-15, and the factor 4 is a margin (2e7 random cases
// over K, T, sigma, r and lnV, against an erfc in long double, came to
// 7.45e-8 at most). It holds where h >= kMinCertifiedH and the logarithms
// involved are at most kMaxLog in size, so that rounding in d1 stays below
// 1e-8.
constexpr double kCallValueError = 3e-7;
constexpr double kMinCertifiedH = 1e-4;
constexpr double kMaxLog = 700.0;
constexpr double kMaxFinite = 1.7976931348623157e308;
constexpr double kNotANumber = std::numeric_limits<double>::quiet_NaN();
constexpr char kPassLimitWarning[] = "MAXITER reached in GetlnV_center";

void PrintValue(double x) {
  char line[512];
  std::snprintf(line, sizeof line, "%f \n", x);
  CurrentConsole().Print(line);
}

// The diagnostics of a failed bracket, then the error.
[[noreturn]] void FailBracket(double valueUpper, double E, double valueLower) {
  PrintValue(valueUpper);
  PrintValue(E);
  PrintValue(valueLower);
  throw BracketError(valueUpper, E, valueLower);
}

// Whether the bound kCallValueError holds for this strike, maturity and
// volatility (see Bisection::Certify): all finite, K, T and sigma positive,
// and h not so small that the rounding of d1 matters.
bool Certifiable(const CallAtStrike& value) {
  const D1AtStrike& d1 = value.d1();
  return value.K() > 0 && value.K() < kMaxFinite && d1.h() >= kMinCertifiedH && d1.h() < kMaxFinite &&
         std::fabs(d1.lnK()) <= kMaxLog && std::fabs(d1.carry()) <= kMaxLog && value.discount() > 0 &&
         value.discount() < kMaxFinite;
}

// One inversion: the bracket, then one pass at a time.
//
// Passes far from the root need no call value. The exact Black-Scholes
// value rises with lnV, and the computed one stays within `bound` of it
// over the whole bracket; so once the computed value at a point a lies more
// than the tolerance plus twice the bound below E, the computed value at
// every midpoint at or below a lies more than the tolerance below E, and
// such a pass takes the upper half without ending the loop, exactly as the
// evaluated pass would. The same holds above a point b. Certify finds such
// points around a guess of the root; the passes between them evaluate.
struct Bisection {
  double E;
  double lower;
  double upper;
  double valueUpper;
  double valueLower;
  double mid;
  int passes;
  double skipBelow;  // midpoints at or below: the value is below E - tolerance
  double skipAbove;  // midpoints at or above: the value is above E + tolerance
  double bound;      // of the computed value's error over the bracket; 0 when none is known
  int evaluations;   // call values computed so far

  // Returns false when the bracket does not enclose E. Written as negations
  // so that a not-a-number value(upper) fails the check and a not-a-number
  // value(lower) passes it. Never inlined: the sign of a not-a-number end
  // value, which a failed bracket prints, rests on which operand of a product
  // the compiler lets through, and one copy of the code makes it the same
  // for every caller.
  __attribute__((noinline)) bool Start(const CallAtStrike& value, double equity, double K) {
    E = equity;
    upper = std::log((value.discount() * K + E) * 1.001);
    lower = std::log(E * 0.999);
    valueUpper = value(upper);
    valueLower = value(lower);
    evaluations = 2;
    passes = 0;
    mid = 0.0;
    // Not a number: no midpoint, not even an infinite one, compares as
    // at or beyond it.
    skipBelow = kNotANumber;
    skipAbove = kNotANumber;
    bound = 0.0;
    if (Certifiable(value) && E > 0 && E < kMaxFinite && std::fabs(lower) <= kMaxLog && std::fabs(upper) <= kMaxLog) {
      // exp(upper) with room for its rounding is the largest V of the bracket.
      const double largestV = ((value.discount() * K + E) * 1.001) * 1.000001;
      bound = kCallValueError * (largestV + value.discount() * K);
    }
    return valueUpper >= E && !(valueLower > E);
  }

  // Tries the points guess - delta and guess + delta as the ends of the
  // passes that need no value (see above); a point that does not qualify
  // changes nothing. Two call values.
  void Certify(const CallAtStrike& value, double guess, double delta) {
    if (bound == 0.0) {
      return;
    }
    const double margin = kTolerance + 2 * bound;
    const double a = guess - delta;
    const double b = guess + delta;
    if (a > lower && a < upper) {
      ++evaluations;
      if (value(a) < E - margin) {
        skipBelow = a;
      }
    }
    if (b > lower && b < upper) {
      ++evaluations;
      if (value(b) > E + margin) {
        skipAbove = b;
      }
    }
  }

  // The half-width around a guess worth certifying: the value rises at
  // least as fast as E per unit of lnV near the root, so this clears the
  // margin twice over.
  double LeastDelta() const { return 2 * (kTolerance + 2 * bound) / E; }

  // One pass; returns false when it was the last.
  bool Pass(const CallAtStrike& value) {
    ++passes;
    mid = (lower + upper) * 0.5;
    const bool below = mid <= skipBelow;
    if (below || mid >= skipAbove) {
      upper = Select(below, upper, mid);
      lower = Select(below, mid, lower);
      return passes != kMaxPasses;
    }
    ++evaluations;
    const double v = value(mid);
    if (std::fabs(v - E) < kTolerance || std::isnan(v)) {
      return false;
    }
    const bool above = v > E;
    upper = Select(above, mid, upper);
    lower = Select(above, lower, mid);
    return passes != kMaxPasses;
  }

  [[noreturn]] void Fail() const { FailBracket(valueUpper, E, valueLower); }

  // Also when the 1000th midpoint happened to meet the tolerance.
  void WarnAtLimit() const {
    if (passes == kMaxPasses) {
      CurrentConsole().Warn(kPassLimitWarning);
    }
  }
};

// Inversions run side by side: each pass waits on its own call value, a
// chain of exponentials and divisions, and the processor fills the wait
// with the passes of the others.
constexpr int kLanes = 4;

// How far from the extrapolated root the certified points lie, per squared
// step of extrapolation and in units of the last step between roots: the
// roots of a grid bend little from one point to the next.
constexpr double kGuessSlack = 0.01;

}  // namespace

BracketError::BracketError(double valueUpper, double equity, double valueLower)
    : std::runtime_error("bracketing is not done in GetlnV_center"),
      valueUpper_(valueUpper),
      equity_(equity),
      valueLower_(valueLower) {}

double CallValue(double lnV, double K, double T, double r, double sigma) {
  return CallAtStrike(K, T, r, sigma)(lnV);
}

double GetlnV_center(double E, double K, double T, ModelParams p) {
  const CallAtStrike value(K, T, p.r, p.sigma);
  Bisection b;
  if (!b.Start(value, E, K)) {
    b.Fail();
  }
  while (b.Pass(value)) {
  }
  b.WarnAtLimit();
  return b.mid;
}

namespace {

// The batch of inversions, telling `report` of each stored inversion that ran
// out of passes (Limit, in order, each lane group's after the group) and of a
// failed bracket (Fail, after the limits of the inversions before it); after
// a failure it stores nothing more and returns. For equity values evenly
// spaced in the log, as on the proposal's grid, the roots of the inversions
// before a block extrapolate to guesses of its roots, around which Certify
// finds the passes that need no call value.
template <class Report>
int InvertBatch(const double* E, int n, double K, double T, ModelParams p, double* lnV, Report& report) {
  int evaluations = 0;
  const CallAtStrike value(K, T, p.r, p.sigma);
  // The roots of the last two inversions, the latest first: the equity
  // values of a grid lie evenly in the log, so their roots extrapolate
  // well to the next ones.
  double latest = 0.0;
  double before = 0.0;
  int known = 0;
  for (int begin = 0; begin < n; begin += kLanes) {
    const int lanes = n - begin < kLanes ? n - begin : kLanes;
    Bisection b[kLanes];
    // One at a time, these inversions would end at the first failed
    // bracket, after the ones before it, warnings included.
    int inverted = 0;
    while (inverted < lanes && b[inverted].Start(value, E[begin + inverted], K)) {
      ++inverted;
    }
    if (known == 2) {
      const double stride = latest - before;
      for (int l = 0; l < inverted; ++l) {
        const double ahead = l + 1;
        const double spread = kGuessSlack * ahead * ahead * std::fabs(stride);
        const double least = b[l].LeastDelta();
        b[l].Certify(value, latest + ahead * stride, spread > least ? spread : least);
      }
    }
    bool running[kLanes] = {};
    int left = inverted;
    for (int l = 0; l < inverted; ++l) {
      running[l] = true;
    }
    while (left > 0) {
      for (int l = 0; l < inverted; ++l) {
        if (running[l] && !b[l].Pass(value)) {
          running[l] = false;
          --left;
        }
      }
    }
    for (int l = 0; l < inverted; ++l) {
      lnV[begin + l] = b[l].mid;
      evaluations += b[l].evaluations;
      if (b[l].passes == kMaxPasses) {
        report.Limit(begin + l);
      }
      before = latest;
      latest = b[l].mid;
      known = known < 2 ? known + 1 : 2;
    }
    if (inverted < lanes) {
      report.Fail(begin + inverted, b[inverted]);
      return evaluations;
    }
  }
  return evaluations;
}

// Straight to the console, as one GetlnV_center after the other.
struct ConsoleReport {
  void Limit(int) const { CurrentConsole().Warn(kPassLimitWarning); }
  [[noreturn]] void Fail(int, const Bisection& b) const { b.Fail(); }
};

// Into the flags and the report, for the console later.
struct QuietReport {
  unsigned char* atLimit;
  InversionReport& out;
  void Limit(int j) const { atLimit[j] = 1; }
  void Fail(int j, const Bisection& b) const {
    out.stored = j;
    out.valueUpper = b.valueUpper;
    out.equity = b.E;
    out.valueLower = b.valueLower;
  }
};

}  // namespace

int GetlnV_centerBatch(const double* E, int n, double K, double T, ModelParams p, double* lnV) {
  ConsoleReport report;
  return InvertBatch(E, n, K, T, p, lnV, report);
}

InversionReport GetlnV_centerBatchQuietly(const double* E, int n, double K, double T, ModelParams p, double* lnV,
                                          unsigned char* atLimit) {
  for (int j = 0; j < n; ++j) {
    atLimit[j] = 0;
  }
  InversionReport out;
  out.n = n;
  out.stored = n;
  QuietReport report{atLimit, out};
  out.evaluations = InvertBatch(E, n, K, T, p, lnV, report);
  return out;
}

void TellConsole(const InversionReport& report, const unsigned char* atLimit) {
  for (int j = 0; j < report.stored; ++j) {
    if (atLimit[j] != 0) {
      CurrentConsole().Warn(kPassLimitWarning);
    }
  }
  if (report.failed()) {
    FailBracket(report.valueUpper, report.equity, report.valueLower);
  }
}

}  // namespace structpf
