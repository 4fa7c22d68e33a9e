// The normal functions' fixed approximations. Exact values come from
// golden.py, which evaluates the same formulas in the same order in IEEE
// double with the same libm exp, log and sqrt, so they must agree bit for bit;
// the decimal values beside them are the stated examples, to the digits they
// are stated with, which a reader can check at a glance.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "model/normal.hpp"

namespace {

using structpf::NormCdf;
using structpf::NormInv;
using structpf::NormPdf;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kTiny = std::numeric_limits<double>::denorm_min();

struct Case {
  double x;
  double exact;      // golden.py, bit for bit
  double approx;     // the stated example
  double tolerance;  // to its stated digits
};

TEST(NormPdf, DecimalConstantAtZero) {
  // exp(0) is exactly 1, so the factor comes through unchanged; it is not
  // the double nearest 1/sqrt(2 pi).
  EXPECT_EQ(NormPdf(0.0), 0.398942280401433);
  EXPECT_NE(NormPdf(0.0), 0.3989422804014327);
  EXPECT_EQ(NormPdf(1.0), 0x1.ef8e58e33173ep-3);
  EXPECT_EQ(NormPdf(-1.0), NormPdf(1.0));
  EXPECT_NEAR(NormPdf(1.0), 0.24197072452, 1e-11);
}

TEST(NormCdf, StatedExamples) {
  const Case cases[] = {
      // Inside [-7, 7]: Abramowitz and Stegun 26.2.17, about 5.6e-9 below the
      // exact 0.8413447461 at 1.
      {1.0, 0x1.aec4bce1ad08ep-1, 0.8413447404, 1e-10},
      {1.96, 0x1.f3337c2cf655ep-1, 0.9750021748, 1e-10},
      {-1.96, 0x1.99907a6135440p-6, 0.0249978252, 1e-10},
      // Zero takes the branch of the negative arguments.
      {0.0, 0x1.fffffff6fbde6p-2, 0.4999999994752, 1e-13},
      {-0.0, 0x1.fffffff6fbde6p-2, 0.4999999994752, 1e-13},
      {kTiny, 0x1.000000048210dp-1, 0.5000000005248, 1e-13},
      // Both ends of [-7, 7] still use the polynomial.
      {-7.0, 0x1.6a90000000000p-40, 1.28808e-12, 1e-17},
      {7.0, 0x1.fffffffffd2aep-1, 1 - 1.28808e-12, 1e-16},
      // Beyond them the tail formula, one level of recursion above 7.
      {-7.000001, 0x1.6b9e8ba167361p-40, 1.29184e-12, 1e-17},
      {-8.0, 0x1.693e43fe1c97ap-51, 6.2666e-16, 1e-20},
      {8.0, 0x1.ffffffffffffap-1, 0.9999999999999993, 1e-16},
      {10.0, 1.0, 1.0, 0.0},
      {-40.0, 0.0, 0.0, 0.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.x);
    const double got = NormCdf(c.x);
    EXPECT_EQ(got, c.exact);
    EXPECT_NEAR(got, c.approx, c.tolerance);
  }
}

TEST(NormCdf, JumpAtZero) {
  const double jump = NormCdf(kTiny) - NormCdf(0.0);
  EXPECT_GT(jump, 1.04e-9);
  EXPECT_LT(jump, 1.06e-9);
  EXPECT_NEAR(NormCdf(0.0) + NormCdf(-0.0), 0.99999999895, 1e-11);
}

TEST(NormCdf, NotMonotoneAcrossSeven) {
  EXPECT_GT(NormCdf(-7.000001), NormCdf(-7.0));
  EXPECT_LT(NormCdf(7.000001), NormCdf(7.0));
}

TEST(NormCdf, SymmetricAwayFromZero) {
  for (double x : {kTiny, 1e-300, 0.1, 0.5, 1.0, 2.5, 6.99, 7.0, 7.000001, 7.5, 12.0, 30.0}) {
    SCOPED_TRACE(x);
    // c + (1 - c) and (1 - t) + t: one rounding each way from 1.
    EXPECT_NEAR(NormCdf(x) + NormCdf(-x), 1.0, 2.3e-16);
  }
}

TEST(NormCdf, NotANumberPropagates) { EXPECT_TRUE(std::isnan(NormCdf(kNaN))); }

TEST(NormInv, StatedExamples) {
  const Case cases[] = {
      {0.5, 0.0, 0.0, 0.0},
      {0.975, 0x1.f5c0331ed8b45p+0, 1.9599639845, 1e-10},
      {0.025, -0x1.f5c0331ed8b47p+0, -1.9599639845, 1e-10},
      // 0.08 - 0.5 is exactly -0.42, not below 0.42 in size: the tail
      // formula applies. The centre formula would give -0x1.67b2c50326b74p+0.
      {0.08, -0x1.67b2c51011cebp+0, -1.40507156031, 1e-11},
      {0.92, 0x1.67b2c51011cedp+0, 1.40507156031, 1e-11},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.x);
    const double got = NormInv(c.x);
    EXPECT_EQ(got, c.exact);
    EXPECT_NEAR(got, c.approx, c.tolerance);
  }
  EXPECT_EQ(0.08 - 0.5, -0.42);
}

TEST(NormInv, OutsideTheOpenInterval) {
  EXPECT_EQ(NormInv(0.0), -kInf);
  EXPECT_EQ(NormInv(1.0), kInf);
  for (double u : {-0.1, -kTiny, 1.0 + 0x1p-52, 1.5, kNaN}) {
    SCOPED_TRACE(u);
    EXPECT_TRUE(std::isnan(NormInv(u)));
  }
}

}  // namespace
