#include "random.hpp"

namespace structpf {
namespace random_detail {

thread_local GeneratorState state;

}  // namespace random_detail

namespace {

using random_detail::kBlockUsed;
using random_detail::kStateWords;
using random_detail::state;

// MT19937 constants (Matsumoto and Nishimura, 1998).
constexpr int kMiddleDistance = 397;
constexpr std::uint32_t kTwistMatrix = 0x9908b0dfU;
constexpr std::uint32_t kUpperMask = 0x80000000U;
constexpr std::uint32_t kLowerMask = 0x7fffffffU;

// Knuth's linear congruential generator that fills the state from the seed.
constexpr std::uint32_t kSeedMultiplier = 69069U;
constexpr std::uint32_t kDefaultSeed = 4357U;

// A state that has never been filled.
constexpr int kNeverSeeded = kBlockUsed + 1;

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

void RandUniforms(double* out, int n) {
  random_detail::GeneratorState& s = state;
  int i = 0;
  while (i < n) {
    if (s.next >= kBlockUsed) {
      random_detail::Regenerate();
    }
    // The rest of the block, or of the draws, without a look at the block's
    // end per draw.
    const int take = n - i < kBlockUsed - s.next ? n - i : kBlockUsed - s.next;
    const std::uint32_t* const words = s.words + s.next;
    for (int j = 0; j < take; ++j) {
      out[i + j] = random_detail::TemperedUniform(words[j]);
    }
    s.next += take;
    i += take;
  }
}

void SaveGenerator(GeneratorSnapshot& snapshot) { snapshot.state = state; }

void RestoreGenerator(const GeneratorSnapshot& snapshot) { state = snapshot.state; }

namespace random_detail {

void Regenerate() {
  if (state.next == kNeverSeeded) {
    RandSeed(kDefaultSeed);
  }
  constexpr std::uint32_t kTwistTable[2] = {0U, kTwistMatrix};
  std::uint32_t* const mt = state.words;
  const auto twist = [&](int k, int following, int middle) {
    const std::uint32_t y = (mt[k] & kUpperMask) | (mt[following] & kLowerMask);
    mt[k] = mt[middle] ^ (y >> 1) ^ kTwistTable[y & 1U];
  };
  // In place and ascending, word k from words k + 1 and k + 397 modulo 624:
  // words from 227 on read words of this same pass, and the last word
  // combines with the regenerated word 0. Three ranges spare the modulo.
  constexpr int kWrap = kStateWords - kMiddleDistance;
  int k = 0;
  for (; k < kWrap; ++k) {
    twist(k, k + 1, k + kMiddleDistance);
  }
  for (; k < kStateWords - 1; ++k) {
    twist(k, k + 1, k - kWrap);
  }
  twist(kStateWords - 1, 0, kMiddleDistance - 1);
  state.next = 0;
}

}  // namespace random_detail
}  // namespace structpf
