// The smooth resampling. The placement cases write the uniforms straight
// into the output set and call PlaceDraws, the placement of the run's
// ResampleInOnePass; ResampleInOnePass is checked for its draws and its sum,
// the resampling in parts for the guesses of its running sum.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "filter/internal/resample.hpp"
#include "filter/internal/resample_parts.hpp"
#include "filter/internal/worker_pool.hpp"
#include "model/random.hpp"
#include "sets.hpp"

namespace {

using structpf::ParticleSet;
using structpf::PlaceDraws;
using structpf_test::Assign;
using structpf_test::Values;

constexpr double kThird = 1.0 / 3;

// The uniforms placed on the support x with the weights w / B.
struct Placement {
  Placement(const std::vector<double>& support, const std::vector<double>& weights, const std::vector<double>& uniforms,
            double B = 1.0)
      : x(static_cast<int>(support.size())), w(static_cast<int>(support.size())), out(static_cast<int>(uniforms.size())) {
    Assign(x, support);
    Assign(w, weights);
    Assign(out, uniforms);
    PlaceDraws(out, x, w, B);
  }
  ParticleSet x, w, out;
};

struct Case {
  const char* what;
  std::vector<double> x, w, u, expected;
  double tolerance;  // 0: exactly
};

TEST(PlaceDraws, PointMassesAndIntervals) {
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
      // lambda = (0.5, 0.5, 0): 0.1 falls in interval 1, 0.6 and 0.99 in
      // interval 2, and interval 3 receives nothing.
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

// In the last interval a position equal to the share of the evenly spread
// part already belongs to the point mass: exactly x[nx - 1], where the
// interpolation would give 0.9999999999999998 (a case found by golden.py's
// arithmetic: w = (1, 1, 4) / 6, x = (0, 0.3, 1)).
TEST(PlaceDraws, PositionAtTheShareLandsOnTheTop) {
  const double w0 = 0x1.5555555555555p-3, w2 = 0x1.5555555555555p-1;
  const double u = 0x1.5555555555555p-1;
  // The case is what it says: u lies in the last interval, at the share.
  const double first = (2 * w0 + w0) * 0.5;
  const double second = (2 * w2 + w0) * 0.5;
  ASSERT_GT(u, first);
  ASSERT_LE(u, first + second);
  const double phi = (u - first) / second;
  ASSERT_EQ(phi, (w0 + w2) / (2 * w2 + w0));
  ASSERT_NE(0.3 + (((1.0 - 0.3) * ((2 * w2 + w0) / (w0 + w2))) * phi), 1.0);

  const Placement p({0, 0.3, 1.0}, {w0, w0, w2}, {u});
  EXPECT_EQ(p.out[0], 1.0);
}

// A uniform equal to a running sum belongs to the interval that ends there,
// at position 1. With w = (1, 1, 1) / 3 the first interval's sum is exactly
// 0.5, and its top rounds to one ulp above x[1] (golden.py's arithmetic),
// where the second interval at position 0 would give x[1] itself.
TEST(PlaceDraws, UniformOnARunningSumEndsItsInterval) {
  const Placement p({0, 1, 2}, {1, 1, 1}, {0.5}, 3.0);
  EXPECT_EQ(p.out[0], 0x1.0000000000001p+0);
}

// A uniform above the final running sum belongs to no interval; it is taken
// as the top of the last interval and lands exactly on x[nx - 1]. First with
// normalised weights whose halved sums end one unit in the last place short
// of 1 (golden.py), so that only a uniform of 1 lies above; then with weights
// short of 1 by far, where several uniforms do.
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
    // The running sum of the interval probabilities, the end points' outer
    // halves folded into the end intervals.
    const std::vector<double>& w = c.w;
    const double S = (((0.0 + (2 * w[0] + w[1]) * 0.5) + (w[1] + w[2]) * 0.5) + (w[2] + w[3]) * 0.5) +
                     (2 * w[4] + w[3]) * 0.5;
    for (int a = 0; a < n; ++a) {
      SCOPED_TRACE(a);
      const bool above = a >= n - c.unassigned;
      EXPECT_EQ(c.u[static_cast<std::size_t>(a)] > S, above);
      if (above) {
        EXPECT_EQ(p.out[a], 5.0);
      }
    }
    const std::vector<double> got = Values(p.out);
    EXPECT_TRUE(std::is_sorted(got.begin(), got.end()));
  }
}

