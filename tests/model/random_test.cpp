// The generator's stream: golden values from golden.py, an independent
// implementation of MT19937 with the 69069 seeding (Python integers and IEEE
// doubles, so the uniforms agree bit for bit).
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdint>
#include <limits>
#include <thread>
#include <vector>

#include "model/normal.hpp"
#include "model/random.hpp"

namespace {

using structpf::RandNormal;
using structpf::RandSeed;
using structpf::RandUniform;
using structpf::SeedBits;
using structpf::SeedInRange;
using structpf::SeedWord;

constexpr double kScale = 2.3283064359965952e-10;  // (2^32 - 1) / 2^64

// The tempered word behind a uniform. u = (y + 1) * kScale carries a relative
// rounding error of at most 2^-53, far below half a unit of y + 1 <= 2^32,
// so rounding u / kScale gives y + 1 back exactly.
std::uint32_t TemperedWord(double u) { return static_cast<std::uint32_t>(std::llround(u / kScale) - 1); }

std::vector<double> Draws(int n) {
  std::vector<double> out;
  for (int i = 0; i < n; ++i) out.push_back(RandUniform());
  return out;
}

// First uniforms after RandSeed(4357), the default seed.
constexpr double kFirst4357[3] = {0x1.55cc9586aa337p-1, 0x1.79f11f6a860eep-2, 0x1.731d02428ce30p-1};
constexpr double k624th4357 = 0x1.190cba16e6f34p-3;  // last word of the first block
constexpr double k625th4357 = 0x1.f2238cee0ddc7p-3;  // first word of the second block

TEST(RandUniform, DefaultSeedStartsWithThePublishedWords) {
  RandSeed(4357);
  const std::vector<double> u = Draws(3);
  const std::uint32_t words[3] = {2867219139U, 1585203162U, 3113124129U};
  const double approx[3] = {0.6675764777, 0.3690838727, 0.7248306948};
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(TemperedWord(u[i]), words[i]);
    EXPECT_EQ(u[i], kFirst4357[i]);
    EXPECT_NEAR(u[i], approx[i], 1e-10);
  }
}

TEST(RandUniform, BlockBoundaryAt624Draws) {
  RandSeed(4357);
  const std::vector<double> u = Draws(625);
  EXPECT_EQ(u[623], k624th4357);
  EXPECT_NEAR(u[623], 0.1372313059, 1e-10);
  EXPECT_EQ(u[624], k625th4357);
  EXPECT_NEAR(u[624], 0.2432318697, 1e-10);
}

// Seeds at the ends of the 32-bit range; 0xffffffff is what a seed of -1
// becomes. Seed 0 makes word 0 zero and must still work.
TEST(RandUniform, FirstDrawAfterSeed) {
  struct Case {
    std::uint32_t seed;
    double bits;
    double approx;
  };
  const Case cases[] = {
      {1U, 0x1.a7ed73ca58129p-1, 0.8279834923},
      {0U, 0x1.c75c7c9e38a38p-4, 0.1111721867},
      {0xffffffffU, 0x1.2b4f5342d4b0bp-2, 0.2922947893},
      {4357U, kFirst4357[0], 0.6675764777},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.seed);
    RandSeed(c.seed);
    const double u = RandUniform();
    EXPECT_EQ(u, c.bits);
    EXPECT_NEAR(u, c.approx, 1e-10);
  }
}

// Folding a whole-number seed to the generator's 32 bits, at the ends of each
// range: the expected words are the two's-complement low halves, worked out
// by hand.
TEST(SeedWord, TakesTheLow32BitsAsTheIntOfTheSameBits) {
  struct Case {
    std::int64_t whole;
    std::uint32_t bits;
    int word;
  };
  const Case cases[] = {
      {0, 0u, 0},
      {5, 5u, 5},
      {-1, 0xffffffffu, -1},
      {-3, 0xfffffffdu, -3},
      {INT_MAX, 0x7fffffffu, INT_MAX},
      {std::int64_t{1} << 31, 0x80000000u, INT_MIN},   // past INT_MAX: the lowest int
      {(std::int64_t{1} << 32) - 1, 0xffffffffu, -1},  // the largest 32-bit word
      {(std::int64_t{1} << 32) + 5, 5u, 5},            // above 32 bits only the low ones count
      {INT64_MIN, 0u, 0},
      {INT64_MAX, 0xffffffffu, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.whole);
    EXPECT_EQ(SeedBits(c.whole), c.bits);
    EXPECT_EQ(SeedWord(c.whole), c.word);
  }
}

// [-2^63, 2^63) and nothing beyond, NaN included.
TEST(SeedInRange, AcceptsExactlyTheSigned64BitIntegers) {
  EXPECT_TRUE(SeedInRange(-0x1p63));
  EXPECT_TRUE(SeedInRange(0x1p63 - 1024));  // the largest double below 2^63
  EXPECT_TRUE(SeedInRange(0.0));
  EXPECT_FALSE(SeedInRange(0x1p63));
  EXPECT_FALSE(SeedInRange(std::nextafter(-0x1p63, -INFINITY)));
  EXPECT_FALSE(SeedInRange(NAN));
}

