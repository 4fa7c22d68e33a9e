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

}  // namespace

BracketError::BracketError(double valueUpper, double equity, double valueLower)
    : std::runtime_error("bracketing is not done in GetlnV_center"),
      valueUpper_(valueUpper),
      equity_(equity),
      valueLower_(valueLower) {}

double CallValue(double lnV, double K, double T, double r, double sigma) {
  // Black-Scholes (1973) call formula.
  const double h = std::sqrt(T) * sigma;
  const double d1 = ((lnV - std::log(K)) + (sigma * sigma * 0.5 + r) * T) / h;
  const double d2 = d1 - h;
  const double nd1 = NormCdf(d1);
  const double nd2 = NormCdf(d2);
  return std::exp(lnV) * nd1 - (std::exp(-(r * T)) * nd2) * K;
}

double GetlnV_center(double E, double K, double T, ModelParams p) {
  const double r = p.r;
  double upper = std::log((std::exp(-(r * T)) * K + E) * 1.001);
  double lower = std::log(E * 0.999);
  const double valueUpper = CallValue(upper, K, T, r, p.sigma);
  const double valueLower = CallValue(lower, K, T, r, p.sigma);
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
    const double v = CallValue(mid, K, T, r, p.sigma);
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
