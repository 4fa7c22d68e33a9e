#include "credit.hpp"

#include <cmath>
#include <type_traits>
#include <utility>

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

// The positions of the measures in kCreditMeasures, by which every store of
// them here is indexed.
constexpr int kEss = CreditMeasureIndex("ess");
constexpr int kQ05 = CreditMeasureIndex("asset_value_q05");
constexpr int kQ50 = CreditMeasureIndex("asset_value_q50");
constexpr int kQ95 = CreditMeasureIndex("asset_value_q95");
constexpr int kDd = CreditMeasureIndex("dd");
constexpr int kPd = CreditMeasureIndex("pd");
constexpr int kPdRn = CreditMeasureIndex("pd_rn");
static_assert(kEss >= 0 && kQ05 >= 0 && kQ50 >= 0 && kQ95 >= 0 && kDd >= 0 && kPd >= 0 && kPdRn >= 0,
              "each measure computed here is a row of kCreditMeasures");

// The quantiles, order statistics of the cloud's asset values at level q.
// Every other measure comes from a sum over the particles of a term per
// particle (CreditTerms::Terms), added in index order from 0.0.
struct QuantileLevel {
  int measure;
  double q;
};
constexpr QuantileLevel kQuantiles[] = {{kQ05, 0.05}, {kQ50, 0.5}, {kQ95, 0.95}};

constexpr bool IsSum(int m) {
  for (const QuantileLevel& level : kQuantiles) {
    if (level.measure == m) return false;
  }
  return true;
}

// f(m) for each measure m of kCreditMeasures that is a sum, m known at
// compile time: a loop that adds several sums keeps each in a register.
template <class F, int... m>
void ForEachSum(F& f, std::integer_sequence<int, m...>) {
  ((IsSum(m) ? f(std::integral_constant<int, m>()) : void()), ...);
}
template <class F>
void ForEachSum(F& f) {
  ForEachSum(f, std::make_integer_sequence<int, kCreditMeasureCount>());
}

// What the measures of one observation need, and the terms of particle i.
struct CreditTerms {
  CreditTerms(const CreditOutputs& out, double K, double H, const ModelParams& p)
      : lnK(std::log(K)),
        scale(p.sigma * std::sqrt(H)),
        drift((p.mu - p.sigma * p.sigma / 2) * H),
        driftRn((p.r - p.sigma * p.sigma / 2) * H),
        root2(std::sqrt(2.0)) {
    for (int m = 0; m < kCreditMeasureCount; ++m) {
      series[m] = out.*kCreditMeasures[m].member;
    }
    quantiles = AsksForQuantile(out);
  }

  bool Asks(int m) const { return series[m] != nullptr; }

  // Particle i's term of each sum asked for, handed to add(m, term) for
  // measure m: every pass over the particles takes them from here. Where a
  // quantile is asked for, keeps (whether the steps so far keep the order of
  // the exponentials) takes in the step from x_{i-1} to x_i.
  template <class Add>
  void Terms(const ParticleSet& w, const ParticleSet& x, int i, bool& keeps, Add& add) const {
    const double xi = x[i];
    if (Asks(kEss)) {
      add(kEss, w[i] * w[i]);
    }
    // DD_i serves dd and pd alike.
    if (Asks(kDd) || Asks(kPd)) {
      const double DD = Distance(xi);
      if (Asks(kDd)) add(kDd, DD);
      if (Asks(kPd)) add(kPd, Tail(DD));
    }
    if (Asks(kPdRn)) {
      add(kPdRn, Tail(DistanceRn(xi)));
    }
    if (quantiles) {
      keeps = keeps && (i == 0 || KeepsOrder(x[i - 1], xi));
    }
  }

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

  double* series[kCreditMeasureCount];  // entry m: where measure m goes, null when not asked for
  bool quantiles;
  double lnK, scale, drift, driftRn, root2;
};

// The sums in index order, each from 0.0, by measure, and whether the cloud
// keeps the order of its exponentials.
struct CreditSums {
  double of[kCreditMeasureCount] = {};
  bool keeps = true;
};

