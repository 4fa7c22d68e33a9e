// Exp against std::exp bit for bit: it calls the library's exponential past
// its wrapper, so any difference, on any argument, is a fault.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "model/exp.hpp"

namespace {

std::uint64_t BitsOf(double x) {
  std::uint64_t bits;
  std::memcpy(&bits, &x, sizeof bits);
  return bits;
}

double FromBits(std::uint64_t bits) {
  double x;
  std::memcpy(&x, &bits, sizeof x);
  return x;
}

TEST(Exp, EveryBitOfTheStandardLibrarysExp) {
  const double inf = std::numeric_limits<double>::infinity();
  std::vector<double> arguments = {0.0, -0.0, 1.0, -1.0, inf, -inf,
                                   std::numeric_limits<double>::quiet_NaN(), -std::numeric_limits<double>::quiet_NaN(),
                                   std::numeric_limits<double>::denorm_min(), 709.782712893384, 709.8, -708.4,
                                   -745.1332191019411, -745.2, -1e300, 1e300, 0x1p-60, -0x1p-60};
  // The filter's arguments lie mostly between -40 and 10; the rest covers
  // the overflow and the subnormal results, and arbitrary bit patterns.
  std::mt19937_64 bits(20261222);
  std::uniform_real_distribution<double> usual(-40.0, 10.0);
  std::uniform_real_distribution<double> wide(-760.0, 720.0);
  for (int i = 0; i < 200000; ++i) {
    arguments.push_back(usual(bits));
    arguments.push_back(wide(bits));
    arguments.push_back(FromBits(bits()));
  }
  int differences = 0;
  for (const double x : arguments) {
    if (BitsOf(structpf::Exp(x)) != BitsOf(std::exp(x))) {
      ADD_FAILURE() << "Exp(" << x << ") = " << structpf::Exp(x) << ", std::exp gives " << std::exp(x);
      if (++differences == 10) break;
    }
  }
}

}  // namespace
