/*
 * Runs a particle filter that turns observed call values (equity) back into log asset values and
 * scores each observation. Run keeps one Generator and one ascending cloud. For each observation
 * it bisects Call on a grid of noise levels through Invert, interpolates a proposal for each
 * particle, then sorts, weights and resamples into the next cloud. The generator state carries
 * over between observations, each taking M draws for the noise and then M for the resampling, so
 * the order of draws is part of the result.
 */
#include "reference_filter.hpp"

#include <cmath>
#include <stdexcept>

namespace structpf::reference {
namespace {

// MT19937 seeded through x -> 69069 x + 1.
struct Generator {
  std::uint32_t mt[624] = {};
  // 625 marks a state that was never seeded and 624 one whose words are used up; Uniform seeds
  // itself only in the first case.
  int next = 625;

  void Seed(std::uint32_t s) {
    for (int k = 0; k < 624; ++k) {
      mt[k] = s & 0xffff0000U;
      s = 69069U * s + 1U;
      mt[k] = mt[k] | (s >> 16);
      s = 69069U * s + 1U;
    }
    next = 624;
  }

  double Uniform() {
    if (next >= 624) {
      if (next == 625) {
        Seed(4357U);
      }
      // The state is renewed in place: from k = 227 on, (k + 397) % 624 reads words already
      // renewed in this pass, so the order of k matters.
      for (int k = 0; k < 624; ++k) {
        const std::uint32_t y = (mt[k] & 0x80000000U) | (mt[(k + 1) % 624] & 0x7fffffffU);
        mt[k] = mt[(k + 397) % 624] ^ (y >> 1) ^ ((y & 1U) != 0 ? 0x9908b0dfU : 0U);
      }
      next = 0;
    }
    std::uint32_t y = mt[next];
    next = next + 1;
    y = y ^ (y >> 11);
    y = y ^ ((y << 7) & 0x9d2c5680U);
    y = y ^ ((y << 15) & 0xefc60000U);
    y = y ^ (y >> 18);
    // Adding 1 keeps zero out, and the factor is slightly below 2^-32, so even the largest word
    // gives less than 1. Inv relies on this, because its log(-log(q)) is infinite at u = 0 and u =
    // 1.
    return (static_cast<double>(y) + 1.0) * 2.3283064359965952e-10;
  }
};

double Pdf(double x) { return std::exp(x * x * (-0.5)) * 0.398942280401433; }

double Cdf(double x) {
  if (x < -7) {
    return Pdf(x) / std::sqrt(x * x + 1);
  }
  if (x > 7) {
    // The negated argument lies below -7, so this recurses only once, into the tail formula.
    return 1 - Cdf(-x);
  }
  const double k = 1 / (1 + 0.2316419 * std::fabs(x));
  double poly = 1.330274429;
  poly = poly * k + -1.821255978;
  poly = poly * k + 1.781477937;
  poly = poly * k + -0.356563782;
  poly = poly * k + 0.31938153;
  poly = poly * k;
  const double c = 1 - Pdf(x) * poly;
  if (x > 0) {
    return c;
  }
  return 1 - c;
}

double Inv(double u) {
  const double y = u - 0.5;
  if (std::fabs(y) < 0.42) {
    const double r = y * y;
    const double num = ((-25.44106049637 * r + 41.39119773534) * r + -18.61500062529) * r + 2.50662823884;
    const double den = (((3.13082909833 * r + -21.06224101826) * r + 23.08336743743) * r + -8.4735109309) * r + 1;
    return y * num / den;
  }
  // The tail polynomial works on the smaller tail probability and the sign is put back at the end:
  // u = 0.95 gives q = 0.05 and a positive result, u = 0.05 the same size with a minus.
  double q = u;
  if (y > 0) {
    q = 1 - u;
  }
  const double t = std::log(-std::log(q));
  const double c[9] = {0.3374754822726147, 0.9761690190917186, 0.1607979714918209,
                       0.0276438810333863, 0.0038405729373609, 0.0003951896511919,
                       0.0000321767881768, 0.0000002888167364, 0.0000003960315187};
  double x = c[8];
  for (int i = 7; i >= 0; --i) {
    x = c[i] + t * x;
  }
  if (y < 0) {
    return -x;
  }
  return x;
}

double Call(double lnV, double K, double T, double r, double sigma) {
  const double h = std::sqrt(T) * sigma;
  const double d1 = ((lnV - std::log(K)) + (sigma * sigma * 0.5 + r) * T) / h;
  const double d2 = d1 - h;
  return std::exp(lnV) * Cdf(d1) - (std::exp(-(r * T)) * Cdf(d2)) * K;
}

bool Before(const Element& a, const Element& b) {
  const bool aNan = a.value != a.value;
  const bool bNan = b.value != b.value;
  if (aNan != bNan) {
    return bNan;
  }
  if (!aNan && a.value < b.value) {
    return true;
  }
  if (!aNan && a.value > b.value) {
    return false;
  }
  // Distinct indices make this a strict order without ties, so the sorted result is unique
  // although heap sort is not stable.
  return a.index < b.index;
}

// Restores the max-heap on a[0] to a[end - 1] when only root may be out of place. Entries from end
// on are left alone, which lets HeapSort collect its finished maxima there.
void SiftDown(std::vector<Element>& a, int root, int end) {
  for (;;) {
    int child = 2 * root + 1;
    if (child >= end) {
      return;
    }
    if (child + 1 < end && Before(a[child], a[child + 1])) {
      child = child + 1;
    }
    if (!Before(a[root], a[child])) {
      return;
    }
    const Element t = a[root];
    a[root] = a[child];
    a[child] = t;
    root = child;
  }
}

void SmoothResample(std::vector<double>& out, const std::vector<double>& x, const std::vector<double>& w,
                    Generator& gen) {
  const int n = static_cast<int>(out.size());
  std::vector<double> U(n);
  for (double& value : U) {
    value = gen.Uniform();
  }
  PlaceUniforms(out, x, w, U);
}

}  // namespace

void PlaceUniforms(std::vector<double>& out, const std::vector<double>& x, const std::vector<double>& w,
                   const std::vector<double>& U) {
  const int n = static_cast<int>(out.size());
  const int nx = static_cast<int>(x.size());
  std::vector<double> u(n), bin(n), frac(n), lambda(nx - 1);
  for (int j = 1; j <= n; ++j) {
    u[j - 1] = (U[j - 1] / n) + (static_cast<double>(j - 1) / n);
  }
  // Each interval takes half the weight of both its end points, but the two outermost points give
  // their whole weight to their only interval, so the lambdas still sum to the sum of w.
  lambda[0] = (2 * w[0] + w[1]) * 0.5;
  for (int m = 2; m <= nx - 2; ++m) {
    lambda[m - 1] = (w[m - 1] + w[m]) * 0.5;
  }
  lambda[nx - 2] = (2 * w[nx - 1] + w[nx - 2]) * 0.5;
  double S = 0.0;
  int k = 1;
  for (int m = 1; m <= nx - 1; ++m) {
    S = S + lambda[m - 1];
    // With U between 0 and 1 the u ascend, so k never has to go back and one pass over the
    // intervals places them all.
    while (k <= n && u[k - 1] <= S) {
      bin[k - 1] = m;
      frac[k - 1] = (u[k - 1] - (S - lambda[m - 1])) / lambda[m - 1];
      k = k + 1;
    }
  }
  // A uniform above the final running sum: the top of the distribution.
  for (; k <= n; ++k) {
    bin[k - 1] = nx - 1;
    frac[k - 1] = 1.0;
  }
  for (int a = 1; a <= n; ++a) {
    const double beta = bin[a - 1];
    const double phi = frac[a - 1];
    if (beta == 1.0) {
      const double c = 2 * w[0] + w[1];
      // Half of w[0] sits as a point mass on x[0]; the rest of the interval is linear. With w[0] =
      // w[1] = 0.2, c is 0.6: phi up to 1/3 gives x[0], and phi = 2/3 lands halfway to x[1].
      const double d = phi - (w[0] / c);
      double f = 0;
      if (d > 0) {
        f = d;
      }
      out[a - 1] = x[0] + (((c * f) / (w[1] + w[0])) * (x[1] - x[0]));
    }
    if (beta > 1 && beta < static_cast<double>(nx - 1)) {
      const int b = static_cast<int>(beta);
      out[a - 1] = x[b - 1] + ((x[b] - x[b - 1]) * phi);
    }
    if (beta == static_cast<double>(nx - 1)) {
      const double d = w[nx - 2];
      const double e = w[nx - 1];
      // Mirror image of the first interval: with d = e = 0.2, phi = 1/3 lands halfway and phi from
      // 2/3 on gives the top point.
      if ((d + e) / (2 * e + d) > phi) {
        out[a - 1] = x[nx - 2] + (((x[nx - 1] - x[nx - 2]) * ((2 * e + d) / (d + e))) * phi);
      } else {
        out[a - 1] = x[nx - 1];
      }
    }
  }
}

void HeapSort(std::vector<Element>& items) {
  const int n = static_cast<int>(items.size());
  for (int root = n / 2 - 1; root >= 0; --root) {
    SiftDown(items, root, n);
  }
  for (int end = n - 1; end > 0; --end) {
    const Element t = items[0];
    items[0] = items[end];
    items[end] = t;
    SiftDown(items, 0, end);
  }
}

double Invert(double E, double K, double T, double r, double sigma, int& passes) {
  // A call is worth at least V minus the discounted K and at most V, which gives the two bounds;
  // the 0.1% margins absorb rounding. For E = 30, K = 70, r = 0 the bracket is log(100.1) to
  // log(29.97), and the first midpoint is about log(54.77).
  double upper = std::log((std::exp(-(r * T)) * K + E) * 1.001);
  double lower = std::log(E * 0.999);
  const double vu = Call(upper, K, T, r, sigma);
  const double vl = Call(lower, K, T, r, sigma);
  // Written as a negation so that a NaN value, as from the log of a negative K, also throws.
  if (!(vu >= E) || vl > E) {
    throw std::runtime_error("bracketing is not done in GetlnV_center");
  }
  passes = 0;
  double mid = 0;
  for (;;) {
    passes = passes + 1;
    mid = (lower + upper) * 0.5;
    const double v = Call(mid, K, T, r, sigma);
    // The tolerance applies to the call value, not to the log asset value. A NaN ends the search,
    // since it could not steer the bounds.
    if (std::fabs(v - E) < 1e-7 || v != v) {
      break;
    }
    if (v > E) {
      upper = mid;
    } else {
      lower = mid;
    }
    if (passes == 1000) {
      break;
    }
  }
  return mid;
}

void Run(const double* x0, int M, ModelParams p, int seed, const double* equity, const double* debt,
         const double* maturity, int nObs, double* logLik, double* meanV, const double* dt, const double* r) {
  // M = 300 would give 15 nodes and is raised to 21; M = 1000 gives 50.
  int G = M / 20;
  if (G < 21) {
    G = 21;
  }
  const double W = p.delta * 10.0;
  Generator gen;
  gen.Seed(static_cast<std::uint32_t>(seed));

  std::vector<Element> sorted(M);
  for (int i = 0; i < M; ++i) {
    sorted[i] = {x0[i], i + 1};
  }
  // Only the starting cloud needs sorting here: resampling ascending uniforms on sorted lnV yields
  // later clouds already in order.
  HeapSort(sorted);
  std::vector<double> cloud(M);
  for (int i = 0; i < M; ++i) {
    cloud[i] = sorted[i].value;
  }

  std::vector<double> grid(G), eta(M), lnV(M), w(M);
  std::vector<int> perm(M);
  for (int k = 0; k < nObs; ++k) {
    const double E = equity[k];
    const double K = debt[k];
    const double T = maturity[k];
    const double dtk = dt != nullptr ? dt[k] : p.dt;
    const double rk = r != nullptr ? r[k] : p.r;

    // Proposal: inversions on the grid of noise levels, then interpolation.
    const double step = W / (G - 1);
    const double half = W * 0.5;
    for (int j = 0; j < G; ++j) {
      int passes = 0;
      grid[j] = Invert(E * std::exp(j * step - half), K, T, rk, p.sigma, passes);
    }
    for (int i = 0; i < M; ++i) {
      eta[i] = Inv(gen.Uniform()) * p.delta;
      // l is the grid node at or above the noise and o the weight of the node below. With delta =
      // 0.005 and G = 21, step is 0.0025 and half 0.025; eta = 0.001 gives l = 11 and o = 0.6.
      const double l = std::ceil((half + eta[i]) / step);
      // The negated test also catches NaN, which arises from 0 / 0 when delta is zero; all grid
      // nodes then coincide.
      if (!(l > 0)) {
        lnV[i] = grid[0];
      } else if (l > G - 1) {
        lnV[i] = grid[G - 1];
      } else {
        const double o = ((l * step - half) - eta[i]) / step;
        const int li = static_cast<int>(l);
        lnV[i] = (1 - o) * grid[li] + o * grid[li - 1];
      }
    }

    // Sort with permutation.
    for (int i = 0; i < M; ++i) {
      sorted[i] = {lnV[i], i + 1};
    }
    HeapSort(sorted);
    for (int i = 0; i < M; ++i) {
      lnV[i] = sorted[i].value;
      perm[i] = sorted[i].index;
    }

    // Weights.
    const double s2 = std::pow(p.sigma, 2.0);
    const double drift = (p.mu - s2 * 0.5) * dtk;
    const double sd = std::sqrt(dtk) * p.sigma;
    const double norm = 1 / (std::sqrt(3.14159265358979 + 3.14159265358979) * sd);
    const double lnK = std::log(K);
    const double den = 2 * sd * sd;
    const double sqrtT = std::sqrt(T);
    for (int i = 0; i < M; ++i) {
      // lnV is now sorted while eta and cloud keep their drawing order, so perm, counted from 1,
      // leads back to the matching particle.
      const int j = perm[i] - 1;
      const double diff = lnV[i] - (drift + cloud[j]);
      const double dens = std::exp(-(diff * diff) / den) * norm;
      const double d1 = ((p.sigma * p.sigma * 0.5 + rk) * T + (lnV[i] - lnK)) / (sqrtT * p.sigma);
      // exp(lnV) * Cdf(d1) is the slope of Call in lnV; dividing by it converts from noise in the
      // call value to a density in lnV.
      w[i] = ((std::exp(eta[j]) * dens) / std::exp(lnV[i])) / Cdf(d1);
    }

    double B = 0.0;
    for (int i = 0; i < M; ++i) {
      B = B + w[i];
    }
    logLik[k] = std::log(B / static_cast<double>(M));
    // Without a usable weight sum there is nothing to normalise or resample, so this and the
    // remaining observations get the same log value (minus infinity or NaN) and -9999.0, while
    // earlier results stay.
    if (B == 0.0 || B != B) {
      for (int j = k; j < nObs; ++j) {
        logLik[j] = std::log(B / static_cast<double>(M));
        meanV[j] = -9999.0;
      }
      return;
    }
    for (int i = 0; i < M; ++i) {
      // Must follow the likelihood, which needs the raw sum, and precede the resampling, which
      // compares running sums with uniforms up to 1.
      w[i] = w[i] / B;
    }
    SmoothResample(cloud, lnV, w, gen);
    double S = 0.0;
    for (int i = 0; i < M; ++i) {
      S = S + std::exp(cloud[i]);
    }
    meanV[k] = S / static_cast<double>(M);
  }
}

}  // namespace structpf::reference
