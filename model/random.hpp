#pragma once

#include <cstdint>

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
double RandUniform();

// A standard normal deviate from exactly one uniform: NormInv(RandUniform()).
double RandNormal();

}  // namespace structpf
