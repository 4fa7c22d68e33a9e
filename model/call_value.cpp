#include "call_value.hpp"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "console.hpp"
#include "errors.hpp"
#include "normal.hpp"

namespace structpf {
namespace {

// The tolerance is absolute and on the call value, not on lnV.
constexpr double kTolerance = 1e-7;
// Each pass halves the bracket; well-posed inversions end within about 60.
constexpr int kMaxPasses = 1000;

void PrintValue(double x) {
  char line[512];
  std::snprintf(line, sizeof line, "%f \n", x);
  CurrentConsole().Print(line);
}

// The call value at one strike, maturity, rate and volatility, with the
// terms that do not depend on lnV computed once: the bisection evaluates it
// up to a thousand times. Each term is the same sequence of operations as
// the formula evaluated whole, so every value is the same to the last bit.
class CallAtStrike {
 public:
  CallAtStrike(double K, double T, double r, double sigma)
      : K_(K),
        h_(std::sqrt(T) * sigma),
        lnK_(std::log(K)),
        carry_((sigma * sigma * 0.5 + r) * T),
        discount_(std::exp(-(r * T))) {}

  // Black-Scholes (1973) call formula.
  double operator()(double lnV) const {
    const double d1 = ((lnV - lnK_) + carry_) / h_;
    const double d2 = d1 - h_;
    const double nd1 = NormCdf(d1);
    const double nd2 = NormCdf(d2);
    return std::exp(lnV) * nd1 - (discount_ * nd2) * K_;
  }

  double discount() const { return discount_; }

 private:
  double K_;
  double h_;         // sqrt(T) sigma
  double lnK_;       // ln K
  double carry_;     // (sigma^2 / 2 + r) T
  double discount_;  // exp(-(r T))
};

// The value as it would be chosen by a branch, taken without one: the
// bisection's choice between halves is a coin toss that a branch predictor
// loses half the time.
double Select(bool condition, double ifTrue, double ifFalse) {
  std::uint64_t t;
  std::uint64_t f;
  std::memcpy(&t, &ifTrue, sizeof t);
  std::memcpy(&f, &ifFalse, sizeof f);
  const std::uint64_t mask = -static_cast<std::uint64_t>(condition);
  const std::uint64_t bits = (t & mask) | (f & ~mask);
  double result;
  std::memcpy(&result, &bits, sizeof result);
  return result;
}

// One inversion: the bracket, then one pass at a time.
struct Bisection {
  double E;
  double lower;
  double upper;
  double valueUpper;
  double valueLower;
  double mid;
  int passes;

  // Returns false when the bracket does not enclose E. Written as negations
  // so that a not-a-number value(upper) fails the check and a not-a-number
  // value(lower) passes it.
  bool Start(const CallAtStrike& value, double equity, double K) {
    E = equity;
    upper = std::log((value.discount() * K + E) * 1.001);
    lower = std::log(E * 0.999);
    valueUpper = value(upper);
    valueLower = value(lower);
    passes = 0;
    mid = 0.0;
    return valueUpper >= E && !(valueLower > E);
  }

  // One pass; returns false when it was the last.
  bool Pass(const CallAtStrike& value) {
    ++passes;
    mid = (lower + upper) * 0.5;
    const double v = value(mid);
    if (std::fabs(v - E) < kTolerance || std::isnan(v)) {
      return false;
    }
    const bool above = v > E;
    upper = Select(above, mid, upper);
    lower = Select(above, lower, mid);
    return passes != kMaxPasses;
  }

  // The diagnostics of a failed bracket, then the error.
  [[noreturn]] void Fail() const {
    PrintValue(valueUpper);
    PrintValue(E);
    PrintValue(valueLower);
    throw BracketError(valueUpper, E, valueLower);
  }

  // Also when the 1000th midpoint happened to meet the tolerance.
  void WarnAtLimit() const {
    if (passes == kMaxPasses) {
      CurrentConsole().Warn("MAXITER reached in GetlnV_center");
    }
  }
};

// Inversions run side by side: each pass waits on its own call value, a
// chain of exponentials and divisions, and the processor fills the wait
// with the passes of the others.
constexpr int kLanes = 4;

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

void GetlnV_centerBatch(const double* E, int n, double K, double T, ModelParams p, double* lnV) {
  const CallAtStrike value(K, T, p.r, p.sigma);
  for (int begin = 0; begin < n; begin += kLanes) {
    const int lanes = n - begin < kLanes ? n - begin : kLanes;
    Bisection b[kLanes];
    // One at a time, these inversions would end at the first failed
    // bracket, after the ones before it, warnings included.
    int inverted = 0;
    while (inverted < lanes && b[inverted].Start(value, E[begin + inverted], K)) {
      ++inverted;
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
      b[l].WarnAtLimit();
    }
    if (inverted < lanes) {
      b[inverted].Fail();
    }
  }
}

}  // namespace structpf
