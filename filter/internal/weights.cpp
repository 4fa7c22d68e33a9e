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

// The terms of the weight that do not depend on the particle, for one debt
// value K and maturity T.
class WeightTerms {
 public:
  // s2 by std::pow, d1's sigma^2 (D1AtStrike) by a product: a pow called at
  // run time (glibc's) is an ulp off the product for about one sigma in
  // 1,200, so swapping either would move bits wherever the compiler does not
  // fold pow(x, 2.0) into x * x, as GCC and Clang do.
  WeightTerms(double K, double T, const ModelParams& p)
      : drift_((p.mu - std::pow(p.sigma, 2.0) * 0.5) * p.dt),
        sd_(std::sqrt(p.dt) * p.sigma),
        norm_(1 / (std::sqrt(kPi + kPi) * sd_)),
        den_(2 * sd_ * sd_),
        d1_(K, T, p.r, p.sigma) {}

  // The weight of a proposal x paired with prev and eta.
  double operator()(double x, double prev, double eta) const {
    return Combine(std::exp(eta), Density(x, prev), std::exp(x), Cdf(x));
  }

  // Its three parts: the transition density from prev, which alone depends
  // on the previous cloud, N(d1) at x, and the weight from them with exp(eta)
  // and exp(x).
  double Density(double x, double prev) const {
    const double diff = x - (drift_ + prev);
    return std::exp(-(diff * diff) / den_) * norm_;
  }
  double Cdf(double x) const { return NormCdf(d1_(x)); }
  static double Combine(double expEta, double dens, double expX, double cdf) {
    return ((expEta * dens) / expX) / cdf;
  }

 private:
  double drift_;  // (mu - sigma^2 / 2) dt
  double sd_;     // sqrt(dt) sigma
  double norm_;   // 1 / (sqrt(2 pi) sd)
  double den_;    // 2 sd^2
  D1AtStrike d1_;
};

// The weights of positions begin .. end - 1, each handed to add(i, weight).
template <class Add>
void WeighRange(const ParticleSet& lnV, const ParticleSet& prev, const ParticleSet& eta, const int* perm,
                const WeightTerms& terms, int begin, int end, Add add) {
  // The first pairs too: a range taken by one of several threads starts
  // where the last one on this thread did not end, and the other threads
  // wrote both sets, so each pair comes from another processor's cache.
  for (int i = begin; i < end && i < begin + kAhead; ++i) {
    __builtin_prefetch(&prev.items[perm[i] - 1]);
    __builtin_prefetch(&eta.items[perm[i] - 1]);
  }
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

void ComputeWeightFactors(const ParticleSet& lnV, const ParticleSet& eta, const int* perm, double K, double T,
                          const ModelParams& p, int begin, int end, const WeightFactors& out) {
  const WeightTerms terms(K, T, p);
  for (int i = begin; i < end; ++i) {
    out.expEta[i] = std::exp(eta[perm[i] - 1]);
    out.expX[i] = std::exp(lnV[i]);
    out.cdf[i] = terms.Cdf(lnV[i]);
  }
}

double ComputeWeightsAndSumFromFactors(const ParticleSet& lnV, ParticleSet& w, const ParticleSet& prev,
                                       const int* perm, const WeightFactors& factors, double K, double T,
                                       const ModelParams& p) {
  const WeightTerms terms(K, T, p);
  const int M = prev.count;
  for (int i = 0; i < M && i < kAhead; ++i) {
    __builtin_prefetch(&prev.items[perm[i] - 1]);
  }
  double sum = 0.0;
  for (int i = 0; i < M; ++i) {
    if (i + kAhead < M) {
      __builtin_prefetch(&prev.items[perm[i + kAhead] - 1]);
    }
    const double dens = terms.Density(lnV[i], prev[perm[i] - 1]);
    w[i] = WeightTerms::Combine(factors.expEta[i], dens, factors.expX[i], factors.cdf[i]);
    sum = AddWeight(sum, w[i]);
  }
  return sum;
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
                        const int* perm, double K, double T, const ModelParams& p, int begin, int end) {
  WeighRange(lnV, prev, eta, perm, WeightTerms(K, T, p), begin, end, [&](int i, double weight) { w[i] = weight; });
}

void ComputeWeights(const ParticleSet& lnV, ParticleSet& w, const ParticleSet& prev, const ParticleSet& eta,
                    const int* perm, double K, double T, const ModelParams& p) {
  ComputeWeightsAndSum(lnV, w, prev, eta, perm, K, T, p);
}

}  // namespace structpf
