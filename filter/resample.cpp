#include "resample.hpp"

#include <cmath>

#include "model/random.hpp"
#include "smooth_placement.hpp"

namespace structpf {

ResampleWork::ResampleWork(int n, int nx) : n(n), nx(nx), u(n), bin(n), lambda(nx - 1), frac(n) {}

void ResampleWork::SmoothResample(ParticleSet& out, const ParticleSet& x, const ParticleSet& w) {
  for (int j = 1; j <= n; ++j) {
    const double U = RandUniform();
    u[j - 1] = (U / n) + (static_cast<double>(j - 1) / n);
  }
  PlaceDraws(out, x, w);
}

void ResampleWork::PlaceDraws(ParticleSet& out, const ParticleSet& x, const ParticleSet& w) {
  // The end points' outer halves are folded into the first and last intervals.
  lambda[0] = (2 * w[0] + w[1]) * 0.5;
  for (int m = 2; m <= nx - 2; ++m) {
    lambda[m - 1] = (w[m - 1] + w[m]) * 0.5;
  }
  lambda[nx - 2] = (2 * w[nx - 1] + w[nx - 2]) * 0.5;

  // Merge the ascending uniforms with the intervals. A zero-probability
  // interval receives no draw, so the division never meets a zero.
  double S = 0.0;
  int k = 1;
  for (int m = 1; m <= nx - 1; ++m) {
    S = S + lambda[m - 1];
    while (k <= n && u[k - 1] <= S) {
      bin[k - 1] = m;
      frac[k - 1] = (u[k - 1] - (S - lambda[m - 1])) / lambda[m - 1];
      k = k + 1;
    }
  }
  // The halved weights, summed, can fall a few ulps short of 1; a uniform
  // above the final sum lies at the top of the distribution: the last
  // interval at position 1, which places it on x[nx - 1].
  for (; k <= n; ++k) {
    bin[k - 1] = nx - 1;
    frac[k - 1] = 1.0;
  }

  const double last = nx - 1;
  for (int a = 1; a <= n; ++a) {
    const double beta = bin[a - 1];
    const double phi = frac[a - 1];
    if (beta == 1.0) {
      // The point mass w[0]/2 takes the lowest share of the first interval.
      const double c = 2 * w[0] + w[1];
      const double d = phi - (w[0] / c);
      const double f = d > 0 ? d : 0;
      out[a - 1] = x[0] + (((c * f) / (w[1] + w[0])) * (x[1] - x[0]));
    }
    if (beta > 1 && beta < last) {
      const int b = static_cast<int>(beta);
      out[a - 1] = x[b - 1] + ((x[b] - x[b - 1]) * phi);
    }
    if (beta == last) {
      // The point mass w[nx-1]/2 takes the highest share of the last interval.
      const double d = w[nx - 2];
      const double e = w[nx - 1];
      if ((d + e) / (2 * e + d) > phi) {
        out[a - 1] = x[nx - 2] + (((x[nx - 1] - x[nx - 2]) * ((2 * e + d) / (d + e))) * phi);
      } else {
        out[a - 1] = x[nx - 1];
      }
    }
  }
}

double ResampleInOnePass(ParticleSet& out, const ParticleSet& x, const ParticleSet& w, double B) {
  const int n = out.count;
  const int nx = x.count;
  const int last = nx - 1;
  // The stratified uniforms first, in draw order, each held in out until its
  // draw's value replaces it: the merge below then calls nothing, and its
  // numbers stay in registers.
  for (int k = 0; k < n; ++k) {
    const double U = RandUniform();
    out[k] = (U / n) + (static_cast<double>(k) / n);
  }
  const SmoothPlacement place(x, w, B);

  // The merge of the ascending uniforms with the intervals, each draw placed
  // as it is assigned: the first interval, the middle ones, the last.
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
  // Uniforms above the final running sum.
  for (; k < n; ++k) {
    out[k] = place.Last(1.0);
  }

  double sum = 0.0;
  for (int i = 0; i < n; ++i) {
    sum += std::exp(out[i]);
  }
  return sum;
}

}  // namespace structpf
