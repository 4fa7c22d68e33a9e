#include "random.hpp"

#include "normal.hpp"

namespace structpf {
namespace {

// MT19937 constants (Matsumoto and Nishimura, 1998).
constexpr int kStateWords = 624;
constexpr int kMiddleDistance = 397;
constexpr std::uint32_t kTwistMatrix = 0x9908b0dfU;
constexpr std::uint32_t kUpperMask = 0x80000000U;
constexpr std::uint32_t kLowerMask = 0x7fffffffU;
constexpr std::uint32_t kTemperingMaskB = 0x9d2c5680U;
constexpr std::uint32_t kTemperingMaskC = 0xefc60000U;

// Knuth's linear congruential generator that fills the state from the seed.
constexpr std::uint32_t kSeedMultiplier = 69069U;
constexpr std::uint32_t kDefaultSeed = 4357U;

// (2^32 - 1) / 2^64: maps y + 1 for a 32-bit y strictly inside (0, 1).
constexpr double kUniformScale = 2.3283064359965952e-10;

// kNeverSeeded marks a state that has never been filled; kBlockUsed a block
// whose words are all spent (and the state right after seeding).
constexpr int kNeverSeeded = kStateWords + 1;
constexpr int kBlockUsed = kStateWords;

struct GeneratorState {
  std::uint32_t words[kStateWords] = {};
  int next = kNeverSeeded;
};

thread_local GeneratorState state;

void Regenerate() {
  constexpr std::uint32_t kTwistTable[2] = {0U, kTwistMatrix};
  std::uint32_t* const mt = state.words;
  // In place and ascending: words from 227 on read words of this same pass,
  // and the last word combines with the regenerated word 0.
  for (int k = 0; k < kStateWords; ++k) {
    const std::uint32_t y = (mt[k] & kUpperMask) | (mt[(k + 1) % kStateWords] & kLowerMask);
    mt[k] = mt[(k + kMiddleDistance) % kStateWords] ^ (y >> 1) ^ kTwistTable[y & 1U];
  }
  state.next = 0;
}

}  // namespace

void RandSeed(std::uint32_t seed) {
  // Each word takes the upper halves of two consecutive values of the seeding
  // generator; the seed itself supplies the upper half of word 0.
  for (int k = 0; k < kStateWords; ++k) {
    state.words[k] = seed & 0xffff0000U;
    seed = kSeedMultiplier * seed + 1U;
    state.words[k] |= seed >> 16;
    seed = kSeedMultiplier * seed + 1U;
  }
  state.next = kBlockUsed;
}

double RandUniform() {
  if (state.next >= kBlockUsed) {
    if (state.next == kNeverSeeded) {
      RandSeed(kDefaultSeed);
    }
    Regenerate();
  }
  std::uint32_t y = state.words[state.next++];
  y ^= y >> 11;
  y ^= (y << 7) & kTemperingMaskB;
  y ^= (y << 15) & kTemperingMaskC;
  y ^= y >> 18;
  return (static_cast<double>(y) + 1.0) * kUniformScale;
}

double RandNormal() { return NormInv(RandUniform()); }

}  // namespace structpf
