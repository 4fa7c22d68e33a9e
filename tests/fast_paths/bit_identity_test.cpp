// Whole runs of RunFilter compared bit for bit with the plain implementation of
// reference_filter.cpp, and with digests of runs recorded before the filter
// was optimised. Every change to the speed of the filter must leave all of
// these intact.

#include <gtest/gtest.h>

#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <iterator>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "estimation/simulate.hpp"
#include "filter/internal/particle_set.hpp"
#include "filter/internal/resample.hpp"
#include "filter/internal/resample_parts.hpp"
#include "filter/internal/run_in_parts.hpp"
#include "filter/internal/sort.hpp"
#include "filter/internal/worker_pool.hpp"
#include "filter/run_filter.hpp"
#include "model/call_value.hpp"
#include "model/console.hpp"
#include "model/errors.hpp"
#include "model/random.hpp"
#include "reference_filter.hpp"
#include "support/bits.hpp"

namespace structpf {
namespace {

using structpf_test::Bits;

constexpr double kNan = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

struct RunInput {
  std::vector<double> x0;
  ModelParams p{};
  int seed = 0;
  std::vector<double> equity;
  std::vector<double> debt;
  std::vector<double> maturity;
  int M() const { return static_cast<int>(x0.size()); }
  int nObs() const { return static_cast<int>(equity.size()); }
};

struct RunOutput {
  std::vector<double> logLik;
  std::vector<double> meanV;
};

// 25 % asset volatility, 3 % rate, 7 % drift, daily steps, 0.5 % noise.
ModelParams TypicalParams() { return ModelParams{0.25, 0.03, 0.07, 1.0 / 250.0, 0.005}; }

// A firm with assets of 100 against debt of 60 due in a year, simulated with p,
// and an initial cloud of M values ln 100 + spread z (z standard normal).
RunInput SimulatedInput(int M, int nObs, const ModelParams& p, int seed, double spread) {
  RunInput in;
  in.p = p;
  in.seed = seed;
  const SimulatedFirm firm = SimulateFirm(p, 100.0, 60.0, 1.0, nObs, static_cast<std::uint32_t>(seed) * 7919U + 1U);
  in.equity = firm.equity;
  in.debt = firm.debt;
  in.maturity = firm.maturity;
  RandSeed(static_cast<std::uint32_t>(seed) + 99U);
  for (int i = 0; i < M; ++i) {
    in.x0.push_back(std::log(100.0) + spread * RandNormal());
  }
  return in;
}

RunOutput RunFast(const RunInput& in) {
  RunOutput out{std::vector<double>(in.nObs()), std::vector<double>(in.nObs())};
  RunFilter(in.x0.data(), in.M(), in.p, in.seed, in.equity.data(), in.debt.data(), in.maturity.data(), in.nObs(),
            out.logLik.data(), out.meanV.data());
  return out;
}

// The threaded run itself on exactly `threads` threads, as RunFilter starts
// it (the generator seeded), whatever the particles and the cores of the
// machine would let RunFilter use.
RunOutput RunOnThreads(const RunInput& in, int threads) {
  RunOutput out{std::vector<double>(in.nObs()), std::vector<double>(in.nObs())};
  RunOptions options;
  options.threads = threads;
  RandSeed(static_cast<std::uint32_t>(in.seed));
  RunFilterInParts(in.x0.data(), in.M(), in.p, in.equity.data(), in.debt.data(), in.maturity.data(),
                   ObservationTerms{}, in.nObs(), out.logLik.data(), out.meanV.data(), options);
  return out;
}

// Thread counts for the threaded runs: two, an odd count, and more threads
// than some clouds have particles.
constexpr int kThreadCounts[] = {2, 3, 8};

RunOutput RunReference(const RunInput& in) {
  RunOutput out{std::vector<double>(in.nObs()), std::vector<double>(in.nObs())};
  reference::Run(in.x0.data(), in.M(), in.p, in.seed, in.equity.data(), in.debt.data(), in.maturity.data(),
                 in.nObs(), out.logLik.data(), out.meanV.data());
  return out;
}

// FNV-1a, 64 bits (Fowler, Noll and Vo), over the bytes of the series in
// order.
std::uint64_t Digest(const std::vector<const std::vector<double>*>& series) {
  std::uint64_t h = 0xcbf29ce484222325ULL;
  for (const std::vector<double>* v : series) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(v->data());
    for (std::size_t i = 0; i < v->size() * sizeof(double); ++i) {
      h = (h ^ bytes[i]) * 0x100000001b3ULL;
    }
  }
  return h;
}

// Over the bytes of logLik, then meanV.
std::uint64_t Digest(const RunOutput& out) { return Digest({&out.logLik, &out.meanV}); }

// Empty when every bit agrees, otherwise the first difference in hex.
std::string FirstDifference(const RunOutput& expected, const RunOutput& actual) {
  const char* names[] = {"logLik", "meanV"};
  const std::vector<double>* e[] = {&expected.logLik, &expected.meanV};
  const std::vector<double>* a[] = {&actual.logLik, &actual.meanV};
  for (int s = 0; s < 2; ++s) {
    for (std::size_t k = 0; k < e[s]->size(); ++k) {
      if (Bits((*e[s])[k]) != Bits((*a[s])[k])) {
        char text[200];
        std::snprintf(text, sizeof text, "%s[%zu]: expected %a (0x%016" PRIx64 "), got %a (0x%016" PRIx64 ")",
                      names[s], k, (*e[s])[k], Bits((*e[s])[k]), (*a[s])[k], Bits((*a[s])[k]));
        return text;
      }
    }
  }
  return "";
}

// Warnings of inversions that run out of passes are expected in some cases
// and would only clutter the test's output.
class QuietConsole final : public Console {
 public:
  void Print(const char*) override {}
  void Warn(const char*) override { ++warnings; }
  int warnings = 0;
};

struct Case {
  const char* name;
  RunInput input;
};

std::vector<Case> Cases() {
  const ModelParams typical = TypicalParams();
  std::vector<Case> cases;
  // Sizes around the resampling's minimum and the grid's bend at M = 440.
  const int sizes[] = {3, 4, 5, 17, 100, 439, 440, 1000, 4999};
  int seed = 1;
  for (const int M : sizes) {
    cases.push_back({"typical", SimulatedInput(M, 300, typical, seed++, 0.01)});
  }
  cases.push_back({"large", SimulatedInput(20000, 120, typical, 41, 0.01)});
  cases.push_back({"negative seed", SimulatedInput(300, 200, typical, -7, 0.01)});
  // Wide noise: many draws beyond the grid's span; a noisy, volatile firm.
  cases.push_back({"wide noise", SimulatedInput(700, 250, ModelParams{0.6, 0.01, 0.0, 1.0 / 52.0, 0.05}, 5, 0.05)});
  // delta = 0: every proposal is the same inversion, so the sort meets M
  // equal values, and the pairing of weights rests on the order of the ties.
  cases.push_back({"delta zero", SimulatedInput(600, 200, ModelParams{0.25, 0.03, 0.07, 1.0 / 250.0, 0.0}, 8, 0.01)});
  // Equal initial particles: the first sort meets ties only.
  cases.push_back({"equal initial cloud", SimulatedInput(500, 200, typical, 9, 0.0)});
  // Values that are not a number in the initial cloud: the first weight sum is
  // not a number and the run stops at once.
  {
    RunInput in = SimulatedInput(257, 50, typical, 10, 0.01);
    for (int i = 0; i < in.M(); i += 7) {
      in.x0[i] = i % 2 == 0 ? kNan : -kNan;
    }
    cases.push_back({"not-a-number cloud", in});
  }
  // A negative equity value at observation 60: its inversions give values
  // that are not a number, which the sort has to place, and the run stops.
  {
    RunInput in = SimulatedInput(333, 100, typical, 11, 0.01);
    in.equity[60] = -0.5;
    cases.push_back({"not-a-number proposal", in});
  }
  // A cloud far from the firm: every weight underflows to zero at once.
  cases.push_back({"zero weight sum", SimulatedInput(200, 40, typical, 12, 0.0)});
  for (double& x : cases.back().input.x0) {
    x += 3.0;
  }
  // The same two stops in clouds whose steps the threads share.
  {
    RunInput in = SimulatedInput(2500, 30, typical, 15, 0.01);
    in.equity[20] = -0.5;
    cases.push_back({"not-a-number proposal, shared steps", in});
  }
  cases.push_back({"zero weight sum, shared steps", SimulatedInput(2500, 20, typical, 16, 0.0)});
  for (double& x : cases.back().input.x0) {
    x += 3.0;
  }
  // Infinite values in the initial cloud.
  {
    RunInput in = SimulatedInput(64, 60, typical, 13, 0.01);
    in.x0[3] = kInf;
    in.x0[40] = -kInf;
    cases.push_back({"infinite cloud", in});
  }
  // An equity value so large that the bisections run out of passes.
  {
    RunInput in = SimulatedInput(50, 30, typical, 14, 0.01);
    for (std::size_t k = 0; k < in.equity.size(); ++k) {
      in.equity[k] = 1e10 * (1.0 + 0.001 * static_cast<double>(k));
      in.debt[k] = 8e9;
    }
    for (double& x : in.x0) {
      x += std::log(1.8e8);
    }
    cases.push_back({"pass limit", in});
  }
  return cases;
}

TEST(BitIdentity, WholeRunsEqualTheReference) {
  QuietConsole console;
  const ScopedConsole scoped(console);
  for (const Case& c : Cases()) {
    SCOPED_TRACE(std::string(c.name) + ", M = " + std::to_string(c.input.M()) +
                 ", seed = " + std::to_string(c.input.seed));
    const RunOutput expected = RunReference(c.input);
    const RunOutput actual = RunFast(c.input);
    EXPECT_EQ(FirstDifference(expected, actual), "");
  }
}

// The same cases on several threads, the console's warnings included.
TEST(BitIdentity, ThreadedRunsEqualTheReference) {
  for (const Case& c : Cases()) {
    const RunOutput expected = RunReference(c.input);
    QuietConsole one;
    {
      const ScopedConsole scoped(one);
      static_cast<void>(RunFast(c.input));
    }
    for (const int threads : kThreadCounts) {
      SCOPED_TRACE(std::string(c.name) + ", M = " + std::to_string(c.input.M()) + ", threads = " +
                   std::to_string(threads));
      QuietConsole console;
      const ScopedConsole scoped(console);
      const RunOutput actual = RunOnThreads(c.input, threads);
      EXPECT_EQ(FirstDifference(expected, actual), "");
      EXPECT_EQ(console.warnings, one.warnings);
    }
  }
}

// Observation k's step and rate where they vary: steps of one trading day
// and, now and then, of several after a halt (the first observation's
// too), and a rate that moves every 21 observations between 0.5 % and 5 %,
// below zero for one stretch.
struct StepsAndRates {
  std::vector<double> dt;
  std::vector<double> r;
};

StepsAndRates VaryingStepsAndRates(int nObs, std::uint32_t seed) {
  StepsAndRates out;
  RandSeed(seed);
  double rate = 0.02;
  for (int k = 0; k < nObs; ++k) {
    const double u = RandUniform();
    const int days = u < 0.9 ? 1 : u < 0.97 ? 2 + static_cast<int>(RandUniform() * 3.0) : 10;
    out.dt.push_back((k == 0 ? 4 : days) / 250.0);
    if (k % 21 == 0) {
      rate = k / 21 == 3 ? -0.004 : 0.005 + 0.045 * RandUniform();
    }
    out.r.push_back(rate);
  }
  return out;
}

TEST(BitIdentity, StepsAndRatesPerObservationEqualTheReference) {
  struct VaryingCase {
    const char* name;
    int M;
    int nObs;
    int seed;
    int stopAt;  // the observation whose equity value is negative; -1: none
  };
  const VaryingCase cases[] = {
      {"least particles", 3, 150, 301, -1},
      {"steps on the calling thread", 500, 150, 302, -1},
      {"shared steps", 3000, 90, 303, -1},
      {"early stop", 400, 120, 304, 100},
  };
  for (const VaryingCase& c : cases) {
    RunInput in = SimulatedInput(c.M, c.nObs, TypicalParams(), c.seed, 0.01);
    if (c.stopAt >= 0) {
      in.equity[static_cast<std::size_t>(c.stopAt)] = -0.5;
    }
    const StepsAndRates terms = VaryingStepsAndRates(c.nObs, static_cast<std::uint32_t>(c.seed) + 5U);
    for (const bool steps : {true, false}) {
      for (const bool rates : {true, false}) {
        if (!steps && !rates) {
          continue;
        }
        const double* const dt = steps ? terms.dt.data() : nullptr;
        const double* const r = rates ? terms.r.data() : nullptr;
        RunOutput expected{std::vector<double>(in.nObs()), std::vector<double>(in.nObs())};
        reference::Run(in.x0.data(), in.M(), in.p, in.seed, in.equity.data(), in.debt.data(), in.maturity.data(),
                       in.nObs(), expected.logLik.data(), expected.meanV.data(), dt, r);
        for (const int threads : {1, 2, 3, 8}) {
          SCOPED_TRACE(std::string(c.name) + (steps ? ", steps" : "") + (rates ? ", rates" : "") +
                       ", threads = " + std::to_string(threads));
          RunOutput actual{std::vector<double>(in.nObs()), std::vector<double>(in.nObs())};
          RunOptions options;
          options.threads = threads;
          RunFilter(in.x0.data(), in.M(), in.p, in.seed, in.equity.data(), in.debt.data(), in.maturity.data(),
                    ObservationTerms{dt, r}, in.nObs(), actual.logLik.data(), actual.meanV.data(), options);
          EXPECT_EQ(FirstDifference(expected, actual), "");
        }
        // The arrays change the run: a test of them that passed with the
        // arrays ignored would prove nothing.
        EXPECT_NE(FirstDifference(expected, RunFast(in)), "");
      }
    }
  }
}

// Digests of whole runs, recorded from the first, straightforward build of the
// filter (std::sort, every term recomputed in every pass), whose runs agreed
// bit for bit with reference::Run on all the cases above. They pin the outputs
// of today's filter to those of that build without the reference.
TEST(BitIdentity, DigestsOfTheStraightforwardBuild) {
  struct Golden {
    int M;
    int nObs;
    int seed;
    std::uint64_t digest;
  };
  const Golden goldens[] = {
      {3, 250, 101, 0x8f2aed9f7df7ef70ULL},
      {1000, 250, 102, 0x3d46df6398f809f1ULL},
      {10000, 60, 103, 0xd7af6fd3b865acd8ULL},
      {777, 250, -104, 0x2f98ef0ddf907112ULL},
  };
  for (const Golden& g : goldens) {
    SCOPED_TRACE("M = " + std::to_string(g.M) + ", seed = " + std::to_string(g.seed));
    const RunInput in = SimulatedInput(g.M, g.nObs, TypicalParams(), g.seed, 0.01);
    const RunOutput out = RunFast(in);
    EXPECT_EQ(Digest(out), g.digest) << std::hex << "0x" << Digest(out);
    for (const int threads : {4, 15}) {
      const RunOutput threaded = RunOnThreads(in, threads);
      EXPECT_EQ(Digest(threaded), g.digest) << threads << " threads: " << std::hex << "0x" << Digest(threaded);
    }
  }
}

// Digests of whole runs with every credit measure: logLik, meanV, then the
// seven measures in the order of kCreditMeasures, recorded from the filter
// as it stood when they were written. That filter's logLik and meanV agreed
// bit for bit with reference::Run (the tests above), and its credit
// measures with their formulas written out again in long double
// (tests/filter/credit_test.cpp); the reference filter computes no
// measures, so these digests are what holds the measures' bits, each one
// on one thread and on several alike: at each observation's maturity and at
// a horizon of their own, a cloud whose steps one thread takes and one whose
// steps the threads share, and early stops from which every measure is NaN.
TEST(BitIdentity, DigestsOfTheCreditMeasures) {
  struct Golden {
    const char* name;
    int M;
    int nObs;
    int seed;
    double horizon;
    int stopAt;  // the observation whose equity value is negative; -1: none
    std::uint64_t digest;
  };
  const Golden goldens[] = {
      {"least particles", 3, 100, 201, kMaturityHorizon, -1, 0x9f2e7e0988b630a3ULL},
      {"maturity", 500, 200, 202, kMaturityHorizon, -1, 0xd8c7cdca0a46ef07ULL},
      {"horizon", 500, 200, 203, 0.5, -1, 0xf33cab1401d14c22ULL},
      {"shared steps, maturity", 3000, 60, 204, kMaturityHorizon, -1, 0x5ca29658bd4d901eULL},
      {"shared steps, horizon", 3000, 60, 205, 2.0, -1, 0xcc954e4a25a5a23cULL},
      {"early stop", 700, 120, 206, kMaturityHorizon, 70, 0x92ce2a68ace6729cULL},
      {"early stop, shared steps", 2500, 40, 207, 0.5, 25, 0x9adf05460cbdbd56ULL},
  };
  for (const Golden& g : goldens) {
    RunInput in = SimulatedInput(g.M, g.nObs, TypicalParams(), g.seed, 0.01);
    if (g.stopAt >= 0) {
      in.equity[static_cast<std::size_t>(g.stopAt)] = -0.5;
    }
    for (const int threads : {1, 2, 8}) {
      SCOPED_TRACE(std::string(g.name) + ", threads = " + std::to_string(threads));
      RunOutput out{std::vector<double>(in.nObs()), std::vector<double>(in.nObs())};
      std::vector<std::vector<double>> measures(kCreditMeasureCount, std::vector<double>(in.nObs()));
      RunOptions options;
      options.threads = threads;
      options.horizon = g.horizon;
      std::vector<const std::vector<double>*> series{&out.logLik, &out.meanV};
      for (int m = 0; m < kCreditMeasureCount; ++m) {
        options.credit.*kCreditMeasures[m].member = measures[static_cast<std::size_t>(m)].data();
        series.push_back(&measures[static_cast<std::size_t>(m)]);
      }
      RunFilter(in.x0.data(), in.M(), in.p, in.seed, in.equity.data(), in.debt.data(), in.maturity.data(),
                in.nObs(), out.logLik.data(), out.meanV.data(), options);
      EXPECT_EQ(Digest(series), g.digest) << std::hex << "0x" << Digest(series);
      // A step and a rate per observation that repeat the parameters' own.
      const std::vector<double> dt(in.equity.size(), in.p.dt);
      const std::vector<double> r(in.equity.size(), in.p.r);
      RunFilter(in.x0.data(), in.M(), in.p, in.seed, in.equity.data(), in.debt.data(), in.maturity.data(),
                ObservationTerms{dt.data(), r.data()}, in.nObs(), out.logLik.data(), out.meanV.data(), options);
      EXPECT_EQ(Digest(series), g.digest) << "with arrays: " << std::hex << "0x" << Digest(series);
      if (g.stopAt >= 0) {
        EXPECT_NE(out.meanV[static_cast<std::size_t>(g.stopAt) - 1], kStoppedMeanV);
        EXPECT_EQ(out.meanV[static_cast<std::size_t>(g.stopAt)], kStoppedMeanV);
      }
    }
  }
}

// The sort against the reference heap sort on values that meet every case of
// the order: ties, +0 and -0, infinities, subnormals, values that are not a
// number with either sign, runs already in order or reversed.
std::vector<std::vector<double>> SortInputs() {
  std::vector<std::vector<double>> inputs;
  const double specials[] = {0.0, -0.0, kInf, -kInf, kNan, -kNan, 5e-324, -5e-324, 2.2250738585072014e-308,
                             1.0, -1.0, 1e308, -1e308};
  for (const int n : {0, 1, 2, 3, 5, 16, 17, 31, 32, 33, 100, 257, 1000, 4096, 20000, 100000}) {
    RandSeed(static_cast<std::uint32_t>(n) + 1U);
    std::vector<double> smooth(n), ties(n), special(n), ascending(n), descending(n), same(n), nan(n), lnv(n);
    for (int i = 0; i < n; ++i) {
      smooth[i] = RandNormal() * 10.0;
      ties[i] = std::floor(RandUniform() * 4.0) - 2.0;
      special[i] = specials[static_cast<int>(RandUniform() * 13.0)];
      ascending[i] = i * 0.5;
      descending[i] = -i * 0.25;
      same[i] = 3.0;
      nan[i] = i % 3 == 0 ? kNan : RandNormal();
      lnv[i] = 4.6 + 0.01 * RandNormal();
    }
    for (auto* v : {&smooth, &ties, &special, &ascending, &descending, &same, &nan, &lnv}) {
      inputs.push_back(*v);
    }
  }
  return inputs;
}

// Threads and the parts the work is cut into, for the threaded stages.
constexpr std::pair<int, int> kThreadsAndParts[] = {{2, 2}, {3, 7}, {8, 16}};

// The sort against the reference's order.
TEST(BitIdentity, SortWithPermutationEqualsTheReferenceOrder) {
  for (const std::vector<double>& values : SortInputs()) {
    const int n = static_cast<int>(values.size());
    std::vector<reference::Element> expected(n);
    for (int i = 0; i < n; ++i) {
      expected[i] = {values[i], i + 1};
    }
    reference::HeapSort(expected);
    {
      SCOPED_TRACE("n = " + std::to_string(n) + ", first value " + (n > 0 ? std::to_string(values[0]) : ""));
      ParticleSet set(n);
      for (int i = 0; i < n; ++i) {
        set[i] = values[i];
        set.items[i].index = -5 - 3 * i;  // renumbered by the sort
      }
      std::vector<int> perm(n + 1, 0);
      perm[n] = 12345;  // the sort writes count entries and no more
      SortWithPermutation(set, perm.data());
      int wrong = 0;
      for (int i = 0; i < n; ++i) {
        if (Bits(set[i]) != Bits(expected[i].value) || set.items[i].index != expected[i].index ||
            perm[i] != expected[i].index) {
          ++wrong;
        }
      }
      EXPECT_EQ(wrong, 0);
      EXPECT_EQ(perm[n], 12345);
    }
  }
}

// The threaded resampling against the reference's placement. The weights
// keep the running sums ascending or do not: negative ones (an approximate
// normal distribution function can fall below 0 far in its lower tail),
// infinite ones and ones that are not a number. The uniforms are ascending,
// as stratified draws are, or not: for clouds of millions of particles the
// rounding of U / n + j / n can put a draw a few ulps below the one before
// it, and then a part's first draw may belong to an interval before the one
// where the draws before it ended; here such uniforms stand for them.
TEST(BitIdentity, ResampleInPartsEqualsTheReferencePlacement) {
  WorkerPool& pool = PoolOfThisThread(8);
  RandSeed(515U);
  for (int t = 0; t < 400; ++t) {
    const int M = 3 + static_cast<int>(RandUniform() * (t % 10 == 0 ? 3000.0 : 60.0));
    ParticleSet x(M);
    ParticleSet w(M);
    std::vector<double> xs(M), ws(M), U(M);
    double value = 4.0;
    const int weights = t % 6;
    for (int i = 0; i < M; ++i) {
      value += 0.01 * RandUniform();
      x[i] = value;
      w[i] = 2.0 * RandUniform() / M;
      const double u = RandUniform();
      if (weights == 1 && u < 0.3) {
        w[i] = -4.0 * w[i];  // running sums that fall back
      } else if (weights == 2 && u < 0.02) {
        w[i] = kInf;
      } else if (weights == 3 && u < 0.02) {
        w[i] = kNan;
      } else if (weights == 4 && u < 0.5) {
        w[i] = 0.0;
      } else if (weights == 5 && i > M / 2) {
        w[i] = -w[i];  // sums that end far below 1: many draws beyond the last interval
      }
      xs[i] = x[i];
      ws[i] = w[i];
    }
    const int uniforms = (t / 6) % 3;
    for (int i = 0; i < M; ++i) {
      U[i] = uniforms == 0 ? RandUniform() : uniforms == 1 ? 30.0 * RandUniform() : static_cast<double>(M - 2 * i);
    }
    std::vector<double> expected(M);
    reference::PlaceUniforms(expected, xs, ws, U);
    double expectedSum = 0.0;
    for (const double v : expected) {
      expectedSum += std::exp(v);
    }
    for (const auto& [threads, parts] : kThreadsAndParts) {
      SCOPED_TRACE("case " + std::to_string(t) + ", M = " + std::to_string(M) + ", threads = " +
                   std::to_string(threads) + ", parts = " + std::to_string(parts));
      ResampleInParts resample(M, M, threads, parts);
      ParticleSet actual(M);
      std::vector<double> stratified(U.size());
      for (int k = 0; k < M; ++k) {
        stratified[static_cast<std::size_t>(k)] = StratifiedUniform(U[static_cast<std::size_t>(k)], k, M);
      }
      // Weights already normalised: w / 1.0 is w.
      resample.Resample(actual, x, w, 1.0, stratified.data(), pool);
      int wrong = 0;
      for (int i = 0; i < M; ++i) {
        wrong += Bits(actual[i]) != Bits(expected[i]) ? 1 : 0;
      }
      EXPECT_EQ(wrong, 0);
      EXPECT_EQ(Bits(resample.SumOfExponentials()), Bits(expectedSum));
    }
  }
}

// SortByValue breaks ties by the indices the elements carry, whatever they
// are, negative ones included.
TEST(BitIdentity, SortByValueTiesGoByTheIndicesCarried) {
  for (const std::vector<double>& values : SortInputs()) {
    const int n = static_cast<int>(values.size());
    SCOPED_TRACE("n = " + std::to_string(n));
    ParticleSet set(n);
    std::vector<reference::Element> expected(n);
    for (int i = 0; i < n; ++i) {
      const int index = (i * 7919) % (n + 1) - n / 2 + (i % 2 == 0 ? n * 3 : -n * 3);
      set[i] = values[i];
      set.items[i].index = index;
      expected[i] = {values[i], index};
    }
    reference::HeapSort(expected);
    SortByValue(set);
    int wrong = 0;
    for (int i = 0; i < n; ++i) {
      if (Bits(set[i]) != Bits(expected[i].value) || set.items[i].index != expected[i].index) {
        ++wrong;
      }
    }
    EXPECT_EQ(wrong, 0);
  }
}

// The bisection with its hoisted terms against the plain one, over a spread of
// firms, including equity values too small or too large for the tolerance.
TEST(BitIdentity, InversionEqualsTheReference) {
  QuietConsole console;
  const ScopedConsole scoped(console);
  RandSeed(2024U);
  int expectedWarnings = 0;
  for (int t = 0; t < 3000; ++t) {
    const double K = std::exp(RandNormal() * 3.0);
    const double T = 0.05 + RandUniform() * 10.0;
    const ModelParams p{0.02 + RandUniform(), RandNormal() * 0.05, 0.3, 0.1, 0.2};
    double E = K * std::exp(RandNormal() * 4.0) + (t % 10 == 0 ? 1e10 : 0.0);
    if (t % 97 == 5) {
      E = t % 2 == 0 ? 0.0 : kInf;  // infinite ends of the bracket
    }
    int passes = 0;
    const double expected = reference::Invert(E, K, T, p.r, p.sigma, passes);
    expectedWarnings += passes == 1000 ? 1 : 0;
    const double actual = GetlnV_center(E, K, T, p);
    ASSERT_EQ(Bits(actual), Bits(expected)) << "E = " << E << ", K = " << K << ", T = " << T;
  }
  EXPECT_EQ(console.warnings, expectedWarnings);
  EXPECT_GT(expectedWarnings, 0);
}

// What a console was told, in order.
class RecordingConsole final : public Console {
 public:
  void Print(const char* text) override { transcript += std::string("print ") + text; }
  void Warn(const char* text) override { transcript += std::string("warn ") + text + "\n"; }
  std::string transcript;
};

// The batched inversion against one GetlnV_center after the other: the same
// values and the same console transcript, also when a bracket fails in the
// middle of a batch (nothing after it stored) and when bisections run out of
// passes.
TEST(BitIdentity, BatchedInversionEqualsOneAtATime) {
  RandSeed(77U);
  for (int t = 0; t < 200; ++t) {
    const int n = 1 + static_cast<int>(RandUniform() * 23.0);
    const double K = std::exp(RandNormal() * 2.0);
    const double T = 0.1 + RandUniform() * 5.0;
    const ModelParams p{0.05 + RandUniform() * 0.5, RandNormal() * 0.03, 0.0, 0.0, 0.0};
    std::vector<double> E(n);
    for (int j = 0; j < n; ++j) {
      E[j] = K * std::exp(RandNormal() * 2.0);
    }
    if (t % 3 == 0) {
      E[static_cast<int>(RandUniform() * n)] = t % 2 == 0 ? 1e10 : 1e12;  // the pass limit
    }
    if (t % 4 == 0) {
      E[static_cast<int>(RandUniform() * n)] = t % 8 == 0 ? kNan : -K;  // a failed bracket
    }
    if (t % 5 == 1) {
      // Equity values of 0 and +inf pass the bracket, with infinite ends.
      for (int j = 0; j < n; ++j) {
        E[j] = t % 10 == 1 ? 0.0 : kInf;
      }
    }
    SCOPED_TRACE("case " + std::to_string(t));

    RecordingConsole one;
    std::vector<double> expected(n, -1.0);
    bool expectedThrow = false;
    {
      const ScopedConsole scoped(one);
      try {
        for (int j = 0; j < n; ++j) {
          expected[j] = GetlnV_center(E[j], K, T, p);
        }
      } catch (const BracketError&) {
        expectedThrow = true;
      }
    }
    RecordingConsole batch;
    std::vector<double> actual(n, -1.0);
    bool actualThrow = false;
    {
      const ScopedConsole scoped(batch);
      try {
        GetlnV_centerBatch(E.data(), n, K, T, p, actual.data());
      } catch (const BracketError&) {
        actualThrow = true;
      }
    }
    EXPECT_EQ(actualThrow, expectedThrow);
    EXPECT_EQ(batch.transcript, one.transcript);
    for (int j = 0; j < n; ++j) {
      EXPECT_EQ(Bits(actual[j]), Bits(expected[j])) << "j = " << j;
    }
    // Without the console, then told to it: the same values where stored and
    // the same transcript.
    RecordingConsole told;
    std::vector<double> quiet(n, -1.0);
    std::vector<unsigned char> atLimit(n, 7);
    bool toldThrow = false;
    InversionReport report;
    {
      const ScopedConsole scoped(told);
      report = GetlnV_centerBatchQuietly(E.data(), n, K, T, p, quiet.data(), atLimit.data());
      EXPECT_EQ(told.transcript, "");
      try {
        TellConsole(report, atLimit.data());
      } catch (const BracketError&) {
        toldThrow = true;
      }
    }
    EXPECT_EQ(toldThrow, expectedThrow);
    EXPECT_EQ(report.failed(), expectedThrow);
    EXPECT_EQ(told.transcript, one.transcript);
    for (int j = 0; j < report.stored; ++j) {
      EXPECT_EQ(Bits(quiet[j]), Bits(expected[j])) << "j = " << j;
    }
  }
}

// Grids as the proposal inverts them, equity values evenly spaced in the
// log, where the batch skips the passes far from each root: against the
// plain bisection over firms from tiny to huge, maturities and volatilities
// near the smallest for which passes are skipped, rates of either sign, and
// spans from none to wide.
TEST(BitIdentity, BatchedGridInversionEqualsOneAtATime) {
  QuietConsole console;
  const ScopedConsole scoped(console);
  RandSeed(4242U);
  int compared = 0;
  for (int t = 0; t < 400; ++t) {
    const double K = std::exp(RandNormal() * 6.0);
    const double hTarget = t % 5 == 0 ? 1e-4 * (0.5 + RandUniform()) : std::exp(RandNormal() - 1.5);
    const double T = std::exp(RandNormal() * 1.5);
    const ModelParams p{hTarget / std::sqrt(T), RandNormal() * 0.1, 0.0, 0.0, 0.0};
    const double E = K * std::exp(RandNormal() * 3.0) * (t % 17 == 0 ? 1e8 : 1.0);
    const double W = t % 11 == 0 ? 0.0 : std::exp(RandNormal() - 3.0);
    const int G = 21 + static_cast<int>(RandUniform() * 60.0);
    const double step = W / (G - 1);
    const double half = W * 0.5;
    std::vector<double> grid(G);
    for (int j = 0; j < G; ++j) {
      grid[j] = E * std::exp(j * step - half);
    }
    std::vector<double> expected(G);
    std::vector<double> actual(G);
    try {
      for (int j = 0; j < G; ++j) {
        expected[j] = GetlnV_center(grid[j], K, T, p);
      }
    } catch (const BracketError&) {
      continue;  // the batch's failures are compared above
    }
    GetlnV_centerBatch(grid.data(), G, K, T, p, actual.data());
    for (int j = 0; j < G; ++j) {
      ASSERT_EQ(Bits(actual[j]), Bits(expected[j]))
          << "case " << t << ", j = " << j << ": E = " << grid[j] << ", K = " << K << ", T = " << T
          << ", sigma = " << p.sigma << ", r = " << p.r;
    }
    ++compared;
  }
  EXPECT_GT(compared, 300);
}

}  // namespace
}  // namespace structpf
