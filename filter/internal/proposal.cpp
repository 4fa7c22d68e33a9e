#include "proposal.hpp"

#include <cmath>

#include "model/call_value.hpp"
#include "model/random.hpp"

namespace structpf {

int GridSize(int M) {
  const int quotient = M / 20;
  return quotient > 21 ? quotient : 21;
}

void ProposeParticles(ParticleSet& lnV, ParticleSet& eta, double E, double K, double T, const ModelParams& p, int G,
                      double W, ParticleSet& grid) {
  const NoiseGrid levels(G, W);
  // The grid's inversions, a block at a time, side by side.
  double perturbed[kInversionBlock];
  double inverted[kInversionBlock];
  for (int begin = 0; begin < G; begin += kInversionBlock) {
    const int size = G - begin < kInversionBlock ? G - begin : kInversionBlock;
    for (int b = 0; b < size; ++b) {
      perturbed[b] = levels.Equity(E, begin + b);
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
    eta[i] = NoiseValue(RandUniform(), p);
  }
  for (int i = 0; i < M; ++i) {
    lnV[i] = levels.Interpolate(grid, eta[i]);
  }
}

}  // namespace structpf
