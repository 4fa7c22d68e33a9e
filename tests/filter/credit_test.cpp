// The credit measures of an observation: against the formulas written out
// again in long double, in closed forms, at sigma = 0 and H = 0, and through
// whole runs (the first two outputs untouched, the early stop, the horizon).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "filter/internal/credit.hpp"
#include "filter/internal/resample.hpp"
#include "filter/run_filter.hpp"
#include "model/call_value.hpp"
#include "model/random.hpp"
#include "sets.hpp"

namespace {

using structpf::CreditOutputs;
using structpf::ModelParams;
using structpf::ParticleSet;
using structpf_test::Assign;
using structpf_test::Cloud;
using structpf_test::SameBits;

constexpr double kInf = std::numeric_limits<double>::infinity();
const ModelParams kParams{0.25, 0.03, 0.08, 1.0 / 250, 0.005};

// One observation's seven measures, each in an array of its own.
struct Measures {
  std::vector<double> ess, q05, q50, q95, dd, pd, pd_rn;
  explicit Measures(int n, double fill = 1234.5)
      : ess(n, fill), q05(n, fill), q50(n, fill), q95(n, fill), dd(n, fill), pd(n, fill), pd_rn(n, fill) {}
  CreditOutputs All() {
    return CreditOutputs{ess.data(), q05.data(), q50.data(), q95.data(), dd.data(), pd.data(), pd_rn.data()};
  }
  std::vector<const std::vector<double>*> Series() const { return {&ess, &q05, &q50, &q95, &dd, &pd, &pd_rn}; }
};

Measures Compute(const std::vector<double>& w, double B, const std::vector<double>& x, double K, double H,
                 const ModelParams& p) {
  const int M = static_cast<int>(x.size());
  ParticleSet ws(M), xs(M), values(M);
  Assign(ws, w);
  Assign(xs, x);
  Measures m(1);
  structpf::ComputeCredit(ws, B, xs, K, H, p, &values, m.All(), 0);
  return m;
}

// ---- Against an independent computation ----------------------------------

// The formulas again, in long double, with the standard library's sort and
// erfcl: a different order of work and a wider type, so agreement to 1e-13
// says the double code evaluates the formulas, not only that it repeats
// itself.
struct Reference {
  long double ess, q05, q50, q95, dd, pd, pd_rn;
};

Reference ReferenceMeasures(const std::vector<double>& w, const std::vector<double>& x, double K, double H,
                            const ModelParams& p) {
  const std::size_t M = x.size();
  long double B = 0, squares = 0;
  for (double wi : w) {
    B += wi;
    squares += static_cast<long double>(wi) * wi;
  }
  std::vector<long double> V;
  for (double xi : x) V.push_back(std::exp(static_cast<long double>(xi)));
  std::sort(V.begin(), V.end());
  auto Q = [&](long double q) {
    const long double h = (M - 1) * q;
    const std::size_t j = static_cast<std::size_t>(std::floor(h));
    return j + 1 >= M ? V[M - 1] : V[j] + (h - j) * (V[j + 1] - V[j]);
  };
  const long double s = p.sigma, sqrtH = std::sqrt(static_cast<long double>(H));
  long double dd = 0, pd = 0, pdRn = 0;
  for (double xi : x) {
    const long double DD = (xi - std::log(static_cast<long double>(K)) + (p.mu - s * s / 2) * H) / (s * sqrtH);
    const long double DDrn = (xi - std::log(static_cast<long double>(K)) + (p.r - s * s / 2) * H) / (s * sqrtH);
    dd += DD;
    // Phi(z) = erfc(-z / sqrt 2) / 2 at z = -DD.
    pd += std::erfc(DD / std::sqrt(2.0L)) / 2;
    pdRn += std::erfc(DDrn / std::sqrt(2.0L)) / 2;
  }
  return {B * B / squares, Q(0.05L), Q(0.5L), Q(0.95L), dd / M, pd / M, pdRn / M};
}

// Seven particles near ln 100 against debt 90 over half a year, not in
// ascending order (the quantiles must sort them), and uneven weights.
TEST(ComputeCredit, MatchesTheFormulasComputedIndependently) {
  const std::vector<double> x{4.61, 4.58, 4.66, 4.52, 4.605, 4.70, 4.55};
  const std::vector<double> w{0.3, 1.7, 0.02, 0.9, 2.5, 0.11, 1.05};
  const double B = ((((((0.3 + 1.7) + 0.02) + 0.9) + 2.5) + 0.11) + 1.05);
  const ModelParams p{0.35, 0.02, 0.09, 1.0 / 12, 0.01};
  for (double H : {0.5, 3.0}) {
    SCOPED_TRACE(H);
    const Measures got = Compute(w, B, x, 90.0, H, p);
    const Reference want = ReferenceMeasures(w, x, 90.0, H, p);
    const double pairs[][2] = {{got.ess[0], static_cast<double>(want.ess)},   {got.q05[0], static_cast<double>(want.q05)},
                               {got.q50[0], static_cast<double>(want.q50)},   {got.q95[0], static_cast<double>(want.q95)},
                               {got.dd[0], static_cast<double>(want.dd)},     {got.pd[0], static_cast<double>(want.pd)},
                               {got.pd_rn[0], static_cast<double>(want.pd_rn)}};
    for (const auto& pair : pairs) {
      EXPECT_NEAR(pair[0], pair[1], 1e-13 * std::fabs(pair[1]));
    }
    // The fixture reaches into both tails: pd neither 0 nor 1, pd_rn above
    // it (r below mu), the quantiles inside the cloud.
    EXPECT_GT(got.pd[0], 1e-3);
    EXPECT_GT(got.pd_rn[0], got.pd[0]);
    EXPECT_GT(got.q05[0], std::exp(4.52));
    EXPECT_LT(got.q95[0], std::exp(4.70));
  }
}

// ---- Closed forms ---------------------------------------------------------

// Eight particles at ln 100 with equal weights 1/4 (every sum exact): the
// quantiles are 100's exponential itself, ess = 8, and dd, pd and pd_rn those
// of the one point. The expectations at debt 70, sigma 0.25, mu 0.08, r 0.03
// were worked out to 40 digits apart from this code:
//   DD = (ln(100/70) + (mu - sigma^2/2) H) / (sigma sqrt(H)), pd = Phi(-DD).
TEST(ComputeCredit, OnePointCloudGivesThatPointsMeasures) {
  struct Case {
    double H, dd, pd, ddRn, pdRn;
  };
  const Case cases[] = {
      {0.5, 2.155543994638651499, 0.01555964488472505321, 2.014122638401341994, 0.02199832963173024937},
      {1.0, 1.621699775754929516, 0.05243382342956842419, 1.421699775754929516, 0.07755671263059702512},
  };
  const std::vector<double> x(8, std::log(100.0)), w(8, 0.25);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.H);
    const Measures got = Compute(w, 2.0, x, 70.0, c.H, kParams);
    EXPECT_EQ(got.ess[0], 8.0);
    EXPECT_EQ(got.q05[0], std::exp(std::log(100.0)));
    EXPECT_EQ(got.q50[0], std::exp(std::log(100.0)));
    EXPECT_EQ(got.q95[0], std::exp(std::log(100.0)));
    EXPECT_NEAR(got.dd[0], c.dd, 1e-14 * c.dd);
    EXPECT_NEAR(got.pd[0], c.pd, 1e-13 * c.pd);
    EXPECT_NEAR(got.pd_rn[0], c.pdRn, 1e-13 * c.pdRn);
    // The risk-neutral distance: r in place of mu, so it lies (mu - r) sqrt(H) / sigma lower.
    EXPECT_NEAR(c.dd - c.ddRn, (0.08 - 0.03) * std::sqrt(c.H) / 0.25, 1e-15);
  }
}

