#pragma once

#include "particle_set.hpp"

namespace structpf {

// Smooth (piecewise-linear) resampling with stratified uniforms. From nx
// sorted support points x with normalised weights w it builds the continuous
// distribution that puts w[0]/2 on x[0], w[nx-1]/2 on x[nx-1] and
// (w[m-1] + w[m])/2 evenly on each interval [x[m-1], x[m]], and maps n
// stratified uniforms through its inverse. The results ascend.
//
// The workspace is built once per run and reused by every call; a call
// allocates nothing.
class ResampleWork {
 public:
  // Needs nx >= 1 for the interval set; the resampling itself needs nx >= 3.
  ResampleWork(int n, int nx);
  ResampleWork(const ResampleWork&) = delete;
  ResampleWork& operator=(const ResampleWork&) = delete;

  // Draws n uniforms, u[j-1] = U_j / n + (j - 1) / n, then PlaceDraws. The
  // sizes are the workspace's: x and w hold at least nx and out at least n
  // elements. Only the values of out[0 .. n-1] change.
  void SmoothResample(ParticleSet& out, const ParticleSet& x, const ParticleSet& w);

  // The deterministic part: from the ascending uniforms already in u, fills
  // lambda, bin and frac and writes the n new values into out.
  void PlaceDraws(ParticleSet& out, const ParticleSet& x, const ParticleSet& w);

  const int n;         // draws per call
  const int nx;        // support points; nx - 1 intervals
  ParticleSet u;       // the stratified uniforms, ascending
  ParticleSet bin;     // 1-based interval of each draw, as a double
  ParticleSet lambda;  // probability of each interval
  ParticleSet frac;    // position of each draw within its interval's probability
};

// The same resampling for the filter run, with one pass over the intervals
// and without a workspace: SmoothResample with n = out.count draws from
// nx = x.count support points, where w holds the unnormalised weights and B
// their sum, each weight used as w[i] / B, as normalising in place would
// leave it. Draws the n uniforms in draw order (held in out until placed),
// merges them with the intervals, placing each draw as it is assigned, and
// returns exp(out[0]) + exp(out[1]) + ... + exp(out[n-1]), added in index
// order from 0.0 in a loop of its own (the exponentials of many draws in
// flight at once). Needs nx >= 3.
double ResampleInOnePass(ParticleSet& out, const ParticleSet& x, const ParticleSet& w, double B);

}  // namespace structpf
