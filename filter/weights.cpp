#include "weights.hpp"

#include <cmath>

#include "model/call_at_strike.hpp"
#include "model/normal.hpp"

namespace structpf {
namespace {

// pi to 15 significant digits, 3.14159265358979, not the double nearest pi:
// the transition density's normalising constant, which every weight carries.
constexpr double kPi = 3.14159265358979;

// How many particles ahead the weights fetch their pairs.
constexpr int kAhead = 16;

}  // namespace

double ComputeWeightsAndSum(const ParticleSet& lnV, ParticleSet& w, const ParticleSet& prev, const ParticleSet& eta,
                            const int* perm, double K, double T, const ModelParams& p) {
  // s2 by std::pow, d1's sigma^2 (D1AtStrike) by a product: a pow called at
  // run time (glibc's) is an ulp off the product for about one sigma in 1,200,
  // so swapping either would move bits wherever the compiler does not fold
  // pow(x, 2.0) into x * x, as GCC and Clang do.
  const double s2 = std::pow(p.sigma, 2.0);
  const double drift = (p.mu - s2 * 0.5) * p.dt;
  const double sd = std::sqrt(p.dt) * p.sigma;
  const double norm = 1 / (std::sqrt(kPi + kPi) * sd);
  const double den = 2 * sd * sd;
  const D1AtStrike d1AtStrike(K, T, p.r, p.sigma);
  const int M = prev.count;
  double sum = 0.0;
  for (int i = 0; i < M; ++i) {
    // The pairs are read in the permutation's order, all over both sets: ask
    // for them a few particles ahead, which large clouds need from beyond
    // the caches.
    if (i + kAhead < M) {
      __builtin_prefetch(&prev.items[perm[i + kAhead] - 1]);
      __builtin_prefetch(&eta.items[perm[i + kAhead] - 1]);
    }
    const int j = perm[i] - 1;
    const double x = lnV[i];
    const double diff = x - (drift + prev[j]);
    const double dens = std::exp(-(diff * diff) / den) * norm;
    const double d1 = d1AtStrike(x);
    const double weight = ((std::exp(eta[j]) * dens) / std::exp(x)) / NormCdf(d1);
    w[i] = weight;
    // Once the sum is not a number it stays the first such value, as in
    // sum = sum + w[i] with the sum as the operand whose value an SSE
    // addition keeps when both are not a number; which operand the compiler
    // makes that one is otherwise its own choice, and it shows in the sign
    // of the run's not-a-number output.
    sum = sum != sum ? sum : sum + weight;
  }
  return sum;
}

void ComputeWeights(const ParticleSet& lnV, ParticleSet& w, const ParticleSet& prev, const ParticleSet& eta,
                    const int* perm, double K, double T, const ModelParams& p) {
  ComputeWeightsAndSum(lnV, w, prev, eta, perm, K, T, p);
}

}  // namespace structpf
