#include "weights.hpp"

#include <cmath>

#include "model/normal.hpp"

namespace structpf {
namespace {

// pi to 15 significant digits, as the transition density was calibrated with.
constexpr double kPi = 3.14159265358979;

// How many particles ahead the weights fetch their pairs.
constexpr int kAhead = 16;

// The weights of positions begin .. end - 1, each handed to add(i, weight).
template <class Add>
void WeighRange(const ParticleSet& lnV, const ParticleSet& prev, const ParticleSet& eta, const int* perm,
                const WeightTerms& terms, int begin, int end, Add add) {
  for (int i = begin; i < end; ++i) {
    // The pairs are read in the permutation's order, all over both sets: ask
    // for them a few particles ahead, which large clouds need from beyond
    // the caches.
    if (i + kAhead < end) {
      __builtin_prefetch(&prev.items[perm[i + kAhead] - 1]);
      __builtin_prefetch(&eta.items[perm[i + kAhead] - 1]);
    }
    const int j = perm[i] - 1;
    add(i, terms(lnV[i], prev[j], eta[j]));
  }
}

}  // namespace

WeightTerms::WeightTerms(double K, double T, const ModelParams& p)
    : drift_((p.mu - std::pow(p.sigma, 2.0) * 0.5) * p.dt),
      norm_(1 / (std::sqrt(kPi + kPi) * (std::sqrt(p.dt) * p.sigma))),
      lnK_(std::log(K)),
      den_(2 * (std::sqrt(p.dt) * p.sigma) * (std::sqrt(p.dt) * p.sigma)),
      carry_((p.sigma * p.sigma * 0.5 + p.r) * T),
      h_(std::sqrt(T) * p.sigma) {}

double WeightTerms::operator()(double x, double prev, double eta) const {
  const double diff = x - (drift_ + prev);
  const double dens = std::exp(-(diff * diff) / den_) * norm_;
  const double d1 = (carry_ + (x - lnK_)) / h_;
  return ((std::exp(eta) * dens) / std::exp(x)) / NormCdf(d1);
}

double ComputeWeightsAndSum(const ParticleSet& lnV, ParticleSet& w, const ParticleSet& prev, const ParticleSet& eta,
                            const int* perm, double K, double T, const ModelParams& p) {
  double sum = 0.0;
  WeighRange(lnV, prev, eta, perm, WeightTerms(K, T, p), 0, prev.count, [&](int i, double weight) {
    w[i] = weight;
    sum = AddWeight(sum, weight);
  });
  return sum;
}

void ComputeWeightRange(const ParticleSet& lnV, ParticleSet& w, const ParticleSet& prev, const ParticleSet& eta,
                        const int* perm, const WeightTerms& terms, int begin, int end) {
  WeighRange(lnV, prev, eta, perm, terms, begin, end, [&](int i, double weight) { w[i] = weight; });
}

double SumWeights(const ParticleSet& w, int count) {
  double sum = 0.0;
  for (int i = 0; i < count; ++i) {
    sum = AddWeight(sum, w[i]);
  }
  return sum;
}

void ComputeWeights(const ParticleSet& lnV, ParticleSet& w, const ParticleSet& prev, const ParticleSet& eta,
                    const int* perm, double K, double T, const ModelParams& p) {
  ComputeWeightsAndSum(lnV, w, prev, eta, perm, K, T, p);
}

}  // namespace structpf