// Only the values change, not the indices.
TEST(PlaceDraws, WritesOnlyTheValues) {
  ParticleSet x(3), w(3), out(3);
  Assign(x, {0, 1, 2});
  Assign(w, {0.25, 0.5, 0.25});
  Assign(out, {0.2, 0.5, 0.9});
  for (int i = 0; i < 3; ++i) {
    out.items[i].index = 100 + i;
  }
  PlaceDraws(out, x, w, 1.0);
  EXPECT_NEAR(out[0], 0.2, 1e-15);
  EXPECT_EQ(out[1], 1.0);
  EXPECT_EQ(out[2], 2.0);
  EXPECT_EQ(structpf_test::Indices(out), (std::vector<int>{100, 101, 102}));
}

// Exactly n draws, first thing, u[j-1] = U_j / n + (j - 1) / n, placed with
// the weights w / B; the sum of the exponentials in index order; the same
// generator state, support and weights give the same cloud.
TEST(ResampleInOnePass, DrawsNUniformsPlacesThemAndSumsTheirExponentials) {
  const int n = 7, nx = 4;
  structpf::RandSeed(31);
  std::vector<double> U;
  for (int j = 0; j <= n; ++j) U.push_back(structpf::RandUniform());

  ParticleSet x(nx), w(nx), out(n), expected(n), again(n);
  Assign(x, {-1.0, 0.5, 0.75, 2.0});
  // Unnormalised, with a sum whose divisions round.
  Assign(w, {0.3, 1.2, 0.9, 0.6});
  const double B = ((0.3 + 1.2) + 0.9) + 0.6;
  structpf::RandSeed(31);
  const double sum = structpf::ResampleInOnePass(out, x, w, B);
  EXPECT_EQ(structpf::RandUniform(), U[n]);

  for (int j = 1; j <= n; ++j) {
    expected[j - 1] = (U[static_cast<std::size_t>(j - 1)] / n) + (static_cast<double>(j - 1) / n);
  }
  PlaceDraws(expected, x, w, B);
  const std::vector<double> got = Values(out);
  EXPECT_TRUE(structpf_test::SameBits(got, Values(expected)));
  double exps = 0.0;
  for (const double v : got) exps = exps + std::exp(v);
  EXPECT_EQ(sum, exps);

  // Against the weights normalised first.
  ParticleSet normalised(nx), fromNormalised(n);
  for (int i = 0; i < nx; ++i) normalised[i] = w[i] / B;
  for (int j = 0; j < n; ++j) fromNormalised[j] = (U[static_cast<std::size_t>(j)] / n) + (static_cast<double>(j) / n);
  PlaceDraws(fromNormalised, x, normalised, 1.0);
  EXPECT_TRUE(structpf_test::SameBits(got, Values(fromNormalised)));

  EXPECT_TRUE(std::is_sorted(got.begin(), got.end()));
  EXPECT_GE(got.front(), -1.0);
  EXPECT_LE(got.back(), 2.0);
  structpf::RandSeed(31);
  EXPECT_EQ(structpf::ResampleInOnePass(again, x, w, B), sum);
  EXPECT_EQ(Values(again), got);
}

}  // namespace