// The quantile's interpolation between order statistics: 11 asset values
// 1, 2, ..., 11 (exactly, as exponentials of their logs to within an ulp):
// h = 10 q, so Q(0.05) halfway between the first two, Q(0.5) the sixth, Q(0.95)
// halfway between the last two.
TEST(ComputeCredit, QuantilesInterpolateBetweenOrderStatistics) {
  std::vector<double> x, w(11, 1.0);
  for (int v = 11; v >= 1; --v) x.push_back(std::log(static_cast<double>(v)));
  const Measures got = Compute(w, 11.0, x, 1.0, 1.0, kParams);
  EXPECT_NEAR(got.q05[0], 1.5, 1e-14);
  EXPECT_NEAR(got.q50[0], 6.0, 1e-14);
  EXPECT_NEAR(got.q95[0], 10.5, 1e-14);
  EXPECT_EQ(got.ess[0], 11.0);
}

// Neighbours closer than exp can be trusted to keep in order (here one ulp
// of ln V apart), and a cloud that descends, are sorted on their asset
// values: the same quantiles as the ascending cloud.
TEST(ComputeCredit, QuantilesOfCloudsThatNeedASort) {
  const double a = std::log(100.0), b = std::nextafter(a, 10.0);
  const std::vector<double> w(6, 1.0);
  const std::vector<double> close{a - 0.2, a - 0.1, a, b, a + 0.1, a + 0.2};
  std::vector<double> descending(close.rbegin(), close.rend());
  const Measures sorted = Compute(w, 6.0, close, 1.0, 1.0, kParams);
  const Measures reversed = Compute(w, 6.0, descending, 1.0, 1.0, kParams);
  EXPECT_TRUE(SameBits(sorted.q05, reversed.q05));
  EXPECT_TRUE(SameBits(sorted.q50, reversed.q50));
  EXPECT_TRUE(SameBits(sorted.q95, reversed.q95));
  // h = 2.5 for the median: halfway between exp(a) and exp(b).
  EXPECT_EQ(sorted.q50[0], std::exp(a) + 0.5 * (std::exp(b) - std::exp(a)));
  EXPECT_NEAR(sorted.q05[0], std::exp(a - 0.2) + 0.25 * (std::exp(a - 0.1) - std::exp(a - 0.2)), 1e-13);
}

