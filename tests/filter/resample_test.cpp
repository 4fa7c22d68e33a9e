// The smooth resampling. The placement cases feed the uniforms straight into
// the workspace and call PlaceDraws; SmoothResample is checked for its draws.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "filter/resample.hpp"
#include "model/random.hpp"
#include "sets.hpp"

namespace {

using structpf::ParticleSet;
using structpf::ResampleWork;
using structpf_test::Assign;
using structpf_test::Values;

constexpr double kThird = 1.0 / 3;

struct Placement {
  Placement(const std::vector<double>& support, const std::vector<double>& weights, const std::vector<double>& uniforms)
      : work(static_cast<int>(uniforms.size()), static_cast<int>(support.size())),
        x(static_cast<int>(support.size())),
        w(static_cast<int>(support.size())),
        out(static_cast<int>(uniforms.size())) {
    Assign(x, support);
    Assign(w, weights);
    Assign(work.u, uniforms);
    work.PlaceDraws(out, x, w);
  }
  ResampleWork work;
  ParticleSet x, w, out;
};

struct Case {
  const char* what;
  std::vector<double> x, w, u, expected;
  double tolerance;  // 0: exactly
};

TEST(PlaceDraws, DocumentedCases) {
  const Case cases[] = {
      // lambda = (0.5, 0.5). Up to 0.125 the point mass w[0]/2 gives exactly
      // x[0], from 0.875 on the point mass w[2]/2 gives exactly x[2].
      {"three points",
       {0, 1, 2},
       {0.25, 0.5, 0.25},
       {0.1, 0.125, 0.25, 0.375, 0.5, 0.625, 0.75, 0.875, 0.95},
       {0, 0, kThird, 2 * kThird, 1, 4 * kThird, 5 * kThird, 2, 2},
       4.5e-16},
      {"point masses exactly", {0, 1, 2}, {0.25, 0.5, 0.25}, {0.01, 0.1, 0.125, 0.5, 0.875, 0.9, 0.999}, {0, 0, 0, 1, 2, 2, 2}, 0},
      // lambda = (1, 0, 0): half of the draws spread over x[0] to x[1].
      {"all weight on the first point", {0, 1, 2, 3}, {1, 0, 0, 0}, {0.1, 0.3, 0.5, 0.9}, {0, 0, 0, 0.8}, 0},
      // lambda = (0, 0, 1): below 0.5, 2 + 2u; from 0.5 on exactly x[3].
      {"all weight on the last point", {0, 1, 2, 3}, {0, 0, 0, 1}, {0.1, 0.3, 0.5, 0.7, 0.99}, {2.2, 2.6, 3, 3, 3}, 4.5e-16},
      // lambda = (0.5, 0.5, 0): interval 3 receives nothing.
      {"all weight on the second point", {0, 1, 2, 3}, {0, 1, 0, 0}, {0.1, 0.6, 0.99}, {0.2, 1.2, 1.98}, 4.5e-16},
      {"equal neighbours", {0, 1, 1, 2}, {0.25, 0.25, 0.25, 0.25}, {0.4, 0.45, 0.5, 0.55, 0.6}, {1, 1, 1, 1, 1}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Placement p(c.x, c.w, c.u);
    const std::vector<double> got = Values(p.out);
    ASSERT_EQ(got.size(), c.expected.size());
    for (std::size_t a = 0; a < got.size(); ++a) {
      if (c.tolerance == 0) {
        EXPECT_EQ(got[a], c.expected[a]) << "draw " << a;
      } else {
        EXPECT_NEAR(got[a], c.expected[a], c.tolerance) << "draw " << a;
      }
    }
    EXPECT_TRUE(std::is_sorted(got.begin(), got.end()));
  }
}

TEST(PlaceDraws, IntervalProbabilitiesAndAssignment) {
  const Placement p({0, 1, 2, 3}, {0, 1, 0, 0}, {0.1, 0.6, 0.99});
  EXPECT_EQ(Values(p.work.lambda), (std::vector<double>{0.5, 0.5, 0}));
  EXPECT_EQ(Values(p.work.bin), (std::vector<double>{1, 2, 2}));
}

// In the last interval a position equal to the share of the evenly spread
// part already belongs to the point mass: exactly x[nx - 1], where the
// interpolation would give 0.9999999999999998 (a case found by golden.py's
// arithmetic: w = (1, 1, 4) / 6, x = (0, 0.3, 1)).
TEST(PlaceDraws, PositionAtTheShareLandsOnTheTop) {
  const double w0 = 0x1.5555555555555p-3, w2 = 0x1.5555555555555p-1;
  const Placement p({0, 0.3, 1.0}, {w0, w0, w2}, {0x1.5555555555555p-1});
  ASSERT_EQ(p.work.bin[0], 2.0);
  EXPECT_EQ(p.work.frac[0], (w0 + w2) / (2 * w2 + w0));
  EXPECT_EQ(p.out[0], 1.0);
}

// A uniform equal to a running sum belongs to the interval that ends there,
// at position 1.
TEST(PlaceDraws, UniformOnARunningSumEndsItsInterval) {
  const Placement p({0, 1, 2}, {0.25, 0.5, 0.25}, {0.5});
  EXPECT_EQ(p.work.bin[0], 1.0);
  EXPECT_EQ(p.work.frac[0], 1.0);
  EXPECT_EQ(p.out[0], 1.0);
}

// A uniform above the final running sum belongs to no interval; it is taken
// as the top of the last interval (bin nx - 1, frac 1) and lands exactly on
// x[nx - 1]. First with normalised weights whose halved sums end one unit in
// the last place short of 1 (golden.py), so that only a uniform of 1 lies
// above; then with weights short of 1 by far, where several uniforms do.
TEST(PlaceDraws, DrawAboveTheFinalSumLandsOnTheTop) {
  struct TopCase {
    std::vector<double> w, u;
    int unassigned;  // the last ones of u
  };
  const TopCase cases[] = {
      {{0x1.1678082eb82c1p-2, 0x1.7ebacfcbbcd30p-2, 0x1.3aa1572312935p-6, 0x1.c0b7b5d461cb4p-3,
        0x1.db1cdea4a3c82p-4},
       {0.2, 0x1.fffffffffffffp-1, 1.0},
       1},
      {{0.2, 0.2, 0.2, 0.2, 0.1}, {0.1, 0.5, 0.84, 0.91, 0.95, 0.99}, 3},
  };
  for (const TopCase& c : cases) {
    const Placement p({1, 2, 3, 4, 5}, c.w, c.u);
    const int n = static_cast<int>(c.u.size());
    double S = 0.0;
    for (int m = 0; m < 4; ++m) S = S + p.work.lambda[m];
    for (int a = 0; a < n; ++a) {
      SCOPED_TRACE(a);
      const bool above = a >= n - c.unassigned;
      EXPECT_EQ(c.u[static_cast<std::size_t>(a)] > S, above);
      if (above) {
        EXPECT_EQ(p.work.bin[a], 4.0);
        EXPECT_EQ(p.work.frac[a], 1.0);
        EXPECT_EQ(p.out[a], 5.0);
      }
    }
    const std::vector<double> got = Values(p.out);
    EXPECT_TRUE(std::is_sorted(got.begin(), got.end()));
  }
}

// Only out[0 .. n-1] change, and only their values.
TEST(PlaceDraws, WritesOnlyTheValuesOfTheFirstNElements) {
  ResampleWork work(3, 3);
  ParticleSet x(3), w(3), out(5);
  Assign(x, {0, 1, 2});
  Assign(w, {0.25, 0.5, 0.25});
  Assign(work.u, {0.2, 0.5, 0.9});
  for (int i = 0; i < 5; ++i) {
    out[i] = -1.0;
    out.items[i].index = 100 + i;
  }
  work.PlaceDraws(out, x, w);
  EXPECT_NEAR(out[0], 0.2, 1e-15);
  EXPECT_EQ(out[1], 1.0);
  EXPECT_EQ(out[2], 2.0);
  EXPECT_EQ(out[3], -1.0);
  EXPECT_EQ(out[4], -1.0);
  EXPECT_EQ(structpf_test::Indices(out), (std::vector<int>{100, 101, 102, 103, 104}));
}

// Exactly n draws per call, first thing, u[j-1] = U_j / n + (j - 1) / n; the
// same generator state, support and weights give the same cloud.
TEST(SmoothResample, TakesExactlyNUniformsFirst) {
  const int n = 7, nx = 4;
  structpf::RandSeed(31);
  std::vector<double> U;
  for (int j = 0; j <= n; ++j) U.push_back(structpf::RandUniform());

  ResampleWork work(n, nx);
  ParticleSet x(nx), w(nx), out(n), again(n);
  Assign(x, {-1.0, 0.5, 0.75, 2.0});
  Assign(w, {0.1, 0.4, 0.3, 0.2});
  structpf::RandSeed(31);
  work.SmoothResample(out, x, w);
  EXPECT_EQ(structpf::RandUniform(), U[n]);
  for (int j = 1; j <= n; ++j) {
    EXPECT_EQ(work.u[j - 1], (U[static_cast<std::size_t>(j - 1)] / n) + (static_cast<double>(j - 1) / n)) << j;
  }
  const std::vector<double> got = Values(out);
  EXPECT_TRUE(std::is_sorted(got.begin(), got.end()));
  EXPECT_GE(got.front(), -1.0);
  EXPECT_LE(got.back(), 2.0);
  structpf::RandSeed(31);
  work.SmoothResample(again, x, w);
  EXPECT_EQ(Values(again), got);
}

}  // namespace
