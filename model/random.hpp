#pragma once

#include <climits>
#include <cstdint>

#include "normal.hpp"

// The Mersenne Twister MT19937 (Matsumoto and Nishimura, 1998), seeded through
// the linear congruential generator x -> 69069 x + 1 (mod 2^32).
//
// Each thread has its own generator state, so filters that run on several
// threads never share draws. A thread's state starts unseeded; its first draw
// without a RandSeed seeds it with 4357.

namespace structpf {

// Fills this thread's state from `seed`; the next draw regenerates the block.
void RandSeed(std::uint32_t seed);

// The next draw, (y + 1) * (2^32 - 1) / 2^64 for the tempered word y: strictly
// inside (0, 1), from 2.3283064359965952e-10 to 1 - 2^-32.
inline double RandUniform();

// A standard normal deviate from exactly one uniform: NormInv(RandUniform()).
inline double RandNormal();

// out[0 .. n-1] = the next n draws of RandUniform, in order, with the state
// held in registers between them.
void RandUniforms(double* out, int n);

// A copy of a thread's generator: a run that draws ahead of its need puts
// the draws it did not use back by restoring the copy taken before them.
struct GeneratorSnapshot;

// This thread's generator into `snapshot`, and back.
void SaveGenerator(GeneratorSnapshot& snapshot);
void RestoreGenerator(const GeneratorSnapshot& snapshot);

// ---------------------------------------------------------------------------
// Seeds as the front ends take them: a whole number in [-2^63, 2^63) (a
// host's double truncated toward zero, a Python integer, a flag), of which
// the generator uses the low 32 bits.

// 2^63, the first whole number past the signed 64-bit integers.
constexpr double kTwoPow63 = 9223372036854775808.0;

// A whole number held in a double converts to a signed 64-bit integer.
constexpr bool SeedInRange(double whole) { return whole >= -kTwoPow63 && whole < kTwoPow63; }

// The low 32 bits of `whole`: what RandSeed takes.
constexpr std::uint32_t SeedBits(std::int64_t whole) {
  return static_cast<std::uint32_t>(static_cast<std::uint64_t>(whole));
}

// The low 32 bits of `whole` as the int whose bits they are: what RunFilter
// takes. Written without any out-of-range conversion: 0x80000000 to
// 0xffffffff map to INT_MIN to -1.
constexpr int SeedWord(std::int64_t whole) {
  const std::uint32_t low = SeedBits(whole);
  if (low <= static_cast<std::uint32_t>(INT_MAX)) {
    return static_cast<int>(low);
  }
  return static_cast<int>(low - 0x80000000u) + INT_MIN;
}

// ---------------------------------------------------------------------------
// The draws are defined here so that the filter's loops over particles, two
// draws per particle and step, can inline them; seeding and the regeneration
// of a block, once per 624 draws, stay in random.cpp.

namespace random_detail {

// MT19937 constants (Matsumoto and Nishimura, 1998).
constexpr int kStateWords = 624;
constexpr std::uint32_t kTemperingMaskB = 0x9d2c5680U;
constexpr std::uint32_t kTemperingMaskC = 0xefc60000U;
// (2^32 - 1) / 2^64: maps y + 1 for a 32-bit y strictly inside (0, 1).
constexpr double kUniformScale = 2.3283064359965952e-10;
// `next` of a state whose block is used up (and right after seeding); one
// more marks a state that was never seeded.
constexpr int kBlockUsed = kStateWords;

struct GeneratorState {
  std::uint32_t words[kStateWords] = {};
  int next = kBlockUsed + 1;
};

// This thread's generator.
extern thread_local GeneratorState state;

// Regenerates the block, seeding with 4357 first when never seeded.
void Regenerate();

// The tempered word y mapped into (0, 1).
inline double TemperedUniform(std::uint32_t y) {
  y ^= y >> 11;
  y ^= (y << 7) & kTemperingMaskB;
  y ^= (y << 15) & kTemperingMaskC;
  y ^= y >> 18;
  return (static_cast<double>(y) + 1.0) * kUniformScale;
}

}  // namespace random_detail

inline double RandUniform() {
  using namespace random_detail;
  if (state.next >= kBlockUsed) {
    Regenerate();
  }
  return TemperedUniform(state.words[state.next++]);
}

inline double RandNormal() { return NormInv(RandUniform()); }

struct GeneratorSnapshot {
  random_detail::GeneratorState state;
};

}  // namespace structpf