// ess is M for equal weights and 1 when one weight holds everything, and
// (sum w)^2 / sum w^2 in between.
TEST(ComputeCredit, EffectiveSampleSize) {
  const std::vector<double> x{1.0, 2.0, 3.0, 4.0};
  EXPECT_EQ(Compute({0.5, 0.5, 0.5, 0.5}, 2.0, x, 1.0, 1.0, kParams).ess[0], 4.0);
  EXPECT_EQ(Compute({0.0, 3.0, 0.0, 0.0}, 3.0, x, 1.0, 1.0, kParams).ess[0], 1.0);
  EXPECT_EQ(Compute({1.0, 1.0, 2.0, 0.0}, 4.0, x, 1.0, 1.0, kParams).ess[0], 16.0 / 6.0);
}

// sigma = 0 or H = 0 puts sigma sqrt(H) = 0 under every distance: DD_i is
// +inf above the default point, -inf below and 0/0 on it. The cloud is
// ln 50, ln 80, ln 120, ln 200 against debt 100 (and ln 100 itself last).
TEST(ComputeCredit, ZeroVolatilityOrHorizonGivesIndicators) {
  const std::vector<double> w(4, 1.0);
  const std::vector<double> mixed{std::log(50.0), std::log(80.0), std::log(120.0), std::log(200.0)};
  const std::vector<double> above{std::log(120.0), std::log(150.0), std::log(180.0), std::log(200.0)};
  const std::vector<double> onePoint{std::log(50.0), std::log(120.0), std::log(150.0), std::log(100.0)};
  ModelParams still = kParams;
  still.sigma = 0;

  // H = 0: default now is V below K. Half the cloud lies below.
  Measures m = Compute(w, 4.0, mixed, 100.0, 0.0, kParams);
  EXPECT_EQ(m.pd[0], 0.5);
  EXPECT_EQ(m.pd_rn[0], 0.5);
  EXPECT_TRUE(std::isnan(m.dd[0]));  // +inf and -inf summed
  m = Compute(w, 4.0, above, 100.0, 0.0, kParams);
  EXPECT_EQ(m.pd[0], 0.0);
  EXPECT_EQ(m.dd[0], kInf);
  m = Compute(w, 4.0, onePoint, 100.0, 0.0, kParams);
  EXPECT_TRUE(std::isnan(m.pd[0]));
  EXPECT_TRUE(std::isnan(m.dd[0]));

  // sigma = 0 over a year: ln V moves by mu = 0.08 (r = 0.03) for sure, so
  // V = 95 ends above 100 under mu (95 e^0.08 = 102.9) but below under r
  // (95 e^0.03 = 97.9).
  const std::vector<double> near{std::log(95.0), std::log(95.0), std::log(150.0), std::log(60.0)};
  m = Compute(w, 4.0, near, 100.0, 1.0, still);
  EXPECT_EQ(m.pd[0], 0.25);
  EXPECT_EQ(m.pd_rn[0], 0.75);
  EXPECT_TRUE(std::isnan(m.dd[0]));
  // The quantiles and ess do not depend on sigma or H.
  EXPECT_EQ(m.ess[0], 4.0);
  EXPECT_NEAR(m.q50[0], 95.0, 1e-12);
}

