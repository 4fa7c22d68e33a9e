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
inline double NormInv(double u);

// ---------------------------------------------------------------------------
// The three are defined here so that the call value's bisection, the weights
// and the draws, which evaluate them millions of times per run, can inline
// them.

namespace normal_detail {

// 1/sqrt(2 pi) to 15 significant digits, the factor of the density in
// 26.2.17, not the correctly rounded double 0.3989422804014327: every
// NormPdf and NormCdf value, and so every result of the filter, carries it.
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


// Beasley and Springer (1977), with Moro's (1995) tail polynomial in
// ln(-ln q). The centre covers |u - 0.5| < 0.42.
constexpr double kBsmCentre = 0.42;
// clang-format off
constexpr double kBsmA0 =   2.50662823884;
constexpr double kBsmA1 = -18.61500062529;
constexpr double kBsmA2 =  41.39119773534;
constexpr double kBsmA3 = -25.44106049637;
constexpr double kBsmB0 =  -8.4735109309;
constexpr double kBsmB1 =  23.08336743743;
constexpr double kBsmB2 = -21.06224101826;
constexpr double kBsmB3 =   3.13082909833;
constexpr double kMoroC0 = 0.3374754822726147;
constexpr double kMoroC1 = 0.9761690190917186;
constexpr double kMoroC2 = 0.1607979714918209;
constexpr double kMoroC3 = 0.0276438810333863;
constexpr double kMoroC4 = 0.0038405729373609;
constexpr double kMoroC5 = 0.0003951896511919;
constexpr double kMoroC6 = 0.0000321767881768;
constexpr double kMoroC7 = 0.0000002888167364;
constexpr double kMoroC8 = 0.0000003960315187;
// clang-format on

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

inline double NormInv(double u) {
  using namespace normal_detail;
  const double y = u - 0.5;
  if (std::fabs(y) < kBsmCentre) {
    const double r = y * y;
    return y * (((kBsmA3 * r + kBsmA2) * r + kBsmA1) * r + kBsmA0) /
           ((((kBsmB3 * r + kBsmB2) * r + kBsmB1) * r + kBsmB0) * r + 1);
  }
  const double q = y > 0 ? 1 - u : u;
  const double t = std::log(-std::log(q));
  const double x =
      kMoroC0 +
      t * (kMoroC1 +
           t * (kMoroC2 + t * (kMoroC3 + t * (kMoroC4 + t * (kMoroC5 + t * (kMoroC6 + t * (kMoroC7 + t * kMoroC8)))))));
  return y < 0 ? -x : x;
}

}  // namespace structpf
