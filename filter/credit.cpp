#include "credit.hpp"

#include <cmath>
#include <limits>

#include "sort.hpp"
#include "worker_pool.hpp"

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

// What the measures of one observation need, and the terms of particle i.
struct CreditTerms {
  CreditTerms(const CreditOutputs& out, double K, double H, const ModelParams& p)
      : ess(out.ess != nullptr),
        quantiles(out.AnyQuantile()),
        dd(out.dd != nullptr),
        pd(out.pd != nullptr),
        pdRn(out.pd_rn != nullptr),
        lnK(std::log(K)),
        scale(p.sigma * std::sqrt(H)),
        drift((p.mu - p.sigma * p.sigma / 2) * H),
        driftRn((p.r - p.sigma * p.sigma / 2) * H),
        root2(std::sqrt(2.0)) {}

  // DD_i at the drift mu and at the rate r.
  double Distance(double x) const { return ((x - lnK) + drift) / scale; }
  double DistanceRn(double x) const { return ((x - lnK) + driftRn) / scale; }
  // Phi(-DD) = erfc(-(-DD) / sqrt(2)) / 2 = erfc(DD / sqrt(2)) / 2: the
  // accurate distribution function, not the filter's approximation, whose
  // tails are coarse exactly where default probabilities live.
  double Tail(double DD) const { return std::erfc(DD / root2) / 2; }
  // Whether the step from x_{i-1} to x_i keeps the order of the exponentials.
  static bool KeepsOrder(double before, double x) {
    const double step = x - before;
    return step == 0.0 || step >= kOrderKeepingStep;
  }

  bool ess, quantiles, dd, pd, pdRn;
  double lnK, scale, drift, driftRn, root2;
};

// The sums in index order, each from 0.0, and whether the cloud keeps the
// order of its exponentials.
struct CreditSums {
  double squares = 0.0;
  double dd = 0.0;
  double pd = 0.0;
  double pdRn = 0.0;
  bool keeps = true;
};

// Entry k of each measure asked for, from the sums.
void WriteCredit(const CreditTerms& t, const CreditSums& sums, double B, const ParticleSet& x, ParticleSet* values,
                 const CreditOutputs& out, int k) {
  const int M = x.count;
  if (t.ess) {
    out.ess[k] = (B * B) / sums.squares;
  }
  if (t.quantiles) {
    const SortedAssetValues v = AscendingAssetValues(x, sums.keeps, values);
    if (out.asset_value_q05 != nullptr) out.asset_value_q05[k] = Quantile(v, 0.05);
    if (out.asset_value_q50 != nullptr) out.asset_value_q50[k] = Quantile(v, 0.5);
    if (out.asset_value_q95 != nullptr) out.asset_value_q95[k] = Quantile(v, 0.95);
  }
  if (t.dd) {
    out.dd[k] = sums.dd / M;
  }
  if (t.pd) {
    out.pd[k] = sums.pd / M;
  }
  if (t.pdRn) {
    out.pd_rn[k] = sums.pdRn / M;
  }
}

}  // namespace

void ComputeCredit(const ParticleSet& w, double B, const ParticleSet& x, double K, double H, const ModelParams& p,
                   ParticleSet* values, const CreditOutputs& out, int k) {
  const int M = x.count;
  const CreditTerms t(out, K, H, p);
  // Every measure in one pass over the weights and the cloud, each sum a
  // chain of its own in index order: the chains and the two erfc of a
  // particle overlap, and DD_i serves dd and pd alike.
  CreditSums sums;
  for (int i = 0; i < M; ++i) {
    const double xi = x[i];
    if (t.ess) {
      sums.squares += w[i] * w[i];
    }
    if (t.quantiles) {
      sums.keeps = sums.keeps && (i == 0 || CreditTerms::KeepsOrder(x[i - 1], xi));
    }
    if (t.dd || t.pd) {
      const double DD = t.Distance(xi);
      if (t.dd) {
        sums.dd += DD;
      }
      if (t.pd) {
        sums.pd += t.Tail(DD);
      }
    }
    if (t.pdRn) {
      sums.pdRn += t.Tail(t.DistanceRn(xi));
    }
  }
  WriteCredit(t, sums, B, x, values, out, k);
}

namespace {

// Terms per chunk: at least kLeastCreditChunk, and about
// kCreditChunksPerThread chunks per thread.
constexpr int kLeastCreditChunk = 64;
constexpr int kCreditChunksPerThread = 8;

int CreditChunk(int M, int threads) {
  const int chunks = threads * kCreditChunksPerThread;
  const int chunk = (M + chunks - 1) / chunks;
  return chunk > kLeastCreditChunk ? chunk : kLeastCreditChunk;
}

}  // namespace

CreditInParts::CreditInParts(int M, const CreditOutputs& out, int threads)
    : M_(M),
      threads_(threads),
      chunk_(CreditChunk(M, threads)),
      chunks_((M + chunk_ - 1) / chunk_),
      out_(out),
      squares_(std::make_unique<double[]>(out.ess != nullptr ? static_cast<std::size_t>(M) : 0)),
      dd_(std::make_unique<double[]>(out.dd != nullptr ? static_cast<std::size_t>(M) : 0)),
      pd_(std::make_unique<double[]>(out.pd != nullptr ? static_cast<std::size_t>(M) : 0)),
      pdRn_(std::make_unique<double[]>(out.pd_rn != nullptr ? static_cast<std::size_t>(M) : 0)),
      keeps_(std::make_unique<unsigned char[]>(static_cast<std::size_t>(chunks_))),
      chain_(chunks_) {}

void CreditInParts::Compute(const ParticleSet& w, double B, const ParticleSet& x, double K, double H,
                            const ModelParams& p, ParticleSet* values, int k, WorkerPool& pool) {
  const CreditTerms t(out_, K, H, p);
  CreditSums sums;
  // One past the last term of chunk c; the last chunk may be short.
  auto chunkEnd = [&](int c) { return M_ - c * chunk_ < chunk_ ? M_ : (c + 1) * chunk_; };
  // The sums follow the chunks as they complete, in index order.
  auto add = [&](int c) {
    const int begin = c * chunk_;
    const int end = chunkEnd(c);
    for (int i = begin; i < end; ++i) {
      if (t.ess) sums.squares += squares_[i];
      if (t.dd) sums.dd += dd_[i];
      if (t.pd) sums.pd += pd_[i];
      if (t.pdRn) sums.pdRn += pdRn_[i];
    }
    sums.keeps = sums.keeps && keeps_[c] != 0;
  };
  chain_.Start(chunks_);
  auto terms = [&](int c) noexcept {
    const int begin = c * chunk_;
    const int end = chunkEnd(c);
    bool keeps = true;
    for (int i = begin; i < end; ++i) {
      const double xi = x[i];
      if (t.ess) {
        squares_[i] = w[i] * w[i];
      }
      if (t.quantiles) {
        keeps = keeps && (i == 0 || CreditTerms::KeepsOrder(x[i - 1], xi));
      }
      if (t.dd || t.pd) {
        const double DD = t.Distance(xi);
        if (t.dd) dd_[i] = DD;
        if (t.pd) pd_[i] = t.Tail(DD);
      }
      if (t.pdRn) {
        pdRn_[i] = t.Tail(t.DistanceRn(xi));
      }
    }
    keeps_[c] = keeps ? 1 : 0;
    chain_.Done(c, add);
  };
  pool.Run(threads_, chunks_, terms);
  chain_.Finish(add);
  WriteCredit(t, sums, B, x, values, out_, k);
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
