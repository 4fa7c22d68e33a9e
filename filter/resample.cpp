#include "resample.hpp"

#include <cmath>

#include "model/random.hpp"

namespace structpf {

void PlaceDraws(ParticleSet& out, const ParticleSet& x, const ParticleSet& w, double B) {
  const int n = out.count;
  const int nx = x.count;
  const int last = nx - 1;
  // The normalised weights the end intervals need, and the terms of their
  // placements that do not depend on the draw, worked out once; each is the
  // expression a draw's placement would evaluate, in the same order, so
  // taking it out of the loop changes no bit.
  const double w0 = w[0] / B;
  const double w1 = w[1] / B;
  const double wBeforeLast = w[nx - 2] / B;
  const double wLast = w[nx - 1] / B;
  const double c = 2 * w0 + w1;
  const double pointShare = w0 / c;
  const double firstSpread = w1 + w0;
  const double lastShare = (wBeforeLast + wLast) / (2 * wLast + wBeforeLast);
  const double lastStretch = (2 * wLast + wBeforeLast) / (wBeforeLast + wLast);
  // In the last interval the point mass w[nx-1]/2 takes the highest share,
  // from the position lastShare on: exactly x[nx - 1].
  const auto placeLast = [&](double phi) {
    return lastShare > phi ? x[nx - 2] + (((x[nx - 1] - x[nx - 2]) * lastStretch) * phi) : x[nx - 1];
  };

  // The merge of the ascending uniforms with the intervals, each draw placed
  // as it is assigned at its position phi within its interval's probability
  // lambda: the first interval, the middle ones, the last. The end points'
  // outer halves are folded into the first and last intervals. A uniform
  // equal to a running sum belongs to the interval that ends there, and a
  // zero-probability interval receives no draw, so the division never meets
  // a zero.
  int k = 0;
  double S = 0.0;
  double lambda = (2 * w0 + w1) * 0.5;
  S = S + lambda;
  for (; k < n && out[k] <= S; ++k) {
    // The point mass w[0]/2 takes the lowest share of the first interval.
    const double d = ((out[k] - (S - lambda)) / lambda) - pointShare;
    const double f = d > 0 ? d : 0;
    out[k] = x[0] + (((c * f) / firstSpread) * (x[1] - x[0]));
  }
  double wPrevious = w1;
  for (int m = 2; m < last; ++m) {
    const double wm = w[m] / B;
    lambda = (wPrevious + wm) * 0.5;
    wPrevious = wm;
    S = S + lambda;
    for (; k < n && out[k] <= S; ++k) {
      out[k] = x[m - 1] + ((x[m] - x[m - 1]) * ((out[k] - (S - lambda)) / lambda));
    }
  }
  lambda = (2 * wLast + wBeforeLast) * 0.5;
  S = S + lambda;
  for (; k < n && out[k] <= S; ++k) {
    out[k] = placeLast((out[k] - (S - lambda)) / lambda);
  }
  // The halved weights, summed, can fall a few ulps short of 1; a uniform
  // above the final sum lies at the top of the distribution: the last
  // interval at position 1.
  for (; k < n; ++k) {
    out[k] = placeLast(1.0);
  }
}

double ResampleInOnePass(ParticleSet& out, const ParticleSet& x, const ParticleSet& w, double B) {
  const int n = out.count;
  // The stratified uniforms first, in draw order, each held in out until its
  // draw's value replaces it: the merge then calls nothing, and its numbers
  // stay in registers.
  for (int k = 0; k < n; ++k) {
    const double U = RandUniform();
    out[k] = (U / n) + (static_cast<double>(k) / n);
  }
  PlaceDraws(out, x, w, B);
  // The sum in a loop of its own: apart from the merge's chain of
  // comparisons, the exponentials of many draws are in flight at once.
  double sum = 0.0;
  for (int i = 0; i < n; ++i) {
    sum += std::exp(out[i]);
  }
  return sum;
}

}  // namespace structpf
