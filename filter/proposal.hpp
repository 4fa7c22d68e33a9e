#pragma once

#include "model/params.hpp"
#include "particle_set.hpp"

namespace structpf {

// Draws one observation's proposal. Inverts the call value at the G noise
// levels x_j = j W / (G - 1) - W / 2 into grid[j] = GetlnV_center(E exp(x_j),
// K, T, p), then for each position i in order draws eta[i] = delta
// RandNormal() and sets lnV[i] to the linear interpolation of the grid at
// eta[i], flat beyond the span. M = lnV.count draws; eta holds at least M and
// grid at least G elements. Values come out in draw order. A failed
// inversion throws BracketError before anything is drawn.
void ProposeParticles(ParticleSet& lnV, ParticleSet& eta, double E, double K, double T, const ModelParams& p, int G,
                      double W, ParticleSet& grid);

}  // namespace structpf
