// Whole runs of the filter: reproducibility, the draw count, the early stop
// and its markers, and the caller's arrays.
#include <gtest/gtest.h>
#include <sched.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "filter/internal/proposal.hpp"
#include "filter/internal/worker_pool.hpp"
#include "filter/run_filter.hpp"
#include "model/call_value.hpp"
#include "model/errors.hpp"
#include "model/random.hpp"
#include "sets.hpp"
#include "support/capture_console.hpp"

namespace {

using structpf::ModelParams;
using structpf::RunFilter;
using structpf_test::Cloud;
using structpf_test::SameBits;

constexpr double kSentinel = 1234.5;
constexpr double kInf = std::numeric_limits<double>::infinity();
const ModelParams kParams{0.25, 0.03, 0.08, 1.0 / 250, 0.005};

// Maturity 1 at every observation.
struct Series : structpf_test::WanderingFirm {
  explicit Series(int nObs) : WanderingFirm(nObs, kParams) {}
};

struct Outputs {
  std::vector<double> logLik, meanV;
};

Outputs Filter(const std::vector<double>& x0, const Series& s, int seed, const ModelParams& p = kParams, int nObs = -1,
               int threads = 1) {
  const int n = nObs < 0 ? s.size() : nObs;
  Outputs out{std::vector<double>(static_cast<std::size_t>(n), kSentinel),
              std::vector<double>(static_cast<std::size_t>(n), kSentinel)};
  structpf::RunOptions options;
  options.threads = threads;
  RunFilter(x0.data(), static_cast<int>(x0.size()), p, seed, s.equity.data(), s.debt.data(), s.maturity.data(), n,
            out.logLik.data(), out.meanV.data(), options);
  return out;
}

// The uniform after `draws` draws from RandSeed(seed).
double UniformAfter(std::uint32_t seed, long draws) {
  structpf::RandSeed(seed);
  for (long i = 0; i < draws; ++i) (void)structpf::RandUniform();
  return structpf::RandUniform();
}

TEST(RunFilter, EqualCallsGiveEqualOutputsWhateverRanBetween) {
  const Series s(12);
  const std::vector<double> x0 = Cloud(200);
  const Outputs first = Filter(x0, s, 7);
  const Outputs other = Filter(x0, s, 8);
  (void)Filter(Cloud(50), s, -1);
  structpf::RandSeed(99);
  (void)structpf::RandUniform();
  const Outputs again = Filter(x0, s, 7);
  EXPECT_TRUE(SameBits(first.logLik, again.logLik));
  EXPECT_TRUE(SameBits(first.meanV, again.meanV));
  EXPECT_FALSE(SameBits(first.meanV, other.meanV));
  // Another thread has a generator of its own and gets the same numbers.
  Outputs onThread;
  std::thread([&] { onThread = Filter(x0, s, 7); }).join();
  EXPECT_TRUE(SameBits(first.logLik, onThread.logLik));
  EXPECT_TRUE(SameBits(first.meanV, onThread.meanV));
  for (int k = 0; k < s.size(); ++k) {
    EXPECT_TRUE(std::isfinite(first.logLik[k])) << k;
    EXPECT_NEAR(first.meanV[k], 100.0 * std::exp(0.02 * std::sin(0.3 * k)), 1.0) << k;
  }
}

// 2 M draws per completed step (the proposal's, then the resampling's) and
// none elsewhere; M for a step that stops early, none for one whose
// inversion fails; on any number of threads. On 3 threads the run draws a
// window of 3 observations ahead, so the stop at observation 2 and the
// failure at 3 fall before and after a window's end; from 2,048 particles
// its steps are shared out too, and past 4,096 each proposal's
// interpolation comes in parts.
TEST(RunFilter, DrawsTwoUniformsPerParticleAndStep) {
  const struct {
    int threads;
    int M;
  } runs[] = {{1, 30}, {3, 30}, {8, 30}, {3, 2500}, {3, 9000}};
  for (const auto& [threads, M] : runs) {
    SCOPED_TRACE(std::to_string(threads) + " threads, M = " + std::to_string(M));
    const Series s(5);
    (void)Filter(Cloud(M), s, 3, kParams, -1, threads);
    const double next = structpf::RandUniform();
    EXPECT_EQ(next, UniformAfter(3, 2L * M * 5));

    Series jump(5);
    jump.equity[2] = 1e6;  // far from every previous particle: every weight 0
    const Outputs out = Filter(Cloud(M), jump, 3, kParams, -1, threads);
    const double nextAfterStop = structpf::RandUniform();
    EXPECT_EQ(nextAfterStop, UniformAfter(3, 2L * M * 2 + M));
    EXPECT_EQ(out.meanV[2], structpf::kStoppedMeanV);

    Series failing(5);
    failing.debt[3] = -70.0;  // the bracket fails at observation 3
    structpf_test::CountingConsole console;
    const structpf::ScopedConsole installed(console);
    EXPECT_THROW(Filter(Cloud(M), failing, 3, kParams, -1, threads), structpf::BracketError);
    const double nextAfterFailure = structpf::RandUniform();
    EXPECT_EQ(nextAfterFailure, UniformAfter(3, 2L * M * 3));
  }
}

TEST(RunFilter, RefusesAThreadCountOutsideItsRange) {
  const Series s(2);
  for (const int threads : {0, -1, structpf::kMaxThreads + 1}) {
    try {
      (void)Filter(Cloud(10), s, 1, kParams, -1, threads);
      ADD_FAILURE() << threads;
    } catch (const std::invalid_argument& e) {
      EXPECT_EQ(std::string(e.what()), "the filter runs on 1 to 256 threads, got " + std::to_string(threads));
    }
  }
}

// The threads a run starts, counted by its pool: no more than its particles
// pay for and the cores of the thread's affinity mask allow, whatever it
// asks for; one thread starts no pool.
TEST(RunFilter, StartsNoMoreThreadsThanItsParticlesAndCoresUse) {
  struct Case {
    int M;
    int threads;
    int processors;  // the calling thread's mask: its first processors; 0 leaves it
    int workers;     // the pool's, the cores present allowing
  };
  const int cores = structpf::CoresPresent();
  const Case cases[] = {
      {20, 256, 0, std::min(8, cores) - 1},     // the calling thread's steps bound it
      {3000, 256, 0, std::min(11, cores) - 1},  // 256 particles a thread
      {20, 1, 0, 0},
      {20000, 256, 2, 1},
      {20000, 8, 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("M = " + std::to_string(c.M) + ", threads = " + std::to_string(c.threads) +
                 ", processors = " + std::to_string(c.processors));
    if (c.processors > cores) {
      continue;
    }
    const Series s(2);
    int workers = -1;
    Outputs out;
    std::thread([&] {
      if (c.processors > 0) {
        cpu_set_t mask;
        CPU_ZERO(&mask);
        ASSERT_EQ(sched_getaffinity(0, sizeof mask, &mask), 0);
        for (int cpu = 0, kept = 0; cpu < CPU_SETSIZE; ++cpu) {
          if (CPU_ISSET(cpu, &mask) && ++kept > c.processors) {
            CPU_CLR(cpu, &mask);
          }
        }
        ASSERT_EQ(sched_setaffinity(0, sizeof mask, &mask), 0);
      }
      out = Filter(Cloud(c.M), s, 9, kParams, -1, c.threads);
      workers = structpf::WorkersOfThisThread();
    }).join();
    EXPECT_EQ(workers, c.workers);
    const Outputs one = Filter(Cloud(c.M), s, 9);
    EXPECT_TRUE(SameBits(out.logLik, one.logLik));
    EXPECT_TRUE(SameBits(out.meanV, one.meanV));
  }
}

TEST(RunFilter, NoObservationsWritesNothingButReseeds) {
  const Series s(3);
  for (int nObs : {0, -4}) {
    SCOPED_TRACE(nObs);
    std::vector<double> logLik(3, kSentinel), meanV(3, kSentinel);
    structpf::RandSeed(5);
    (void)structpf::RandUniform();
    const std::vector<double> x0 = Cloud(10);
    RunFilter(x0.data(), 10, kParams, 42, s.equity.data(), s.debt.data(), s.maturity.data(), nObs, logLik.data(),
              meanV.data());
    EXPECT_EQ(logLik, std::vector<double>(3, kSentinel));
    EXPECT_EQ(meanV, std::vector<double>(3, kSentinel));
    const double next = structpf::RandUniform();
    EXPECT_EQ(next, UniformAfter(42, 0));
  }
}

TEST(RunFilter, ZeroSumAtTheFirstObservationStopsEverything) {
  const Series s(4);
  // Asset values near e^14 against proposals near 100: every density
  // underflows to 0.
  const Outputs out = Filter(Cloud(100, 14.0), s, 1);
  for (int k = 0; k < 4; ++k) {
    EXPECT_EQ(out.logLik[k], -kInf) << k;
    EXPECT_EQ(out.meanV[k], -9999.0) << k;
  }
}

TEST(RunFilter, ZeroSumLaterKeepsTheEarlierEntries) {
  Series s(6);
  s.equity[3] = 1e6;
  const std::vector<double> x0 = Cloud(100);
  const Outputs out = Filter(x0, s, 11);
  const Outputs firstThree = Filter(x0, s, 11, kParams, 3);
  for (int k = 0; k < 3; ++k) {
    EXPECT_EQ(out.logLik[k], firstThree.logLik[k]) << k;
    EXPECT_EQ(out.meanV[k], firstThree.meanV[k]) << k;
    EXPECT_TRUE(std::isfinite(out.logLik[k]));
    EXPECT_GT(out.meanV[k], 90.0);
  }
  for (int k = 3; k < 6; ++k) {
    EXPECT_EQ(out.logLik[k], -kInf) << k;
    EXPECT_EQ(out.meanV[k], -9999.0) << k;
  }
}

// dt = 0 makes every density 0 * inf; one initial particle that is not a
// number makes its weight one. Either way the sum is not a number.
TEST(RunFilter, NotANumberSumStopsLikeAZeroSum) {
  const Series s(3);
  ModelParams noStep = kParams;
  noStep.dt = 0.0;
  std::vector<double> withNaN = Cloud(50);
  withNaN[17] = std::numeric_limits<double>::quiet_NaN();
  for (const Outputs& out : {Filter(Cloud(50), s, 2, noStep), Filter(withNaN, s, 2)}) {
    for (int k = 0; k < 3; ++k) {
      EXPECT_TRUE(std::isnan(out.logLik[k])) << k;
      EXPECT_EQ(out.meanV[k], -9999.0) << k;
    }
  }
}

// Equity of 1e-8 against debt 80: every inversion ends at its first midpoint,
// near ln V = -7, where N(d1) underflows to 0, so the weights are infinite.
// The run goes on.
TEST(RunFilter, InfiniteSumDoesNotStop) {
  const int nObs = 3;
  std::vector<double> equity(nObs, 1e-8), debt(nObs, 80.0), maturity(nObs, 1.0);
  const ModelParams p{0.2, 0.05, 0.0, 1.0, 0.005};
  const double lnV = structpf::GetlnV_center(1e-8, 80.0, 1.0, p);
  const std::vector<double> x0 = Cloud(40, lnV);
  std::vector<double> logLik(nObs, kSentinel), meanV(nObs, kSentinel);
  RunFilter(x0.data(), 40, p, 4, equity.data(), debt.data(), maturity.data(), nObs, logLik.data(), meanV.data());
  EXPECT_EQ(logLik[0], kInf);
  for (int k = 0; k < nObs; ++k) {
    EXPECT_NE(logLik[k], kSentinel) << k;
    EXPECT_NE(meanV[k], -9999.0) << k;
    EXPECT_NE(meanV[k], kSentinel) << k;
  }
}

TEST(RunFilter, InitialCloudIsReadOnlyAndTakenInAnyOrder) {
  const Series s(6);
  const std::vector<double> x0 = Cloud(64);
  std::vector<double> ascending = x0, descending = x0;
  std::sort(ascending.begin(), ascending.end());
  std::sort(descending.rbegin(), descending.rend());
  const std::vector<double> copy = x0;
  const Outputs a = Filter(x0, s, 9);
  EXPECT_EQ(x0, copy);
  for (const std::vector<double>* order : {&ascending, &descending}) {
    const Outputs b = Filter(*order, s, 9);
    EXPECT_TRUE(SameBits(a.logLik, b.logLik));
    EXPECT_TRUE(SameBits(a.meanV, b.meanV));
  }
}

TEST(RunFilter, FewerThanThreeParticlesRefused) {
  const Series s(2);
  for (int M : {2, 1, 0, -3}) {
    SCOPED_TRACE(M);
    const std::vector<double> x0(3, 4.6);
    std::vector<double> logLik(2, kSentinel), meanV(2, kSentinel);
    EXPECT_THROW(RunFilter(x0.data(), M, kParams, 1, s.equity.data(), s.debt.data(), s.maturity.data(), 2,
                           logLik.data(), meanV.data()),
                 std::invalid_argument);
    EXPECT_EQ(logLik, std::vector<double>(2, kSentinel));
    EXPECT_EQ(meanV, std::vector<double>(2, kSentinel));
  }
  EXPECT_EQ(structpf::kMinParticles, 3);
}

// Whole runs against golden.py, an independent implementation of the whole
// filter (generator, proposal, sort, weights, resampling) in IEEE double with
// the same libm: every output bit must agree. Observation 4 of the longest
// run jumps to an equity value no previous particle can explain.
TEST(RunFilter, GoldenRuns) {
  const ModelParams p{0.25, 0.03, 0.08, 1.0 / 250, 0.005};
  const double equity[] = {30.8, 31.5, 30.1, 32.6, 1e6, 31.0};
  const double debt[] = {70.0, 70.0, 71.0, 69.5, 70.0, 70.0};
  const double maturity[] = {1.0, 0.996, 0.992, 0.988, 0.984, 0.98};
  struct Case {
    int M, seed;
    std::vector<double> logLik, meanV;
  };
  const Case cases[] = {
      {3, 1,
       {-0x1.14c7d727c00a4p+1, -0x1.704d277b7f779p+0, -0x1.628ea54421a7cp+0, -0x1.926b80e7c56f3p+0},
       {0x1.88a37f9ddcbdbp+6, 0x1.8bccde6b7c893p+6, 0x1.898c69a0fe618p+6, 0x1.8de92df1cd085p+6}},
      {24, 7,
       {-0x1.0a5041aa28ed8p+1, -0x1.73a404117adb9p+0, -0x1.6229bed1ae0dap+0, -0x1.a7437b1573fd8p+0},
       {0x1.884217ac0aea3p+6, 0x1.8b74e0c9dd450p+6, 0x1.891df40bd219bp+6, 0x1.8e2cf544c30cdp+6}},
      // For most seeds the placement, which works with ratios of weights,
      // absorbs the last bits of the normalised weights; for this one they
      // reach the outputs.
      {24, 56,
       {-0x1.10036defd3629p+1, -0x1.769b4072ea32ap+0, -0x1.5c6d8da1d92f8p+0, -0x1.9c95a2eeca67bp+0},
       {0x1.883227c0e7e7fp+6, 0x1.8b935166ebf81p+6, 0x1.89a0bcdbfb868p+6, 0x1.8e4d970e18523p+6}},
      {24, -1,
       {-0x1.0c130e42036ccp+1, -0x1.701114e3b407cp+0, -0x1.5e64357ffe170p+0, -0x1.9f2faefbfb1bfp+0, -kInf, -kInf},
       {0x1.88752005d87c8p+6, 0x1.8b81bdf3d5aedp+6, 0x1.8964ab7846b7cp+6, 0x1.8e35bd368d030p+6, -9999.0, -9999.0}},
      // 500 particles: a grid of 25 points.
      {500, 12, {-0x1.0543acb535947p+1, -0x1.6ef02e3c17c9ep+0}, {0x1.885dea5f36f1bp+6, 0x1.8b5b8aab97130p+6}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "M " << c.M << ", seed " << c.seed);
    std::vector<double> x0;
    for (int i = 0; i < c.M; ++i) x0.push_back(std::log(100.0) + 0.03 * std::sin(1.7 * i + 0.3));
    const int nObs = static_cast<int>(c.logLik.size());
    std::vector<double> logLik(c.logLik.size()), meanV(c.meanV.size());
    RunFilter(x0.data(), c.M, p, c.seed, equity, debt, maturity, nObs, logLik.data(), meanV.data());
    EXPECT_EQ(logLik, c.logLik);
    EXPECT_EQ(meanV, c.meanV);
  }
}

TEST(GridSize, TwentyOneUpTo439ThenTruncatedTwentieth) {
  const int cases[][2] = {{3, 21}, {439, 21}, {440, 22}, {459, 22}, {460, 23}, {1000, 50}};
  for (const auto& c : cases) EXPECT_EQ(structpf::GridSize(c[0]), c[1]) << c[0];
}

// The run's grid size shows in the console: at E = 1e10 and K = 8e9 the
// inversion runs out of passes and warns once. With delta = 0 every grid point
// is that inversion, so each observation warns once per grid point.
TEST(GridSize, OneInversionPerGridPointAndObservation) {
  for (const int M : {439, 440, 459, 1000}) {
    SCOPED_TRACE(M);
    const int nObs = 2;
    std::vector<double> equity(nObs, 1e10), debt(nObs, 8e9), maturity(nObs, 1.0);
    const ModelParams p{0.2, 0.05, 0.08, 1.0 / 250, 0.0};
    structpf_test::CountingConsole console;
    structpf::ScopedConsole installed(console);
    const std::vector<double> x0(static_cast<std::size_t>(M), structpf::GetlnV_center(1e10, 8e9, 1.0, p));
    std::vector<double> logLik(nObs), meanV(nObs);
    console.warnCount = 0;
    RunFilter(x0.data(), M, p, 1, equity.data(), debt.data(), maturity.data(), nObs, logLik.data(), meanV.data());
    EXPECT_EQ(console.warnCount, static_cast<long>(structpf::GridSize(M)) * nObs);
    EXPECT_EQ(console.printCount, 0);
  }
}

}  // namespace