// Each thread starts with a state that was never seeded; its first draw seeds
// with 4357. A fresh thread sees that state whatever this thread did.
TEST(RandUniform, UnseededThreadStartsAsDefaultSeed) {
  RandSeed(1);
  (void)RandUniform();
  std::vector<double> fromThread;
  std::thread([&fromThread] { fromThread = Draws(625); }).join();
  ASSERT_EQ(fromThread.size(), 625U);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(fromThread[i], kFirst4357[i]) << i;
  EXPECT_EQ(fromThread[623], k624th4357);
  EXPECT_EQ(fromThread[624], k625th4357);
  RandSeed(4357);
  EXPECT_EQ(Draws(625), fromThread);
}

TEST(RandUniform, ThreadsDoNotShareState) {
  RandSeed(4357);
  std::thread([] {
    RandSeed(1);
    (void)Draws(10);
  }).join();
  EXPECT_EQ(RandUniform(), kFirst4357[0]);
}

// A reseed throws away the rest of the block, wherever the stream stood: the
// next draw is the first of a freshly regenerated block.
TEST(RandSeed, ReseedingMidBlockDiscardsTheRest) {
  for (int drawn : {1, 10, 300, 623, 624, 625, 1000}) {
    SCOPED_TRACE(drawn);
    RandSeed(0xffffffffU);
    (void)Draws(drawn);
    RandSeed(4357);
    const std::vector<double> u = Draws(625);
    EXPECT_EQ(u[0], kFirst4357[0]);
    EXPECT_EQ(u[1], kFirst4357[1]);
    EXPECT_EQ(u[623], k624th4357);
    EXPECT_EQ(u[624], k625th4357);
  }
}

TEST(RandUniform, StaysStrictlyInsideTheUnitInterval) {
  // 2^32 * kScale = 1 - 2^-32 exactly: the largest value y = 2^32 - 1 gives.
  EXPECT_EQ(4294967296.0 * kScale, 0.9999999997671694);
  EXPECT_EQ(4294967296.0 * kScale, 1.0 - 0x1p-32);
  RandSeed(12345);
  for (int i = 0; i < 200000; ++i) {
    const double u = RandUniform();
    ASSERT_GE(u, kScale);
    ASSERT_LE(u, 0.9999999997671694);
  }
}

// Every deviate costs exactly one uniform, which the filter's fixed draw
// order relies on.
// Draws in bulk are the same draws one at a time, from an unseeded thread
// too, across block ends and from the middle of a block; and snapshots put
// the stream back where it was.
TEST(RandUniforms, AreTheDrawsOneAtATime) {
  std::thread([] {
    std::vector<double> bulk(2000);
    structpf::RandUniforms(bulk.data(), 700);  // an unseeded thread: seed 4357
    structpf::RandUniforms(bulk.data() + 700, 0);
    structpf::RandUniforms(bulk.data() + 700, 1300);
    structpf::RandSeed(4357U);
    for (int i = 0; i < 2000; ++i) {
      ASSERT_EQ(bulk[i], structpf::RandUniform()) << i;
    }
  }).join();
  structpf::RandSeed(99U);
  for (int i = 0; i < 10; ++i) {
    static_cast<void>(structpf::RandUniform());
  }
  structpf::GeneratorSnapshot before;
  structpf::SaveGenerator(before);
  std::vector<double> bulk(1250);
  structpf::RandUniforms(bulk.data(), 1250);
  structpf::RestoreGenerator(before);
  for (int i = 0; i < 1250; ++i) {
    ASSERT_EQ(bulk[i], structpf::RandUniform()) << i;
  }
}

TEST(RandNormal, TakesExactlyOneUniform) {
  RandSeed(4357);
  const std::vector<double> u = Draws(4);
  RandSeed(4357);
  EXPECT_EQ(RandNormal(), structpf::NormInv(u[0]));
  EXPECT_EQ(RandNormal(), structpf::NormInv(u[1]));
  EXPECT_EQ(RandUniform(), u[2]);
  EXPECT_EQ(RandNormal(), structpf::NormInv(u[3]));
}

}  // namespace

namespace {

TEST(RandNormal, StaysWithinTheImageOfTheUniformRange) {
  // NormInv at the smallest and largest uniform (golden.py).
  const double lowest = -0x1.8ebc950467e60p+2;
  const double highest = 0x1.8ebc95045ddf6p+2;
  EXPECT_EQ(structpf::NormInv(kScale), lowest);
  EXPECT_EQ(structpf::NormInv(0.9999999997671694), highest);
  EXPECT_NEAR(lowest, -6.2302601378, 1e-10);
  EXPECT_NEAR(highest, 6.2302601378, 1e-10);
  RandSeed(777);
  for (int i = 0; i < 200000; ++i) {
    const double z = RandNormal();
    ASSERT_GE(z, lowest);
    ASSERT_LE(z, highest);
  }
}

}  // namespace
