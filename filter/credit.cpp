#include "credit.hpp"

#include <cmath>
#include <limits>

#include "sort.hpp"

namespace structpf {
namespace {

// Phi(-DD) = erfc(-(-DD) / sqrt(2)) / 2 = erfc(DD / sqrt(2)) / 2: the
// accurate distribution function, not the filter's approximation, whose
// tails are coarse exactly where default probabilities live.
double NormalTailMean(const ParticleSet& x, double lnK, double drift, double scale) {
  const double root2 = std::sqrt(2.0);
  const int M = x.count;
  double sum = 0.0;
  for (int i = 0; i < M; ++i) {
    const double DD = ((x[i] - lnK) + drift) / scale;
    sum += std::erfc(DD / root2) / 2;
  }
  return sum / M;
}

// Steps between neighbouring log asset values from which their exponentials
// keep their order: exp is faithful (below one ulp of error, a relative
// 2^-52), so ln V_i - ln V_{i-1} >= 2^-50 leaves V_i / V_{i-1} at least
// 1 + 2^-50, more than the two errors can undo.
constexpr double kOrderKeepingStep = 0x1p-50;

// The sorted asset values V_(0) <= ... <= V_(M-1) that the quantiles read,
// as a set whose positions hold them. When the cloud ascends in steps of 0
// or kOrderKeepingStep and more (every cloud the resampling makes, in
// practice), exp(x) keeps that order and x itself serves, read through exp
// at the positions wanted; otherwise every V_i is computed into `values`
// and sorted.
struct SortedAssetValues {
  const ParticleSet& set;
  bool logarithms;
  double operator[](int i) const { return logarithms ? std::exp(set[i]) : set[i]; }
  int count() const { return set.count; }
};

SortedAssetValues AscendingAssetValues(const ParticleSet& x, ParticleSet* values) {
  const int M = x.count;
  bool keeps = true;
  for (int i = 1; i < M; ++i) {
    const double step = x[i] - x[i - 1];
    keeps = keeps && (step == 0.0 || step >= kOrderKeepingStep);
  }
  if (keeps) {
    return {x, true};
  }
  ParticleSet& v = *values;
  for (int i = 0; i < M; ++i) {
    v[i] = std::exp(x[i]);
  }
  SortByValue(v);
  return {v, false};
}

// Q(q) over the sorted values v.
double Quantile(const SortedAssetValues& v, double q) {
  const int M = v.count();
  const double h = (M - 1) * q;
  const double j = std::floor(h);
  const int J = static_cast<int>(j);
  if (J >= M - 1) {
    return v[M - 1];
  }
  const double low = v[J];
  return low + (h - j) * (v[J + 1] - low);
}

}  // namespace

void ComputeCredit(const ParticleSet& w, double B, const ParticleSet& x, double K, double H, const ModelParams& p,
                   ParticleSet* values, const CreditOutputs& out, int k) {
  const int M = x.count;
  if (out.ess != nullptr) {
    double squares = 0.0;
    for (int i = 0; i < M; ++i) {
      squares += w[i] * w[i];
    }
    out.ess[k] = (B * B) / squares;
  }

  if (out.asset_value_q05 != nullptr || out.asset_value_q50 != nullptr || out.asset_value_q95 != nullptr) {
    const SortedAssetValues v = AscendingAssetValues(x, values);
    if (out.asset_value_q05 != nullptr) out.asset_value_q05[k] = Quantile(v, 0.05);
    if (out.asset_value_q50 != nullptr) out.asset_value_q50[k] = Quantile(v, 0.5);
    if (out.asset_value_q95 != nullptr) out.asset_value_q95[k] = Quantile(v, 0.95);
  }

  const double lnK = std::log(K);
  const double halfVariance = p.sigma * p.sigma / 2;
  const double scale = p.sigma * std::sqrt(H);
  const double drift = (p.mu - halfVariance) * H;
  if (out.dd != nullptr) {
    double sum = 0.0;
    for (int i = 0; i < M; ++i) {
      sum += ((x[i] - lnK) + drift) / scale;
    }
    out.dd[k] = sum / M;
  }
  if (out.pd != nullptr) {
    out.pd[k] = NormalTailMean(x, lnK, drift, scale);
  }
  if (out.pd_rn != nullptr) {
    out.pd_rn[k] = NormalTailMean(x, lnK, (p.r - halfVariance) * H, scale);
  }
}

void MarkCreditStopped(const CreditOutputs& out, int from, int nObs) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  for (const CreditMeasure& measure : kCreditMeasures) {
    double* const series = out.*measure.member;
    if (series == nullptr) continue;
    for (int j = from; j < nObs; ++j) {
      series[j] = nan;
    }
  }
}

}  // namespace structpf
