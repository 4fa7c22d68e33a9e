/*
 * Builds one simulated firm with a starting cloud for a given particle count, then replays the
 * filter's step on it stage by stage: propose, sort, weight, normalise, resample. Every 25th
 * observation the replay copies what goes into and comes out of these stages, so that a benchmark
 * can start from a realistic middle of a run. Workloads and recorded states are built on first
 * request and kept per M for the life of the process. The end of the file supplies the processors
 * and the thread counts for sweeps.
 */
#include "workload.hpp"

#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>

#include "estimation/simulate.hpp"
#include "filter/internal/proposal.hpp"
#include "filter/internal/resample.hpp"
#include "filter/internal/sort.hpp"
#include "filter/internal/weights.hpp"
#include "model/random.hpp"

namespace structpf::bench {
namespace {

// A firm of average leverage over one year of daily observations: assets of
// 100 against debt of 60 due in one year, 25 % asset volatility and half a
// per cent of pricing noise on the equity.
constexpr int kObservations = 250;
constexpr double kV0 = 100.0;
constexpr double kDebt = 60.0;
constexpr double kMaturity = 1.0;
constexpr ModelParams kParams{0.25, 0.03, 0.07, 1.0 / 250.0, 0.005};
constexpr std::uint32_t kFirmSeed = 20240607U;
constexpr std::uint32_t kCloudSeed = 7U;
constexpr int kRunSeed = 12345;
// The initial cloud: ln V0 spread by 1 % (a rough first guess).
constexpr double kCloudSpread = 0.01;
// Observations 0, 25, ..., 225 are recorded, ten states for 250 observations.
constexpr int kStateSpacing = 25;

Workload Build(int M) {
  Workload wl;
  wl.M = M;
  wl.nObs = kObservations;
  wl.seed = kRunSeed;
  wl.p = kParams;
  const SimulatedFirm firm = SimulateFirm(kParams, kV0, kDebt, kMaturity, kObservations, kFirmSeed);
  wl.equity = firm.equity;
  wl.debt = firm.debt;
  wl.maturity = firm.maturity;
  // Seeding directly before the draws makes the cloud depend on M alone, whatever was drawn
  // earlier.
  RandSeed(kCloudSeed);
  wl.x0.resize(static_cast<std::size_t>(M));
  for (double& x : wl.x0) {
    x = std::log(kV0) + kCloudSpread * RandNormal();
  }
  return wl;
}

std::vector<StepState> RecordStates(const Workload& wl) {
  const int M = wl.M;
  const int G = GridSize(M);
  const double W = wl.p.delta * 10.0;
  ParticleSet grid(G);
  RandSeed(static_cast<std::uint32_t>(wl.seed));
  ParticleSet cloud(M);
  Fill(cloud, wl.x0);
  // Later steps resample from an lnV already sorted, so only the initial cloud needs sorting here.
  SortByValue(cloud);
  ParticleSet w(M);
  ParticleSet eta(M);
  ParticleSet lnV(M);
  std::vector<int> perm(static_cast<std::size_t>(M));
  std::vector<StepState> states;
  for (int k = 0; k < wl.nObs; ++k) {
    const bool record = k % kStateSpacing == 0;
    StepState s;
    if (record) {
      s.k = k;
      s.prev.assign(M, 0.0);
      // Copied now because resampling at the end of the step overwrites the cloud.
      for (int i = 0; i < M; ++i) {
        s.prev[i] = cloud[i];
      }
    }
    ProposeParticles(lnV, eta, wl.equity[k], wl.debt[k], wl.maturity[k], wl.p, G, W, grid);
    if (record) {
      // The proposals in drawing order must be saved before the sort below rearranges lnV in
      // place.
      s.proposal.assign(lnV.items.get(), lnV.items.get() + M);
      s.eta.assign(M, 0.0);
      for (int i = 0; i < M; ++i) {
        s.eta[i] = eta[i];
      }
    }
    SortWithPermutation(lnV, perm.data());
    ComputeWeights(lnV, w, cloud, eta, perm.data(), wl.debt[k], wl.maturity[k], wl.p);
    double B = 0.0;
    for (int i = 0; i < M; ++i) {
      B += w[i];
    }
    for (int i = 0; i < M; ++i) {
      w[i] = w[i] / B;
    }
    if (record) {
      s.sorted.assign(lnV.items.get(), lnV.items.get() + M);
      s.perm = perm;
      s.weights.assign(M, 0.0);
      s.prevPaired.assign(M, 0.0);
      s.etaPaired.assign(M, 0.0);
      for (int i = 0; i < M; ++i) {
        s.weights[i] = w[i];
        // perm counts from 1: perm[0] = 3 means the first sorted value was proposed as particle 2
        // counting from 0, so it pairs with prev[2] and eta[2].
        s.prevPaired[i] = s.prev[perm[i] - 1];
        s.etaPaired[i] = s.eta[perm[i] - 1];
      }
      states.push_back(std::move(s));
      // After the state at 225 no further one is due (225 + 25 >= 250), so the remaining steps are
      // skipped.
      if (k + kStateSpacing >= wl.nObs) {
        break;
      }
    }
    // The weights are normalised already: w[i] / 1 leaves them as they are.
    ResampleInOnePass(cloud, lnV, w, 1.0);
  }
  return states;
}

}  // namespace

const Workload& FirmWorkload(int M) {
  static std::map<int, std::unique_ptr<Workload>> cache;
  auto& slot = cache[M];
  if (!slot) {
    slot = std::make_unique<Workload>(Build(M));
  }
  return *slot;
}

const std::vector<StepState>& StepStates(int M) {
  static std::map<int, std::unique_ptr<std::vector<StepState>>> cache;
  auto& slot = cache[M];
  if (!slot) {
    slot = std::make_unique<std::vector<StepState>>(RecordStates(FirmWorkload(M)));
  }
  return *slot;
}

const StepState& StateFor(int M, int k) {
  const auto& states = StepStates(M);
  // Rounds down to a recorded step and clamps to the last: k = 60 gives index 2, observation 50,
  // and k = 400 gives index 9, observation 225.
  const std::size_t at = std::min(static_cast<std::size_t>(k / kStateSpacing), states.size() - 1);
  return states[at];
}

// The set must already have room for values.size() items.
void Fill(ParticleSet& set, const std::vector<double>& values) {
  const int n = static_cast<int>(values.size());
  for (int i = 0; i < n; ++i) {
    set[i] = values[i];
  }
}

namespace {

// The process's processors, read once, before any thread is pinned.
const std::vector<int>& ProcessProcessors() {
  static const std::vector<int> processors = [] {
    std::vector<int> list;
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(getpid(), sizeof set, &set) == 0) {
      for (int c = 0; c < CPU_SETSIZE; ++c) {
        if (CPU_ISSET(c, &set)) {
          list.push_back(c);
        }
      }
    }
    // If the affinity call fails, processor 0 stands in, so the list is never empty.
    if (list.empty()) {
      list.push_back(0);
    }
    return list;
  }();
  return processors;
}

}  // namespace

std::vector<int> AvailableProcessors() { return ProcessProcessors(); }

std::vector<int> SweepThreadCounts() {
  const int available = static_cast<int>(ProcessProcessors().size());
  std::vector<int> counts{1, 2, 4, 8, available};
  std::sort(counts.begin(), counts.end());
  // unique drops only neighbouring equals, hence the sort first: 4 processors give 1, 2, 4, 8 and
  // 6 give 1, 2, 4, 6, 8.
  counts.erase(std::unique(counts.begin(), counts.end()), counts.end());
  return counts;
}

}  // namespace structpf::bench