// Only the arrays given are written, and each measure alone is the same bits
// as with all of them.
TEST(ComputeCredit, WritesOnlyWhatIsAsked) {
  const std::vector<double> x{4.61, 4.58, 4.66, 4.52, 4.605};
  const std::vector<double> w{0.3, 1.7, 0.02, 0.9, 2.5};
  const double B = 5.42;
  const Measures all = Compute(w, B, x, 90.0, 0.5, kParams);
  ParticleSet ws(5), xs(5), values(5);
  Assign(ws, w);
  Assign(xs, x);
  for (int only = 0; only < 7; ++only) {
    SCOPED_TRACE(only);
    Measures one(1);
    CreditOutputs full = one.All(), asked;
    double* CreditOutputs::*members[] = {&CreditOutputs::ess, &CreditOutputs::asset_value_q05,
                                         &CreditOutputs::asset_value_q50, &CreditOutputs::asset_value_q95,
                                         &CreditOutputs::dd, &CreditOutputs::pd, &CreditOutputs::pd_rn};
    asked.*members[only] = full.*members[only];
    // Without a quantile the values are not needed.
    structpf::ComputeCredit(ws, B, xs, 90.0, 0.5, kParams, only >= 1 && only <= 3 ? &values : nullptr, asked, 0);
    for (std::size_t s = 0; s < 7; ++s) {
      const double got = (*one.Series()[s])[0];
      if (static_cast<int>(s) == only) {
        EXPECT_TRUE(SameBits({got}, {(*all.Series()[s])[0]}));
      } else {
        EXPECT_EQ(got, 1234.5);
      }
    }
  }
}

// ---- The resampled cloud comes sorted -------------------------------------

// The smooth resampling maps ascending uniforms through a non-decreasing
// inverse distribution function, so its output ascends in exact arithmetic;
// only a rounding at an interval's end (phi computed a few ulps past 1 next
// to a phi a few ulps below 0) could break that, which needs a uniform within
// a few ulps of a running sum: about M^2 2^-52 per call, 2e-8 at M = 10,000.
// Across many clouds of proposals and weights, none such is seen.
TEST(ResampledCloud, AscendsWithoutASort) {
  structpf::RandSeed(2024);
  long clouds = 0, unsorted = 0;
  for (int M : {3, 4, 17, 250, 1000, 5000}) {
    ParticleSet x(M), w(M), out(M);
    for (int rep = 0; rep < 40; ++rep) {
      // Sorted support points with ties, and weights with zeros and a
      // dominant few.
      double at = 4.6;
      double B = 0.0;
      for (int i = 0; i < M; ++i) {
        at += structpf::RandUniform() < 0.1 ? 0.0 : 1e-3 * structpf::RandUniform();
        x[i] = at;
        const double u = structpf::RandUniform();
        w[i] = u < 0.2 ? 0.0 : (u > 0.98 ? 50.0 * u : u);
        B += w[i];
      }
      if (B == 0.0) continue;
      (void)structpf::ResampleInOnePass(out, x, w, B);
      ++clouds;
      for (int i = 1; i < M; ++i) {
        if (out[i] < out[i - 1]) {
          ++unsorted;
          break;
        }
      }
    }
  }
  EXPECT_EQ(clouds, 240);
  EXPECT_EQ(unsorted, 0);
}

// ---- Whole runs -------------------------------------------------------------

// Its maturity falls by a day at each observation, so that the horizon of
// the default measures moves with it.
struct Firm : structpf_test::WanderingFirm {
  explicit Firm(int nObs) : WanderingFirm(nObs, kParams, 250.0) {}
};

struct FilterRun {
  std::vector<double> logLik, meanV;
  Measures credit;
  explicit FilterRun(int n) : logLik(n), meanV(n), credit(n) {}
};

FilterRun Filter(const std::vector<double>& x0, const Firm& f, int seed, bool withCredit, double horizon = structpf::kMaturityHorizon,
           const ModelParams& p = kParams, int threads = 1) {
  FilterRun out(f.size());
  structpf::RunOptions options;
  options.horizon = horizon;
  options.threads = threads;
  if (withCredit) options.credit = out.credit.All();
  structpf::RunFilter(x0.data(), static_cast<int>(x0.size()), p, seed, f.equity.data(), f.debt.data(),
                      f.maturity.data(), f.size(), out.logLik.data(), out.meanV.data(), options);
  return out;
}

