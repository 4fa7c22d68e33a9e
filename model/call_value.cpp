#include "call_value.hpp"

#include <cmath>
#include <cstdio>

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
  double upper = std::log((value.discount() * K + E) * 1.001);
  double lower = std::log(E * 0.999);
  const double valueUpper = value(upper);
  const double valueLower = value(lower);
  // Written as negations so that a not-a-number value(upper) fails the check
  // and a not-a-number value(lower) passes it.
  if (!(valueUpper >= E) || valueLower > E) {
    PrintValue(valueUpper);
    PrintValue(E);
    PrintValue(valueLower);
    throw BracketError(valueUpper, E, valueLower);
  }
  int passes = 0;
  double mid;
  for (;;) {
    ++passes;
    mid = (lower + upper) * 0.5;
    const double v = value(mid);
    if (std::fabs(v - E) < kTolerance || std::isnan(v)) {
      break;
    }
    if (v > E) {
      upper = mid;
    } else {
      lower = mid;
    }
    if (passes == kMaxPasses) {
      break;
    }
  }
  // Also when the 1000th midpoint happened to meet the tolerance.
  if (passes == kMaxPasses) {
    CurrentConsole().Warn("MAXITER reached in GetlnV_center");
  }
  return mid;
}

}  // namespace structpf
