#pragma once

#include <cmath>

// Standard normal density, distribution function and inverse as fixed
// approximations. Every result of the filter rests on these exact constants
// and operation orders; a library erf or quantile function does not replace
// them.

namespace structpf {

// exp(-x^2 / 2) * 0.398942280401433.
inline double NormPdf(double x);

// Abramowitz and Stegun 26.2.17 on [-7, 7]; beyond, the tail NormPdf(x) /
// sqrt(x^2 + 1) below -7 and its mirror above 7. Not continuous at 0 or +-7.
inline double NormCdf(double x);

// Beasley-Springer-Moro inverse of the distribution function, for 0 < u < 1.
double NormInv(double u);

// ---------------------------------------------------------------------------
// NormPdf and NormCdf are defined here so that the call value's bisection and
// the weights, which evaluate them millions of times per run, can inline them.

namespace normal_detail {

// 1/sqrt(2 pi) as the decimal constant the model was calibrated with (15
// significant digits), not the correctly rounded double 0.3989422804014327.
constexpr double kInvSqrt2Pi = 0.398942280401433;

// Abramowitz and Stegun, Handbook of Mathematical Functions, formula 26.2.17.
constexpr double kAsP = 0.2316419;
// clang-format off
constexpr double kAsB1 =  0.31938153;
constexpr double kAsB2 = -0.356563782;
constexpr double kAsB3 =  1.781477937;
constexpr double kAsB4 = -1.821255978;
constexpr double kAsB5 =  1.330274429;
// clang-format on

// Beyond +-7 the polynomial's error dominates the tail itself; the tail
// formula takes over there.
constexpr double kCdfTail = 7.0;

}  // namespace normal_detail

inline double NormPdf(double x) { return std::exp(x * x * (-0.5)) * normal_detail::kInvSqrt2Pi; }

inline double NormCdf(double x) {
  using namespace normal_detail;
  if (x < -kCdfTail) {
    return NormPdf(x) / std::sqrt(x * x + 1);
  }
  if (x > kCdfTail) {
    return 1 - NormCdf(-x);
  }
  const double k = 1 / (1 + kAsP * std::fabs(x));
  const double c = 1 - NormPdf(x) * (k * (kAsB1 + k * (kAsB2 + k * (kAsB3 + k * (kAsB4 + k * kAsB5)))));
  // Zero takes the branch of the negative arguments, hence the jump of about
  // 1e-9 there.
  return x > 0 ? c : 1 - c;
}

}  // namespace structpf
