#include "proposal.hpp"

#include <cmath>

#include "model/call_value.hpp"
#include "model/random.hpp"

namespace structpf {

void ProposeParticles(ParticleSet& lnV, ParticleSet& eta, double E, double K, double T, const ModelParams& p, int G,
                      double W, ParticleSet& grid) {
  const double step = W / (G - 1);
  const double half = W * 0.5;
  // The grid's inversions, a block at a time, side by side. Each block
  // starts without roots to extrapolate from, so its first four inversions
  // evaluate every pass: blocks of 256 (4 KiB of stack) keep that rare.
  constexpr int kBlock = 256;
  double perturbed[kBlock];
  double inverted[kBlock];
  for (int begin = 0; begin < G; begin += kBlock) {
    const int size = G - begin < kBlock ? G - begin : kBlock;
    for (int b = 0; b < size; ++b) {
      perturbed[b] = E * std::exp((begin + b) * step - half);
    }
    GetlnV_centerBatch(perturbed, size, K, T, p, inverted);
    for (int b = 0; b < size; ++b) {
      grid[begin + b] = inverted[b];
    }
  }
  const int M = lnV.count;
  // The draws first, then the interpolation in a loop of its own: without
  // the generator's calls in between, the divisions of many particles are
  // in flight at once.
  for (int i = 0; i < M; ++i) {
    eta[i] = RandNormal() * p.delta;
  }
  for (int i = 0; i < M; ++i) {
    // Index of the first noise level at or above eta[i]. It is tested as a
    // double: with delta = 0 the quotient is 0/0, which counts as l <= 0, and
    // converting such a value (or an infinite one) to int is undefined.
    const double l = std::ceil((half + eta[i]) / step);
    if (!(l > 0)) {
      lnV[i] = grid[0];
    } else if (l > G - 1) {
      lnV[i] = grid[G - 1];
    } else {
      const int li = static_cast<int>(l);
      const double o = ((li * step - half) - eta[i]) / step;
      lnV[i] = (1 - o) * grid[li] + o * grid[li - 1];
    }
  }
}

}  // namespace structpf
