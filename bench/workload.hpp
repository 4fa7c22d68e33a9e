#pragma once

#include <vector>

#include "filter/internal/particle_set.hpp"
#include "model/params.hpp"

// The data every benchmark of this binary runs on: one firm simulated from the
// model, its initial cloud, and the state of the filter at a few observations
// of a run over it, so that each stage can be timed alone on the inputs that
// the whole run gives it.

namespace structpf::bench {

// The firm's series and a run's arguments for M particles.
struct Workload {
  int M = 0;
  int nObs = 0;
  int seed = 0;
  ModelParams p{};
  std::vector<double> x0;  // the initial cloud, M values, unsorted
  std::vector<double> equity;
  std::vector<double> debt;
  std::vector<double> maturity;
};

// The inputs of each stage at observation k of the run on a Workload.
struct StepState {
  int k = 0;
  std::vector<Particle> proposal;  // lnV as the proposal left it: draw order
  std::vector<double> eta;         // noise values in draw order
  std::vector<Particle> sorted;    // lnV after the sort with permutation
  std::vector<int> perm;
  std::vector<double> prev;        // the cloud entering the step
  std::vector<double> weights;     // normalised weights in sorted order
  std::vector<double> prevPaired;  // prev[perm[i] - 1]
  std::vector<double> etaPaired;   // eta[perm[i] - 1]
};

// Built once per M and kept for the binary's lifetime.
const Workload& FirmWorkload(int M);

// The states at observations 0, 25, 50, ...: obtained by running the stages
// in the order of the filter, with the run's seed.
const std::vector<StepState>& StepStates(int M);

// Observation k is represented by the state at or before it.
const StepState& StateFor(int M, int k);

// The thread counts of the benchmarks' sweep: 1, 2, 4 and 8, and the number
// of processors this process may run on (its affinity), each at most once
// and in ascending order.
std::vector<int> SweepThreadCounts();

// The processors this process may run on, ascending.
std::vector<int> AvailableProcessors();

// Copies `values` into the values of `set` (positions 0 to size - 1).
void Fill(ParticleSet& set, const std::vector<double>& values);

}  // namespace structpf::bench
