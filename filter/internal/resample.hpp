#pragma once

#include "particle_set.hpp"

namespace structpf {

// Smooth (piecewise-linear) resampling with stratified uniforms. From nx
// sorted support points x with normalised weights w[i] / B (w unnormalised,
// B their sum) it builds the continuous distribution that puts w[0]/2 on
// x[0], w[nx-1]/2 on x[nx-1] and (w[m-1] + w[m])/2 evenly on each interval
// [x[m-1], x[m]], and maps n stratified uniforms through its inverse. The
// results ascend. Neither function allocates.

// The stratified uniform of draw k (0-based) of n from the generator's
// uniform U: U / n + k / n.
inline double StratifiedUniform(double U, int k, int n) { return (U / n) + (static_cast<double>(k) / n); }

// The resampling of the filter run, with n = out.count draws from
// nx = x.count support points: draws the uniforms u[j-1] = U_j / n + (j - 1) / n
// in draw order, places them with PlaceDraws, and returns
// exp(out[0]) + exp(out[1]) + ... + exp(out[n-1]), added in index order from
// 0.0. Needs nx >= 3.
double ResampleInOnePass(ParticleSet& out, const ParticleSet& x, const ParticleSet& w, double B);

// exp(x[0]) + exp(x[1]) + ... + exp(x[n-1]), added in index order from 0.0:
// the sum ResampleInOnePass returns, for the mean asset value.
double SumOfExponentials(const ParticleSet& x);

// The values of ResampleInOnePass with the generator's n uniforms drawn
// beforehand, in draw order, and stratified: stratified[k] =
// StratifiedUniform(U_k, k, n); their sum is SumOfExponentials(out).
void PlaceStratified(ParticleSet& out, const ParticleSet& x, const ParticleSet& w, double B,
                     const double* stratified);

// The deterministic part: out holds n = out.count ascending uniforms in
// (0, 1], and each is replaced by the inverse of the distribution at it. Each
// weight is used as w[i] / B, as normalising in place would leave it (B = 1
// takes normalised weights as they are). A uniform above the last running sum
// of the interval probabilities, which can fall a few ulps short of 1, lands
// on x[nx - 1]. Only the values of out change. Needs nx >= 3.
void PlaceDraws(ParticleSet& out, const ParticleSet& x, const ParticleSet& w, double B);

}  // namespace structpf
