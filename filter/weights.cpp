#include "weights.hpp"

#include <cmath>

#include "model/normal.hpp"

namespace structpf {
namespace {

// pi to 15 significant digits, as the transition density was calibrated with.
constexpr double kPi = 3.14159265358979;

}  // namespace

void ComputeWeights(const ParticleSet& lnV, ParticleSet& w, const ParticleSet& prev, const ParticleSet& eta,
                    const int* perm, double K, double T, const ModelParams& p) {
  const double s2 = std::pow(p.sigma, 2.0);
  const double drift = (p.mu - s2 * 0.5) * p.dt;
  const double sd = std::sqrt(p.dt) * p.sigma;
  const double norm = 1 / (std::sqrt(kPi + kPi) * sd);
  const double lnK = std::log(K);
  const double den = 2 * sd * sd;
  const double sqrtT = std::sqrt(T);
  const int M = prev.count;
  for (int i = 0; i < M; ++i) {
    const int j = perm[i] - 1;
    const double diff = lnV[i] - (drift + prev[j]);
    const double dens = std::exp(-(diff * diff) / den) * norm;
    const double d1 = ((p.sigma * p.sigma * 0.5 + p.r) * T + (lnV[i] - lnK)) / (sqrtT * p.sigma);
    w[i] = ((std::exp(eta[j]) * dens) / std::exp(lnV[i])) / NormCdf(d1);
  }
}

}  // namespace structpf
