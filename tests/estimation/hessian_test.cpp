// Central second differences and the inverse of the information matrix.
// On a quadratic the central differences are exact up to rounding, so the
// Hessian must come back as the quadratic's own matrix.

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "estimation/hessian.hpp"

namespace {

using structpf::CentralHessian;
using structpf::InvertPositiveDefinite;

// f(u) = 7 - (u - m)' A (u - m) / 2, whose Hessian is -A.
const std::vector<double> kA{4.0, 1.0, 0.5,  //
                             1.0, 3.0, 0.2,  //
                             0.5, 0.2, 2.0};
const std::vector<double> kM{-1.5, 0.08, -4.6};

double Quadratic(const std::vector<double>& u) {
  double q = 0.0;
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) {
      q += (u[i] - kM[i]) * kA[i * 3 + j] * (u[j] - kM[j]);
    }
  }
  return 7.0 - 0.5 * q;
}

TEST(CentralHessian, IsExactOnAQuadraticAndCosts2nSquaredEvaluations) {
  int evaluations = 0;
  const structpf::Objective f = [&](const std::vector<double>& u) {
    ++evaluations;
    return Quadratic(u);
  };
  const std::vector<double> u{-1.4, 0.1, -4.0};  // away from the maximum: the gradient does not matter
  const std::vector<double> h{0.05, 0.2, 0.01};
  const std::vector<double> H = CentralHessian(structpf::OneAfterAnother(f), u, Quadratic(u), h);
  EXPECT_EQ(evaluations, 18);
  for (int e = 0; e < 9; ++e) {
    // Rounding of f (about 1e-15) over h_i h_j (at least 1e-4).
    EXPECT_NEAR(H[e], -kA[e], 1e-9) << "element " << e;
  }
  EXPECT_EQ(H[1], H[3]);  // symmetric by construction

  // The same points' first differences are the gradient -A (u - m), exactly
  // on a quadratic.
  const structpf::CentralDifferences d = structpf::CentralDerivatives(structpf::OneAfterAnother(f), u, Quadratic(u), h);
  EXPECT_EQ(evaluations, 36);
  EXPECT_EQ(d.hessian, H);
  for (int i = 0; i < 3; ++i) {
    double gradient = 0.0;
    for (int j = 0; j < 3; ++j) {
      gradient -= kA[i * 3 + j] * (u[j] - kM[j]);
    }
    EXPECT_NEAR(d.gradient[i], gradient, 1e-9) << "coordinate " << i;
  }
}

TEST(InvertPositiveDefinite, InvertsByCholesky) {
  // [[4, 2], [2, 3]]^-1 = [[3, -2], [-2, 4]] / 8, every element exact in binary.
  std::vector<double> inverse;
  ASSERT_TRUE(InvertPositiveDefinite({4.0, 2.0, 2.0, 3.0}, 2, inverse));
  EXPECT_DOUBLE_EQ(inverse[0], 0.375);
  EXPECT_DOUBLE_EQ(inverse[1], -0.25);
  EXPECT_DOUBLE_EQ(inverse[2], -0.25);
  EXPECT_DOUBLE_EQ(inverse[3], 0.5);

  ASSERT_TRUE(InvertPositiveDefinite(kA, 3, inverse));
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) {
      double product = 0.0;
      for (int k = 0; k < 3; ++k) {
        product += kA[i * 3 + k] * inverse[k * 3 + j];
      }
      EXPECT_NEAR(product, i == j ? 1.0 : 0.0, 1e-15);
    }
  }
}

TEST(InvertPositiveDefinite, RefusesWhatIsNotPositiveDefinite) {
  std::vector<double> inverse;
  // Indefinite (eigenvalues 3 and -1), singular, negative definite, not a number.
  EXPECT_FALSE(InvertPositiveDefinite({1.0, 2.0, 2.0, 1.0}, 2, inverse));
  EXPECT_FALSE(InvertPositiveDefinite({1.0, 1.0, 1.0, 1.0}, 2, inverse));
  EXPECT_FALSE(InvertPositiveDefinite({-2.0, 0.0, 0.0, -1.0}, 2, inverse));
  EXPECT_FALSE(InvertPositiveDefinite({std::nan(""), 0.0, 0.0, 1.0}, 2, inverse));
}

}  // namespace
