#include "credit.hpp"

#include <cmath>
#include <limits>

#include "sort.hpp"

namespace structpf {
namespace {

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

// keeps: whether the cloud ascends in steps of 0 or kOrderKeepingStep and
// more, as the pass over it found.
SortedAssetValues AscendingAssetValues(const ParticleSet& x, bool keeps, ParticleSet* values) {
  if (keeps) {
    return {x, true};
  }
  const int M = x.count;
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
  const bool wantEss = out.ess != nullptr;
  const bool wantQuantiles =
      out.asset_value_q05 != nullptr || out.asset_value_q50 != nullptr || out.asset_value_q95 != nullptr;
  const bool wantDd = out.dd != nullptr;
  const bool wantPd = out.pd != nullptr;
  const bool wantPdRn = out.pd_rn != nullptr;
  const double lnK = std::log(K);
  const double halfVariance = p.sigma * p.sigma / 2;
  const double scale = p.sigma * std::sqrt(H);
  const double drift = (p.mu - halfVariance) * H;
  const double driftRn = (p.r - halfVariance) * H;
  const double root2 = std::sqrt(2.0);

  // Every measure in one pass over the weights and the cloud, each sum a
  // chain of its own in index order: the chains and the two erfc of a
  // particle overlap, and DD_i serves dd and pd alike.
  // Phi(-DD) = erfc(-(-DD) / sqrt(2)) / 2 = erfc(DD / sqrt(2)) / 2: the
  // accurate distribution function, not the filter's approximation, whose
  // tails are coarse exactly where default probabilities live.
  double squares = 0.0;
  double ddSum = 0.0;
  double pdSum = 0.0;
  double pdRnSum = 0.0;
  bool keeps = true;
  double before = x[0];
  for (int i = 0; i < M; ++i) {
    const double xi = x[i];
    if (wantEss) {
      squares += w[i] * w[i];
    }
    if (wantQuantiles) {
      const double step = xi - before;
      keeps = keeps && (step == 0.0 || step >= kOrderKeepingStep);
      before = xi;
    }
    const double offset = xi - lnK;
    if (wantDd || wantPd) {
      const double DD = (offset + drift) / scale;
      if (wantDd) {
        ddSum += DD;
      }
      if (wantPd) {
        pdSum += std::erfc(DD / root2) / 2;
      }
    }
    if (wantPdRn) {
      const double DD = (offset + driftRn) / scale;
      pdRnSum += std::erfc(DD / root2) / 2;
    }
  }

  if (wantEss) {
    out.ess[k] = (B * B) / squares;
  }
  if (wantQuantiles) {
    const SortedAssetValues v = AscendingAssetValues(x, keeps, values);
    if (out.asset_value_q05 != nullptr) out.asset_value_q05[k] = Quantile(v, 0.05);
    if (out.asset_value_q50 != nullptr) out.asset_value_q50[k] = Quantile(v, 0.5);
    if (out.asset_value_q95 != nullptr) out.asset_value_q95[k] = Quantile(v, 0.95);
  }
  if (wantDd) {
    out.dd[k] = ddSum / M;
  }
  if (wantPd) {
    out.pd[k] = pdSum / M;
  }
  if (wantPdRn) {
    out.pd_rn[k] = pdRnSum / M;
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
