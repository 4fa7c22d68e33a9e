#include "resample.hpp"

#include <cmath>

#include "model/random.hpp"
#include "smooth_placement.hpp"

namespace structpf {

void PlaceDraws(ParticleSet& out, const ParticleSet& x, const ParticleSet& w, double B) {
  const int n = out.count;
  const int nx = x.count;
  const int last = nx - 1;
  const SmoothPlacement place(x, w, B);

  // The merge of the ascending uniforms with the intervals, each draw placed
  // as it is assigned at its position phi within its interval's probability
  // lambda: the first interval, the middle ones, the last. The end points'
  // outer halves are folded into the first and last intervals. A uniform
  // equal to a running sum belongs to the interval that ends there, and a
  // zero-probability interval receives no draw, so the division never meets
  // a zero.
  int k = 0;
  double S = 0.0;
  double lambda = place.FirstLambda();
  S = S + lambda;
  for (; k < n && out[k] <= S; ++k) {
    out[k] = place.First(out[k], S, lambda);
  }
  double wPrevious = place.w1();
  for (int m = 2; m < last; ++m) {
    const double wm = w[m] / B;
    lambda = SmoothPlacement::MiddleLambda(wPrevious, wm);
    wPrevious = wm;
    S = S + lambda;
    for (; k < n && out[k] <= S; ++k) {
      out[k] = place.Middle(m, out[k], S, lambda);
    }
  }
  lambda = place.LastLambda();
  S = S + lambda;
  for (; k < n && out[k] <= S; ++k) {
    out[k] = place.Last(out[k], S, lambda);
  }
  // The halved weights, summed, can fall a few ulps short of 1; a uniform
  // above the final sum lies at the top of the distribution: the last
  // interval at position 1.
  for (; k < n; ++k) {
    out[k] = place.Last(1.0);
  }
}

double SumOfExponentials(const ParticleSet& x) {
  double sum = 0.0;
  for (int i = 0; i < x.count; ++i) {
    sum += std::exp(x[i]);
  }
  return sum;
}

double ResampleInOnePass(ParticleSet& out, const ParticleSet& x, const ParticleSet& w, double B) {
  const int n = out.count;
  // The stratified uniforms first, in draw order, each held in out until its
  // draw's value replaces it: the merge then calls nothing, and its numbers
  // stay in registers.
  for (int k = 0; k < n; ++k) {
    out[k] = StratifiedUniform(RandUniform(), k, n);
  }
  PlaceDraws(out, x, w, B);
  // The sum in a loop of its own: apart from the merge's chain of
  // comparisons, the exponentials of many draws are in flight at once.
  return SumOfExponentials(out);
}

void PlaceStratified(ParticleSet& out, const ParticleSet& x, const ParticleSet& w, double B,
                     const double* stratified) {
  for (int k = 0; k < out.count; ++k) {
    out[k] = stratified[k];
  }
  PlaceDraws(out, x, w, B);
}

}  // namespace structpf