// Entry k of each measure asked for, from the sums.
void WriteCredit(const CreditTerms& t, const CreditSums& sums, double B, const ParticleSet& x, ParticleSet* values,
                 int k) {
  const int M = x.count;
  double* const* const out = t.series;
  if (t.Asks(kEss)) {
    out[kEss][k] = (B * B) / sums.of[kEss];
  }
  if (t.quantiles) {
    const SortedAssetValues v = AscendingAssetValues(x, sums.keeps, values);
    for (const QuantileLevel& level : kQuantiles) {
      if (t.Asks(level.measure)) out[level.measure][k] = Quantile(v, level.q);
    }
  }
  if (t.Asks(kDd)) {
    out[kDd][k] = sums.of[kDd] / M;
  }
  if (t.Asks(kPd)) {
    out[kPd][k] = sums.of[kPd] / M;
  }
  if (t.Asks(kPdRn)) {
    out[kPdRn][k] = sums.of[kPdRn] / M;
  }
}

}  // namespace

bool AsksForQuantile(const CreditOutputs& out) {
  for (const QuantileLevel& level : kQuantiles) {
    if (out.*kCreditMeasures[level.measure].member != nullptr) return true;
  }
  return false;
}

void ComputeCredit(const ParticleSet& w, double B, const ParticleSet& x, double K, double H, const ModelParams& p,
                   ParticleSet* values, const CreditOutputs& out, int k) {
  const int M = x.count;
  const CreditTerms t(out, K, H, p);
  // Every measure in one pass over the weights and the cloud, each sum a
  // chain of its own in index order: the chains and the two erfc of a
  // particle overlap.
  CreditSums sums;
  auto add = [&](int m, double term) { sums.of[m] += term; };
  for (int i = 0; i < M; ++i) {
    t.Terms(w, x, i, sums.keeps, add);
  }
  WriteCredit(t, sums, B, x, values, k);
}

CreditInParts::CreditInParts(int M, const CreditOutputs& out, int threads)
    : threads_(threads),
      chunks_(M, threads),
      out_(out),
      keeps_(std::make_unique<unsigned char[]>(static_cast<std::size_t>(chunks_.count))),
      chain_(chunks_.count) {
  for (int m = 0; m < kCreditMeasureCount; ++m) {
    if (IsSum(m) && out.*kCreditMeasures[m].member != nullptr) {
      terms_[static_cast<std::size_t>(m)] = std::make_unique<double[]>(static_cast<std::size_t>(M));
    }
  }
}

void CreditInParts::Compute(const ParticleSet& w, double B, const ParticleSet& x, double K, double H,
                            const ModelParams& p, ParticleSet* values, int k, WorkerPool& pool) {
  const CreditTerms t(out_, K, H, p);
  double* terms[kCreditMeasureCount];
  for (int m = 0; m < kCreditMeasureCount; ++m) {
    terms[m] = terms_[static_cast<std::size_t>(m)].get();
  }
  CreditSums sums;
  // The sums follow the chunks as they complete, in index order.
  auto add = [&](int c) {
    const int end = chunks_.End(c);
    for (int i = chunks_.Begin(c); i < end; ++i) {
      auto addTerm = [&](auto m) {
        if (t.Asks(m)) sums.of[m] += terms[m][i];
      };
      ForEachSum(addTerm);
    }
    sums.keeps = sums.keeps && keeps_[c] != 0;
  };
  chain_.Start(chunks_.count);
  auto chunk = [&](int c) noexcept {
    const int end = chunks_.End(c);
    bool keeps = true;
    for (int i = chunks_.Begin(c); i < end; ++i) {
      auto store = [&](int m, double term) { terms[m][i] = term; };
      t.Terms(w, x, i, keeps, store);
    }
    keeps_[c] = keeps ? 1 : 0;
    chain_.Done(c, add);
  };
  pool.Run(threads_, chunks_.count, chunk);
  chain_.Finish(add);
  WriteCredit(t, sums, B, x, values, k);
}

CreditWriter::CreditWriter(int M, const RunOptions& options, WorkerPool* pool)
    : out_(options.credit), horizon_(options.horizon), any_(options.credit.Any()), pool_(pool) {
  if (AsksForQuantile(out_)) {
    values_.emplace(M);
  }
  if (any_ && pool != nullptr) {
    parts_.emplace(M, out_, options.threads);
  }
}

void CreditWriter::Write(const ParticleSet& w, double B, const ParticleSet& x, double K, double T,
                         const ModelParams& p, int k) {
  if (!any_) {
    return;
  }
  const double H = std::isnan(horizon_) ? T : horizon_;
  ParticleSet* const values = values_ ? &*values_ : nullptr;
  if (parts_) {
    parts_->Compute(w, B, x, K, H, p, values, k, *pool_);
  } else {
    ComputeCredit(w, B, x, K, H, p, values, out_, k);
  }
}

}  // namespace structpf
