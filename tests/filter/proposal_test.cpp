// The proposal: the inversion grid and the interpolation at the noise draws.
// The noise values are the generator's own, so the cases that need a noise
// value at a chosen place choose the span W around a known first draw.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "filter/internal/proposal.hpp"
#include "model/call_value.hpp"
#include "model/errors.hpp"
#include "model/random.hpp"
#include "sets.hpp"
#include "support/capture_console.hpp"

namespace {

using structpf::GetlnV_center;
using structpf::ModelParams;
using structpf::ParticleSet;
using structpf::ProposeParticles;
using structpf_test::Values;

constexpr double kE = 25.0, kK = 80.0, kT = 1.0;
constexpr double kSentinel = -12345.0;
const ModelParams kParams{0.2, 0.05, 0.08, 1.0 / 250, 0.005};

// First deviate after RandSeed(seed).
double FirstNormal(std::uint32_t seed) {
  structpf::RandSeed(seed);
  return structpf::RandNormal();
}

// The uniform that follows `draws` draws after RandSeed(seed).
double UniformAfter(std::uint32_t seed, int draws) {
  structpf::RandSeed(seed);
  for (int i = 0; i < draws; ++i) (void)structpf::RandUniform();
  return structpf::RandUniform();
}

struct Proposal {
  explicit Proposal(int M, int G) : lnV(M), eta(M), grid(G) {
    for (int j = 0; j < G; ++j) grid[j] = kSentinel;
  }
  void Run(std::uint32_t seed, const ModelParams& p, int G, double W) {
    structpf::RandSeed(seed);
    ProposeParticles(lnV, eta, kE, kK, kT, p, G, W, grid);
  }
  ParticleSet lnV, eta, grid;
};

// Seeds whose first deviate is positive and negative.
std::uint32_t SeedWithSign(bool positive) {
  for (std::uint32_t s = 1;; ++s) {
    if ((FirstNormal(s) > 0) == positive) return s;
  }
}

TEST(ProposeParticles, GridIsTheInversionAtEachNoiseLevelAndDrawsComeInOrder) {
  const int M = 60, G = 21;
  const double W = 10 * kParams.delta;
  Proposal a(M, G);
  a.Run(5, kParams, G, W);
  const double step = W / (G - 1), half = W * 0.5;
  for (int j = 0; j < G; ++j) {
    EXPECT_EQ(a.grid[j], GetlnV_center(kE * std::exp(j * step - half), kK, kT, kParams)) << j;
    if (j > 0) {
      EXPECT_GT(a.grid[j], a.grid[j - 1]);
    }
  }
  // One deviate per particle, in position order, scaled by delta: exactly M
  // uniforms, and the generator stands right after them.
  const double next = structpf::RandUniform();
  structpf::RandSeed(5);
  bool ascending = true;
  for (int i = 0; i < M; ++i) {
    EXPECT_EQ(a.eta[i], structpf::RandNormal() * kParams.delta) << i;
    EXPECT_GE(a.lnV[i], a.grid[0]);
    EXPECT_LE(a.lnV[i], a.grid[G - 1]);
    if (i > 0 && a.lnV[i] < a.lnV[i - 1]) ascending = false;
  }
  EXPECT_EQ(next, UniformAfter(5, M));
  EXPECT_FALSE(ascending) << "values come out in draw order";
  // Same arguments, same grid; the particles differ only through the draws.
  Proposal b(M, G);
  b.Run(6, kParams, G, W);
  EXPECT_EQ(Values(b.grid), Values(a.grid));
  EXPECT_NE(Values(b.lnV), Values(a.lnV));
}

// eta = -half gives l = 0 exactly; eta = +half gives the top level up to
// rounding; with three levels at -2 eta, 0 and 2 eta, a noise value eta lies
// halfway between the two upper ones.
TEST(ProposeParticles, NoiseAtGridLevelsAndHalfway) {
  const ModelParams& p = kParams;
  {
    const std::uint32_t seed = SeedWithSign(false);
    const double eta = FirstNormal(seed) * p.delta;
    Proposal a(1, 21);
    a.Run(seed, p, 21, -2 * eta);
    ASSERT_EQ(a.eta[0], eta);
    EXPECT_EQ(a.lnV[0], a.grid[0]);
  }
  const std::uint32_t seed = SeedWithSign(true);
  const double eta = FirstNormal(seed) * p.delta;
  {
    Proposal a(1, 21);
    a.Run(seed, p, 21, 2 * eta);
    EXPECT_NEAR(a.lnV[0], a.grid[20], 4e-15);
  }
  {
    // Five levels -2 eta, -eta, 0, eta, 2 eta: eta sits on level 3.
    Proposal a(1, 5);
    a.Run(seed, p, 5, 4 * eta);
    EXPECT_NEAR(a.lnV[0], a.grid[3], 4e-15);
  }
  {
    Proposal a(1, 3);
    a.Run(seed, p, 3, 4 * eta);
    EXPECT_NEAR(a.lnV[0], (a.grid[1] + a.grid[2]) / 2, 4e-15);
    EXPECT_GT(a.grid[2] - a.grid[1], 1e-3);  // the two differ, so the mean shows
  }
}

TEST(ProposeParticles, FlatBeyondTheSpan) {
  const int M = 400, G = 21;
  // A span of 1e-4 against noise of standard deviation 0.005: most draws lie
  // outside it.
  Proposal a(M, G);
  a.Run(11, kParams, G, 1e-4);
  int below = 0, above = 0;
  for (int i = 0; i < M; ++i) {
    if (a.eta[i] <= -5e-5) {
      EXPECT_EQ(a.lnV[i], a.grid[0]);
      ++below;
    } else if (a.eta[i] > 5e-5) {
      EXPECT_EQ(a.lnV[i], a.grid[G - 1]);
      ++above;
    }
  }
  EXPECT_GT(below, 150);
  EXPECT_GT(above, 150);
}

// delta = 0: W, step and half are 0, every grid point is the inversion at E
// itself, and 0/0 counts as l <= 0.
TEST(ProposeParticles, ZeroDeltaGivesTheInversionAtE) {
  ModelParams p = kParams;
  p.delta = 0.0;
  const int M = 20, G = 21;
  Proposal a(M, G);
  a.Run(3, p, G, 10 * p.delta);
  const double exact = GetlnV_center(kE, kK, kT, p);
  for (int j = 0; j < G; ++j) EXPECT_EQ(a.grid[j], exact) << j;
  for (int i = 0; i < M; ++i) {
    EXPECT_EQ(a.eta[i], 0.0);
    EXPECT_EQ(a.lnV[i], exact) << i;
  }
  const double next = structpf::RandUniform();
  EXPECT_EQ(next, UniformAfter(3, M));
}

TEST(ProposeParticles, NoParticlesStillBuildsTheGridAndDrawsNothing) {
  Proposal a(0, 21);
  a.Run(8, kParams, 21, 10 * kParams.delta);
  const double next = structpf::RandUniform();
  EXPECT_EQ(next, UniformAfter(8, 0));
  Proposal b(4, 21);
  b.Run(8, kParams, 21, 10 * kParams.delta);
  EXPECT_EQ(Values(a.grid), Values(b.grid));
}

// A failed inversion ends the proposal in the grid stage, before any draw.
TEST(ProposeParticles, BracketFailureBeforeAnyDraw) {
  for (int M : {0, 5}) {
    SCOPED_TRACE(M);
    ParticleSet lnV(M), eta(M), grid(21);
    for (int i = 0; i < M; ++i) lnV[i] = eta[i] = kSentinel;
    structpf_test::CaptureConsole console;
    structpf::ScopedConsole installed(console);
    structpf::RandSeed(8);
    EXPECT_THROW(ProposeParticles(lnV, eta, kE, -kK, kT, kParams, 21, 0.05, grid), structpf::BracketError);
    EXPECT_EQ(console.prints.size(), 3U);
    const double next = structpf::RandUniform();
    EXPECT_EQ(next, UniformAfter(8, 0));
    for (int i = 0; i < M; ++i) {
      EXPECT_EQ(lnV[i], kSentinel);
      EXPECT_EQ(eta[i], kSentinel);
    }
  }
}

}  // namespace