namespace {

using structpf::Chunks;
using structpf::PlaceStratified;
using structpf::PoolOfThisThread;
using structpf::ResampleInParts;
using structpf::StratifiedUniform;
using structpf::WorkerPool;

std::uint64_t Bits(double v) {
  std::uint64_t b;
  std::memcpy(&b, &v, sizeof b);
  return b;
}

// The resampling in parts given the guesses a run's weight sum gives it:
// the parts its running sum takes in one step place every draw where the
// one-thread placement does, and so do guesses that are off by a factor, a
// sum that crosses powers of two inside parts, ties, and weights that are
// not all finite numbers >= 0 (which the calling thread places).
// Each resampling and its output serve every case of its size, as a run's
// do its observations: nothing of a case may stand in for the next's.
TEST(ResampleInParts, WithGuessesPlacesAsOneThreadDoes) {
  WorkerPool& pool = PoolOfThisThread(8);
  std::map<std::pair<int, int>, std::pair<std::unique_ptr<ResampleInParts>, std::unique_ptr<ParticleSet>>> kept;
  std::mt19937_64 g(21);
  std::uniform_real_distribution<double> uniform(0.0, 1.0);
  const int sizes[] = {3, 100, 2048, 5000, 10000};
  for (int t = 0; t < 60; ++t) {
    const int M = sizes[t % 5];
    const int threads = t % 2 == 0 ? 8 : 3;
    const int kind = (t / 5) % 6;
    ParticleSet x(M), w(M), expected(M);
    auto& mine = kept[{M, threads}];
    if (!mine.first) {
      mine.first = std::make_unique<ResampleInParts>(M, M, threads, 2 * threads);
      mine.second = std::make_unique<ParticleSet>(M);
    }
    ResampleInParts& resample = *mine.first;
    ParticleSet& out = *mine.second;
    std::vector<double> U(static_cast<std::size_t>(M)), stratified(U.size());
    const double scale = std::ldexp(1.0, static_cast<int>(uniform(g) * 400) - 200);
    double value = 4.0;
    for (int i = 0; i < M; ++i) {
      value += 0.01 * uniform(g);
      x[i] = value;
      const double z = (i - M / 2.0) / (M / 6.0 + 1);
      w[i] = scale * std::exp(-z * z) * (0.5 + uniform(g));
      if (kind == 1) w[i] = std::ldexp(1.0 + std::floor(uniform(g) * 4), -static_cast<int>(uniform(g) * 40));
      if (kind == 2 && i % 3 == 0) w[i] = 0.0;
      U[static_cast<std::size_t>(i)] = uniform(g);
    }
    if (kind == 3) w[M / 2] = std::numeric_limits<double>::quiet_NaN();
    if (kind == 4) w[M / 3] = -w[M / 3];
    double B = 0.0;
    for (int i = 0; i < M; ++i) B = B + w[i];
    for (int k = 0; k < M; ++k) {
      stratified[static_cast<std::size_t>(k)] = StratifiedUniform(U[static_cast<std::size_t>(k)], k, M);
    }
    PlaceStratified(expected, x, w, B, stratified.data());
    double expectedSum = 0.0;
    for (int i = 0; i < M; ++i) expectedSum += std::exp(expected[i]);
    const Chunks chunks(M, threads);
    for (double skew : {1.0, 0.6, 1.7}) {
      SCOPED_TRACE("case " + std::to_string(t) + ", M = " + std::to_string(M) + ", guesses times " +
                   std::to_string(skew));
      std::vector<double> before(static_cast<std::size_t>(chunks.count));
      double sum = 0.0;
      for (int c = 0; c < chunks.count; ++c) {
        before[static_cast<std::size_t>(c)] = sum * skew;
        for (int i = chunks.Begin(c); i < chunks.End(c); ++i) sum = sum + w[i];
      }
      resample.Resample(out, x, w, B, stratified.data(), pool, before.data());
      int wrong = 0;
      for (int i = 0; i < M; ++i) wrong += Bits(out[i]) != Bits(expected[i]) ? 1 : 0;
      EXPECT_EQ(wrong, 0);
      EXPECT_EQ(Bits(resample.SumOfExponentials()), Bits(expectedSum));
    }
  }
}

}  // namespace
