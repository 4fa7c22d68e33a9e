/*
 * Inverts the normal distribution function with a rational function in the centre and a polynomial
 * in ln(-ln q) in the tails, using the symmetry about u = 0.5.
 */
#include "normal.hpp"

#include <cmath>

namespace structpf {
namespace {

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

}  // namespace

double NormInv(double u) {
  const double y = u - 0.5;
  if (std::fabs(y) < kBsmCentre) {
    const double r = y * y;
    return y * (((kBsmA3 * r + kBsmA2) * r + kBsmA1) * r + kBsmA0) /
           ((((kBsmB3 * r + kBsmB2) * r + kBsmB1) * r + kBsmB0) * r + 1);
  }
  // Folds the upper tail onto the lower, so q is at most about 0.08 and t stays positive: u = 0.99
  // gives q = 0.01, t = 1.527.
  const double q = y > 0 ? 1 - u : u;
  const double t = std::log(-std::log(q));
  const double x =
      kMoroC0 +
      t * (kMoroC1 +
           t * (kMoroC2 + t * (kMoroC3 + t * (kMoroC4 + t * (kMoroC5 + t * (kMoroC6 + t * (kMoroC7 + t * kMoroC8)))))));
  // The sign of y restores the side: x = 2.326 becomes -2.326 for u = 0.01. At u = 0 or 1 the
  // result is infinite.
  return y < 0 ? -x : x;
}

}  // namespace structpf
