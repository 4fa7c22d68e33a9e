// RunFilter at three cloud sizes, each of its stages alone, and the floor of
// the arithmetic a run cannot avoid, all on the same simulated firm.

#include <benchmark/benchmark.h>
#include <sched.h>

#include <atomic>

#include <algorithm>
#include <memory>
#include <thread>
#include <vector>

#include "filter/internal/proposal.hpp"
#include "filter/internal/resample.hpp"
#include "filter/internal/sort.hpp"
#include "filter/internal/weights.hpp"
#include "filter/internal/worker_pool.hpp"
#include "filter/run_filter.hpp"
#include "filter/run_options.hpp"
#include "floor.hpp"
#include "model/random.hpp"
#include "workload.hpp"

namespace structpf::bench {
namespace {

// Seconds per particle-step: the time of one iteration over `particleSteps`
// (the console shows it with its prefix, e.g. "120ns").
void SetPerParticleStep(benchmark::State& state, double particleSteps) {
  state.counters["per_particle_step"] =
      benchmark::Counter(particleSteps, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_RunFilter(benchmark::State& state) {
  const Workload& wl = FirmWorkload(static_cast<int>(state.range(0)));
  std::vector<double> logLik(static_cast<std::size_t>(wl.nObs));
  std::vector<double> meanV(static_cast<std::size_t>(wl.nObs));
  for (auto _ : state) {
    RunFilter(wl.x0.data(), wl.M, wl.p, wl.seed, wl.equity.data(), wl.debt.data(), wl.maturity.data(), wl.nObs,
              logLik.data(), meanV.data());
    benchmark::DoNotOptimize(logLik.data());
    benchmark::DoNotOptimize(meanV.data());
    benchmark::ClobberMemory();
  }
  SetPerParticleStep(state, static_cast<double>(wl.M) * wl.nObs);
}

// Pins the workers of the calling thread's pool for `threads` threads each
// to a processor of its own among those the process may use, as the
// scheduler of an idle machine places them, and the calling thread to the
// first `threads` of them, its own first: a run uses no more threads than
// the processors of the calling thread's mask. On a busy machine the
// scheduler would otherwise keep two of them on one processor, where the
// one that waits takes the time of the one it waits for. Only the benchmark
// does this: a library that pinned its threads would pin those of two
// processes to the same processors.
void PinThreads(int threads) {
  const std::vector<int> processors = AvailableProcessors();
  // A new pool's workers start with the affinity of the calling thread,
  // pinned by an earlier call: free it first.
  cpu_set_t all;
  CPU_ZERO(&all);
  for (const int p : processors) {
    CPU_SET(p, &all);
  }
  sched_setaffinity(0, sizeof all, &all);
  WorkerPool& pool = PoolOfThisThread(threads);
  const std::thread::id caller = std::this_thread::get_id();
  std::atomic<int> arrived{0};
  std::atomic<int> worker{0};
  auto pin = [&](int) noexcept {
    // Every thread takes one chunk: each waits here until all have come.
    arrived.fetch_add(1);
    while (arrived.load() < threads) {
      sched_yield();
    }
    if (std::this_thread::get_id() == caller) {
      return;
    }
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(processors[static_cast<std::size_t>(worker.fetch_add(1) + 1) % processors.size()], &set);
    sched_setaffinity(0, sizeof set, &set);
  };
  pool.Run(threads, threads, pin);
  cpu_set_t own;
  CPU_ZERO(&own);
  for (int t = 0; t < threads; ++t) {
    CPU_SET(processors[static_cast<std::size_t>(t) % processors.size()], &own);
  }
  sched_setaffinity(0, sizeof own, &own);
}

// RunFilter on state.range(1) threads, timed by the wall clock, each thread
// on a processor of its own.
void BM_RunFilterThreads(benchmark::State& state) {
  const Workload& wl = FirmWorkload(static_cast<int>(state.range(0)));
  RunOptions options;
  options.threads = static_cast<int>(state.range(1));
  PinThreads(options.threads);
  std::vector<double> logLik(static_cast<std::size_t>(wl.nObs));
  std::vector<double> meanV(static_cast<std::size_t>(wl.nObs));
  for (auto _ : state) {
    RunFilter(wl.x0.data(), wl.M, wl.p, wl.seed, wl.equity.data(), wl.debt.data(), wl.maturity.data(), wl.nObs,
              logLik.data(), meanV.data(), options);
    benchmark::DoNotOptimize(logLik.data());
    benchmark::DoNotOptimize(meanV.data());
    benchmark::ClobberMemory();
  }
  SetPerParticleStep(state, static_cast<double>(wl.M) * wl.nObs);
}

// Every credit measure asked for, n observations each, into series.
CreditOutputs EveryMeasure(std::vector<std::vector<double>>& series, std::size_t n) {
  series.assign(kCreditMeasureCount, std::vector<double>(n));
  CreditOutputs out;
  for (int m = 0; m < kCreditMeasureCount; ++m) {
    out.*kCreditMeasures[m].member = series[static_cast<std::size_t>(m)].data();
  }
  return out;
}

// The same call with every credit measure asked for, at the maturity of each
// observation; the table compares it with BM_RunFilter of the same run.
void BM_RunFilterCredit(benchmark::State& state) {
  const Workload& wl = FirmWorkload(static_cast<int>(state.range(0)));
  const std::size_t n = static_cast<std::size_t>(wl.nObs);
  std::vector<double> logLik(n), meanV(n);
  std::vector<std::vector<double>> credit;
  RunOptions options;
  options.credit = EveryMeasure(credit, n);
  for (auto _ : state) {
    RunFilter(wl.x0.data(), wl.M, wl.p, wl.seed, wl.equity.data(), wl.debt.data(), wl.maturity.data(), wl.nObs,
              logLik.data(), meanV.data(), options);
    benchmark::DoNotOptimize(logLik.data());
    benchmark::DoNotOptimize(meanV.data());
    for (const std::vector<double>& series : credit) benchmark::DoNotOptimize(series.data());
    benchmark::ClobberMemory();
  }
  SetPerParticleStep(state, static_cast<double>(wl.M) * wl.nObs);
}

// The same call on state.range(1) threads, timed by the wall clock as
// BM_RunFilterThreads is, each thread on a processor of its own.
void BM_RunFilterCreditThreads(benchmark::State& state) {
  const Workload& wl = FirmWorkload(static_cast<int>(state.range(0)));
  const std::size_t n = static_cast<std::size_t>(wl.nObs);
  std::vector<double> logLik(n), meanV(n);
  std::vector<std::vector<double>> credit;
  RunOptions options;
  options.threads = static_cast<int>(state.range(1));
  options.credit = EveryMeasure(credit, n);
  PinThreads(options.threads);
  for (auto _ : state) {
    RunFilter(wl.x0.data(), wl.M, wl.p, wl.seed, wl.equity.data(), wl.debt.data(), wl.maturity.data(), wl.nObs,
              logLik.data(), meanV.data(), options);
    benchmark::DoNotOptimize(logLik.data());
    benchmark::DoNotOptimize(meanV.data());
    for (const std::vector<double>& series : credit) benchmark::DoNotOptimize(series.data());
    benchmark::ClobberMemory();
  }
  SetPerParticleStep(state, static_cast<double>(wl.M) * wl.nObs);
}

void Floor(benchmark::State& state, FloorGrid grid) {
  const int M = static_cast<int>(state.range(0));
  const Workload& wl = FirmWorkload(M);
  const FloorData& fd = FloorFor(M);
  StepStates(M);
  for (auto _ : state) {
    benchmark::DoNotOptimize(RunFloor(wl, fd, grid));
  }
  SetPerParticleStep(state, static_cast<double>(wl.M) * wl.nObs);
}

void BM_Floor(benchmark::State& state) { Floor(state, FloorGrid::kOneAtATime); }
void BM_FloorSideBySide(benchmark::State& state) { Floor(state, FloorGrid::kSideBySide); }
void BM_FloorEvaluated(benchmark::State& state) { Floor(state, FloorGrid::kEvaluated); }
void BM_FloorParticles(benchmark::State& state) { Floor(state, FloorGrid::kNone); }

// The stages, one observation per iteration: the proposal cycling through
// the series, the others on one recorded state of the run, the one halfway
// through, whose sets stay in the caches from one iteration to the next as
// they do from one stage to the next in a run.

void BM_Proposal(benchmark::State& state) {
  const Workload& wl = FirmWorkload(static_cast<int>(state.range(0)));
  const int G = GridSize(wl.M);
  const double W = wl.p.delta * 10.0;
  ParticleSet grid(G);
  ParticleSet lnV(wl.M);
  ParticleSet eta(wl.M);
  RandSeed(static_cast<std::uint32_t>(wl.seed));
  int k = 0;
  for (auto _ : state) {
    ProposeParticles(lnV, eta, wl.equity[k], wl.debt[k], wl.maturity[k], wl.p, G, W, grid);
    benchmark::ClobberMemory();
    k = (k + 1) % wl.nObs;
  }
  SetPerParticleStep(state, wl.M);
}

void BM_SortWithPermutation(benchmark::State& state) {
  const int M = static_cast<int>(state.range(0));
  const auto& states = StepStates(M);
  ParticleSet lnV(M);
  std::vector<int> perm(static_cast<std::size_t>(M));
  const StepState& in = states[states.size() / 2];
  for (auto _ : state) {
    state.PauseTiming();
    std::copy(in.proposal.begin(), in.proposal.end(), lnV.items.get());
    state.ResumeTiming();
    SortWithPermutation(lnV, perm.data());
    benchmark::ClobberMemory();
  }
  SetPerParticleStep(state, M);
}

// The recorded states as the sets the stages take.
struct StateSets {
  explicit StateSets(const StepState& s)
      : M(static_cast<int>(s.prev.size())), k(s.k), lnV(M), prev(M), eta(M), w(M), perm(s.perm) {
    std::copy(s.sorted.begin(), s.sorted.end(), lnV.items.get());
    Fill(prev, s.prev);
    Fill(eta, s.eta);
    Fill(w, s.weights);
  }
  int M;
  int k;
  ParticleSet lnV;
  ParticleSet prev;
  ParticleSet eta;
  ParticleSet w;
  std::vector<int> perm;
};

std::vector<std::unique_ptr<StateSets>> SetsFor(int M) {
  std::vector<std::unique_ptr<StateSets>> sets;
  for (const StepState& s : StepStates(M)) {
    sets.push_back(std::make_unique<StateSets>(s));
  }
  return sets;
}

void BM_Weights(benchmark::State& state) {
  const int M = static_cast<int>(state.range(0));
  const Workload& wl = FirmWorkload(M);
  const auto sets = SetsFor(M);
  ParticleSet w(M);
  const StateSets& in = *sets[sets.size() / 2];
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        ComputeWeightsAndSum(in.lnV, w, in.prev, in.eta, in.perm.data(), wl.debt[in.k], wl.maturity[in.k], wl.p));
    benchmark::ClobberMemory();
  }
  SetPerParticleStep(state, M);
}

// The run's resampling: the normalisation, the resampling and the sum for the
// mean of the new cloud in one pass (the recorded weights are normalised
// already, so their sum is taken as 1).
void BM_Resampling(benchmark::State& state) {
  const int M = static_cast<int>(state.range(0));
  const auto sets = SetsFor(M);
  ParticleSet cloud(M);
  RandSeed(static_cast<std::uint32_t>(FirmWorkload(M).seed));
  const StateSets& in = *sets[sets.size() / 2];
  for (auto _ : state) {
    benchmark::DoNotOptimize(ResampleInOnePass(cloud, in.lnV, in.w, 1.0));
    benchmark::ClobberMemory();
  }
  SetPerParticleStep(state, M);
}

void Sizes(benchmark::internal::Benchmark* b) {
  b->ArgName("M")->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond);
}

BENCHMARK(BM_RunFilter)->Apply(Sizes)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RunFilterCredit)->Apply(Sizes)->Unit(benchmark::kMillisecond);

// The thread counts of the sweep: 1, 2, 4, 8 and every processor this
// process may run on.
void ThreadSweep(benchmark::internal::Benchmark* b) {
  b->ArgNames({"M", "threads"});
  for (const int M : {1000, 10000, 100000}) {
    for (const int threads : SweepThreadCounts()) {
      b->Args({M, threads});
    }
  }
  b->UseRealTime()->Unit(benchmark::kMillisecond);
}
BENCHMARK(BM_RunFilterThreads)->Apply(ThreadSweep);
BENCHMARK(BM_RunFilterCreditThreads)->Apply(ThreadSweep);
BENCHMARK(BM_Floor)->Apply(Sizes)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FloorSideBySide)->Apply(Sizes)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FloorEvaluated)->Apply(Sizes)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FloorParticles)->Apply(Sizes)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Proposal)->Apply(Sizes);
BENCHMARK(BM_SortWithPermutation)->Apply(Sizes);
BENCHMARK(BM_Weights)->Apply(Sizes);
BENCHMARK(BM_Resampling)->Apply(Sizes);

}  // namespace
}  // namespace structpf::bench
