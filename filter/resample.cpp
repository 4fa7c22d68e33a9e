#include "resample.hpp"

#include <cmath>

#include "model/random.hpp"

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
  // The normalised weights that the placement rules read, and the terms of
  // the rules that do not depend on the draw, each computed as the rules
  // write it.
  const double w0 = w[0] / B;
  const double w1 = w[1] / B;
  const double wBeforeLast = w[nx - 2] / B;
  const double wLast = w[nx - 1] / B;
  const double c = 2 * w0 + w1;
  const double pointShare = w0 / c;
  const double firstSpread = w1 + w0;
  const double lastShare = (wBeforeLast + wLast) / (2 * wLast + wBeforeLast);
  const double lastStretch = (2 * wLast + wBeforeLast) / (wBeforeLast + wLast);
  const auto place = [&](int m, double phi) {
    if (m == 1) {
      const double d = phi - pointShare;
      const double f = d > 0 ? d : 0;
      return x[0] + (((c * f) / firstSpread) * (x[1] - x[0]));
    }
    if (m < last) {
      return x[m - 1] + ((x[m] - x[m - 1]) * phi);
    }
    return lastShare > phi ? x[nx - 2] + (((x[nx - 1] - x[nx - 2]) * lastStretch) * phi) : x[nx - 1];
  };
  // The stratified uniform of draw k (0-based), drawn when the merge first
  // needs it: the draws keep their order, and nothing else draws meanwhile.
  const auto uniform = [n](int k) {
    const double U = RandUniform();
    return (U / n) + (static_cast<double>(k) / n);
  };

  double sum = 0.0;
  int k = 0;
  double u = n > 0 ? uniform(0) : 0.0;
  double S = 0.0;
  double wPrevious = w0;
  for (int m = 1; m <= last; ++m) {
    double lambda;
    double wm = w1;
    if (m == 1) {
      lambda = (2 * w0 + w1) * 0.5;
    } else if (m < last) {
      wm = w[m] / B;
      lambda = (wPrevious + wm) * 0.5;
    } else {
      lambda = (2 * wLast + wBeforeLast) * 0.5;
    }
    wPrevious = wm;
    S = S + lambda;
    while (k < n && u <= S) {
      const double value = place(m, (u - (S - lambda)) / lambda);
      out[k] = value;
      if (++k < n) {
        u = uniform(k);
      }
    }
  }
  // Uniforms above the final running sum, as in PlaceDraws.
  while (k < n) {
    const double value = place(last, 1.0);
    out[k] = value;
    if (++k < n) {
      u = uniform(k);
    }
  }
  for (int i = 0; i < n; ++i) {
    sum += std::exp(out[i]);
  }
  return sum;
}

}  // namespace structpf
