#pragma once

#include <cmath>

#include "model/normal.hpp"
#include "model/params.hpp"
#include "particle_set.hpp"

namespace structpf {

// The inversion grid size for M particles: max(21, M / 20).
int GridSize(int M);

// The span W of the noise grid: ten standard deviations of the pricing
// noise, W = 10 delta.
inline double GridSpan(const ModelParams& p) { return p.delta * 10.0; }

// Grid inversions per block: each block starts without roots to extrapolate
// from, so its first four inversions evaluate every pass; blocks of 256 (4 KiB
// of stack) keep that rare. A run on several threads takes a block per chunk.
constexpr int kInversionBlock = 256;

// The noise value of a draw from the generator's uniform U: delta Phi^-1(U),
// the normal that RandNormal() makes of U, scaled.
inline double NoiseValue(double U, const ModelParams& p) { return NormInv(U) * p.delta; }

// Draws one observation's proposal. Inverts the call value at the G noise
// levels x_j = j W / (G - 1) - W / 2 into grid[j] = GetlnV_center(E exp(x_j),
// K, T, p), then for each position i in order draws eta[i] =
// NoiseValue(RandUniform(), p) and sets lnV[i] to the linear interpolation
// of the grid at eta[i], flat beyond the span. M = lnV.count draws; eta holds
// at least M and grid at least G elements. Values come out in draw order. A
// failed inversion throws BracketError before anything is drawn.
void ProposeParticles(ParticleSet& lnV, ParticleSet& eta, double E, double K, double T, const ModelParams& p, int G,
                      double W, ParticleSet& grid);

// The proposal's noise grid for G levels over a span W: level j at
// x_j = j step - half, step = W / (G - 1), half = W / 2.
struct NoiseGrid {
  NoiseGrid(int G, double W) : G(G), step(W / (G - 1)), half(W * 0.5) {}

  // The perturbed equity value of level j, E exp(x_j).
  double Equity(double E, int j) const { return E * std::exp(j * step - half); }

  // The linear interpolation at eta of the inverted values grid[0 .. G-1],
  // flat beyond the span.
  template <class Values>
  double Interpolate(const Values& grid, double eta) const {
    // Index of the first noise level at or above eta. It is tested as a
    // double: with delta = 0 the quotient is 0/0, which counts as l <= 0, and
    // converting such a value (or an infinite one) to int is undefined.
    const double l = std::ceil((half + eta) / step);
    if (!(l > 0)) {
      return grid[0];
    }
    if (l > G - 1) {
      return grid[G - 1];
    }
    const int li = static_cast<int>(l);
    const double o = ((li * step - half) - eta) / step;
    return (1 - o) * grid[li] + o * grid[li - 1];
  }

  int G;
  double step;
  double half;
};

}  // namespace structpf