// The first two outputs are the same bits with and without the measures, on
// a complete run and on runs that stop at once, later, or on a NaN sum.
TEST(RunFilterCredit, FirstTwoOutputsUnchangedAndNaNFromTheStopOn) {
  Firm later(8);
  later.equity[5] = 1e6;
  ModelParams noStep = kParams;
  noStep.dt = 0;
  struct Case {
    const char* name;
    std::vector<double> x0;
    Firm firm;
    ModelParams p;
    int stopAt;  // -1: no stop
  };
  const Case cases[] = {
      {"complete", Cloud(300), Firm(8), kParams, -1},
      {"zero sum at once", Cloud(100, 14.0), Firm(4), kParams, 0},
      {"zero sum later", Cloud(100), later, kParams, 5},
      {"NaN sum", Cloud(50), Firm(3), noStep, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const FilterRun plain = Filter(c.x0, c.firm, 5, false, structpf::kMaturityHorizon, c.p);
    const FilterRun full = Filter(c.x0, c.firm, 5, true, structpf::kMaturityHorizon, c.p);
    EXPECT_TRUE(SameBits(plain.logLik, full.logLik));
    EXPECT_TRUE(SameBits(plain.meanV, full.meanV));
    // On three threads, every output the same bits, the measures included.
    const FilterRun threaded = Filter(c.x0, c.firm, 5, true, structpf::kMaturityHorizon, c.p, 3);
    EXPECT_TRUE(SameBits(threaded.logLik, full.logLik));
    EXPECT_TRUE(SameBits(threaded.meanV, full.meanV));
    for (std::size_t m = 0; m < full.credit.Series().size(); ++m) {
      EXPECT_TRUE(SameBits(*threaded.credit.Series()[m], *full.credit.Series()[m])) << m;
    }
    for (const std::vector<double>* series : full.credit.Series()) {
      for (int k = 0; k < c.firm.size(); ++k) {
        const double v = (*series)[static_cast<std::size_t>(k)];
        if (c.stopAt >= 0 && k >= c.stopAt) {
          EXPECT_TRUE(std::isnan(v)) << k;
        } else {
          EXPECT_TRUE(std::isfinite(v)) << k;
        }
      }
    }
  }
}

// Each measure asked for alone, on one thread and on several (a cloud of
// many chunks per thread), is the same bits as with all of them asked on
// one: the run computes only what is asked, and the threads' terms add up
// in index order.
TEST(RunFilterCredit, EachMeasureAloneOnAnyThreadCountGivesTheSameBits) {
  const Firm firm(6);
  const std::vector<double> x0 = Cloud(3000);
  const FilterRun all = Filter(x0, firm, 11, true);
  for (int m = 0; m < structpf::kCreditMeasureCount; ++m) {
    for (const int threads : {1, 4}) {
      SCOPED_TRACE(std::string(structpf::kCreditMeasures[m].name) + ", threads = " + std::to_string(threads));
      Measures alone(firm.size());
      CreditOutputs asked;
      asked.*structpf::kCreditMeasures[m].member = (alone.All().*structpf::kCreditMeasures[m].member);
      structpf::RunOptions options;
      options.threads = threads;
      options.credit = asked;
      std::vector<double> logLik(firm.size()), meanV(firm.size());
      structpf::RunFilter(x0.data(), static_cast<int>(x0.size()), kParams, 11, firm.equity.data(), firm.debt.data(),
                          firm.maturity.data(), firm.size(), logLik.data(), meanV.data(), options);
      EXPECT_TRUE(SameBits(*alone.Series()[m], *all.credit.Series()[m]));
      EXPECT_TRUE(SameBits(logLik, all.logLik));
    }
  }
}

// Per observation the run hands its weights and resampled cloud to
// ComputeCredit: the measures track the filtered state (q05 <= q50 <= q95 around
// the mean, pd within [0, 1], an ess of at most M).
TEST(RunFilterCredit, MeasuresDescribeTheFilteredCloud) {
  const Firm f(10);
  const FilterRun run = Filter(Cloud(500), f, 9, true);
  for (int k = 0; k < f.size(); ++k) {
    SCOPED_TRACE(k);
    EXPECT_LT(run.credit.q05[k], run.credit.q50[k]);
    EXPECT_LT(run.credit.q50[k], run.credit.q95[k]);
    EXPECT_LT(run.credit.q05[k], run.meanV[k]);
    EXPECT_GT(run.credit.q95[k], run.meanV[k]);
    EXPECT_GT(run.credit.ess[k], 1.0);
    EXPECT_LE(run.credit.ess[k], 500.0);
    EXPECT_GT(run.credit.pd[k], 0.0);
    EXPECT_LT(run.credit.pd[k], run.credit.pd_rn[k]);
    EXPECT_LT(run.credit.pd_rn[k], 1.0);
    // ln(100/70) over 0.25 sqrt(T): about 1.4 to 1.7 with the drift.
    EXPECT_GT(run.credit.dd[k], 1.2);
    EXPECT_LT(run.credit.dd[k], 1.9);
  }
}

// A horizon equal to every maturity gives the same bits as none; another
// moves only dd, pd and pd_rn, and dd as the formula says: dd(H) sigma
// sqrt(H) - (mu - sigma^2/2) H is the mean of x_i - ln K, whatever H.
TEST(RunFilterCredit, HorizonOption) {
  Firm f(6);
  std::fill(f.maturity.begin(), f.maturity.end(), 2.0);
  const std::vector<double> x0 = Cloud(300);
  const FilterRun own = Filter(x0, f, 3, true);
  const FilterRun two = Filter(x0, f, 3, true, 2.0);
  const FilterRun half = Filter(x0, f, 3, true, 0.5);
  for (std::size_t s = 0; s < 7; ++s) {
    EXPECT_TRUE(SameBits(*own.credit.Series()[s], *two.credit.Series()[s])) << s;
  }
  EXPECT_TRUE(SameBits(own.logLik, half.logLik));
  EXPECT_TRUE(SameBits(own.credit.q50, half.credit.q50));
  const double s = kParams.sigma, drift = kParams.mu - s * s / 2;
  for (int k = 0; k < f.size(); ++k) {
    const double atTwo = own.credit.dd[k] * s * std::sqrt(2.0) - drift * 2.0;
    const double atHalf = half.credit.dd[k] * s * std::sqrt(0.5) - drift * 0.5;
    EXPECT_NEAR(atTwo, atHalf, 1e-12) << k;
    EXPECT_GT(half.credit.dd[k], own.credit.dd[k]);  // less time to fall to the debt
    EXPECT_LT(half.credit.pd[k], own.credit.pd[k]);
  }
}

// The rate of each observation prices its risk-neutral measure: where r_k
// equals mu, pd_rn is pd's very formula, so the same bits; where r_k lies
// below mu, the risk-neutral drift is smaller and pd_rn larger. On one
// thread and on four (the measures' terms shared out) alike.
TEST(RunFilterCredit, RatePerObservationPricesItsRiskNeutralMeasures) {
  const Firm f(8);
  const std::vector<double> r{kParams.mu, 0.01, kParams.mu, 0.05, -0.01, kParams.mu, 0.0, kParams.mu};
  const std::vector<double> x0 = Cloud(3000);
  for (const int threads : {1, 4}) {
    SCOPED_TRACE(threads);
    Measures credit(f.size());
    structpf::RunOptions options;
    options.threads = threads;
    options.credit = credit.All();
    std::vector<double> logLik(f.size()), meanV(f.size());
    structpf::RunFilter(x0.data(), static_cast<int>(x0.size()), kParams, 4, f.equity.data(), f.debt.data(),
                        f.maturity.data(), structpf::ObservationTerms{nullptr, r.data()}, f.size(), logLik.data(),
                        meanV.data(), options);
    for (int k = 0; k < f.size(); ++k) {
      if (r[k] == kParams.mu) {
        EXPECT_TRUE(SameBits({credit.pd_rn[k]}, {credit.pd[k]})) << k;
      } else {
        EXPECT_GT(credit.pd_rn[k], credit.pd[k]) << k;
      }
    }
  }
}

TEST(RunFilterCredit, HorizonMustBePositiveAndFinite) {
  const Firm f(2);
  for (double h : {0.0, -1.0, kInf, -kInf}) {
    EXPECT_THROW(Filter(Cloud(50), f, 1, true, h), std::invalid_argument) << h;
  }
}

}  // namespace
