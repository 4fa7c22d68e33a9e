// What a run obtains and releases, counted through a replaced global
// operator new and delete (support/counting_new.cpp, linked into this binary
// only). The counters are read just around each run.
#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>
#include <vector>

#include "filter/run_filter.hpp"
#include "model/call_value.hpp"
#include "model/errors.hpp"
#include "support/capture_console.hpp"
#include "support/counting_new.hpp"

namespace {

using structpf::ModelParams;
using structpf_test::CurrentAllocations;

const ModelParams kParams{0.25, 0.03, 0.08, 1.0 / 250, 0.005};

struct Inputs {
  Inputs(int M, int nObs) : x0(static_cast<std::size_t>(M)), logLik(static_cast<std::size_t>(nObs)),
                            meanV(static_cast<std::size_t>(nObs)) {
    for (int i = 0; i < M; ++i) x0[static_cast<std::size_t>(i)] = std::log(100.0) + 0.01 * std::sin(i);
    for (int k = 0; k < nObs; ++k) {
      const double lnV = std::log(100.0) + 0.01 * std::cos(0.5 * k);
      equity.push_back(structpf::CallValue(lnV, 70.0, 1.0, kParams.r, kParams.sigma));
      debt.push_back(70.0);
      maturity.push_back(1.0);
    }
  }
  void Run(int seed = 3, int threads = 1) {
    structpf::RunOptions options;
    options.threads = threads;
    structpf::RunFilter(x0.data(), static_cast<int>(x0.size()), kParams, seed, equity.data(), debt.data(),
                        maturity.data(), static_cast<int>(equity.size()), logLik.data(), meanV.data(), options);
  }
  // The run with every credit measure, into arrays obtained before it.
  void RunWithCredit(int seed = 3) {
    structpf::RunOptions options;
    options.credit = {credit[0].data(), credit[1].data(), credit[2].data(), credit[3].data(),
                      credit[4].data(), credit[5].data(), credit[6].data()};
    structpf::RunFilter(x0.data(), static_cast<int>(x0.size()), kParams, seed, equity.data(), debt.data(),
                        maturity.data(), static_cast<int>(equity.size()), logLik.data(), meanV.data(), options);
  }
  std::vector<double> x0, equity, debt, maturity, logLik, meanV;
  std::vector<std::vector<double>> credit = std::vector<std::vector<double>>(7, std::vector<double>(meanV.size()));
};

// Blocks obtained by one run, and blocks still held after it.
struct RunCounts {
  long obtained;
  long leftOver;
};

template <typename F>
RunCounts Count(F&& run) {
  const auto before = CurrentAllocations();
  run();
  const auto after = CurrentAllocations();
  return {after.total - before.total, after.live - before.live};
}

// Storage is obtained in the set-up only: a run of 200 observations obtains
// exactly as many blocks as a run of one, and releases them all; the same
// for an early stop. On four threads too, once the calling thread's pool,
// which stays for later runs, has started.
TEST(RunFilterAllocation, NothingObtainedInsideTheLoop) {
  for (const int threads : {1, 4}) {
    SCOPED_TRACE(threads);
    Inputs warmUp(300, 1);
    warmUp.Run(3, threads);
    std::vector<RunCounts> counts;
    for (int nObs : {1, 5, 200}) {
      Inputs in(300, nObs);
      counts.push_back(Count([&] { in.Run(3, threads); }));
      EXPECT_TRUE(std::isfinite(in.logLik.back())) << nObs;
    }
    EXPECT_GT(counts[0].obtained, 0);
    for (const RunCounts& c : counts) {
      EXPECT_EQ(c.obtained, counts[0].obtained);
      EXPECT_EQ(c.leftOver, 0);
    }
    Inputs stop(300, 6);
    stop.equity[2] = 1e6;
    const RunCounts c = Count([&] { stop.Run(3, threads); });
    EXPECT_EQ(stop.meanV[2], structpf::kStoppedMeanV);
    EXPECT_EQ(c.obtained, counts[0].obtained);
    EXPECT_EQ(c.leftOver, 0);
  }
}

// With every credit measure asked for, the same: the quantiles' asset values
// are obtained once, in the set-up.
TEST(RunFilterAllocation, CreditMeasuresObtainNothingInsideTheLoop) {
  std::vector<RunCounts> counts;
  for (int nObs : {1, 5, 200}) {
    Inputs in(300, nObs);
    counts.push_back(Count([&] { in.RunWithCredit(); }));
    EXPECT_TRUE(std::isfinite(in.credit[6].back())) << nObs;
  }
  for (const RunCounts& c : counts) {
    EXPECT_EQ(c.obtained, counts[0].obtained);
    EXPECT_EQ(c.leftOver, 0);
  }
  Inputs stop(300, 6);
  stop.equity[2] = 1e6;
  const RunCounts c = Count([&] { stop.RunWithCredit(); });
  EXPECT_TRUE(std::isnan(stop.credit[0][2]));
  EXPECT_EQ(c.obtained, counts[0].obtained);
  EXPECT_EQ(c.leftOver, 0);
}

// A failed inversion at observation 3 leaves the run through BracketError;
// once the exception is handled, nothing of the run is held any more.
TEST(RunFilterAllocation, BracketFailureMidRunReleasesEverything) {
  structpf_test::CountingConsole console;  // stores nothing
  structpf::ScopedConsole installed(console);
  Inputs warmUp(250, 1);
  warmUp.Run(3, 4);  // the pool of the threaded runs starts here
  for (int failAt : {0, 3, 7, -3, -7}) {
    // Negative: the same observation on four threads.
    const int threads = failAt < 0 ? 4 : 1;
    failAt = failAt < 0 ? -failAt : failAt;
    SCOPED_TRACE(failAt);
    SCOPED_TRACE(threads);
    Inputs in(250, 8);
    in.debt[static_cast<std::size_t>(failAt)] = -70.0;
    console.printCount = 0;
    const auto before = CurrentAllocations();
    bool caught = false;
    try {
      in.Run(3, threads);
    } catch (const structpf::BracketError& e) {
      caught = true;
      EXPECT_STREQ(e.what(), "bracketing is not done in GetlnV_center");
    }
    const auto after = CurrentAllocations();
    EXPECT_TRUE(caught);
    EXPECT_EQ(console.printCount, 3);
    EXPECT_EQ(after.live, before.live);
    EXPECT_GT(after.total, before.total);
    for (int k = 0; k < failAt; ++k) EXPECT_TRUE(std::isfinite(in.logLik[static_cast<std::size_t>(k)])) << k;
  }
}

TEST(RunFilterAllocation, RefusedRunHoldsNothing) {
  Inputs in(2, 3);
  const auto before = CurrentAllocations();
  EXPECT_THROW(in.Run(), std::invalid_argument);
  EXPECT_EQ(CurrentAllocations().live, before.live);
}

}  // namespace
