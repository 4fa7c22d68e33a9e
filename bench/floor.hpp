#pragma once

#include <vector>

#include "workload.hpp"

// The least work a filter run asks for on a Workload: the arithmetic
// that no implementation can avoid, with nothing around it.
//
// Per observation, the G inversions of the grid with exactly the passes that
// the run's bisections take, each value of the call computed with everything
// that does not change between passes (ln K, exp(-(r T)), sqrt(T) sigma,
// (sigma^2 / 2 + r) T) taken out of the loop: one exp of the log asset value
// and two normal distribution functions per pass. Per particle, one uniform
// with its NormInv, and the weight's three exponentials and one NormCdf, on
// the state of the run at that observation with the previous particles
// already paired. No sort, no copies, no other passes.

namespace structpf::bench {

struct FloorData {
  int G = 0;
  std::vector<std::vector<int>> passes;  // passes[k][j]: bisection passes at grid point j of observation k
  // The passes that the run evaluates, spread evenly over the grid: the
  // batched inversion skips the passes far from each root.
  std::vector<std::vector<int>> evaluatedPasses;
};

// Counts the passes by running the bisection, and checks that the hoisted
// value of the call reproduces GetlnV_center bit for bit (aborts otherwise).
const FloorData& FloorFor(int M);

// How the floor runs the grid's bisections.
enum class FloorGrid {
  kOneAtATime,  // each to its end before the next, as GetlnV_center runs them
  kSideBySide,  // four at a time without branches on the halves, as the filter runs them
  kEvaluated,   // side by side, only as many call values as the run's inversions compute
  kNone,        // not at all: the particles' part of the floor alone
};

// One floor run over the whole series; the result only keeps the work alive.
double RunFloor(const Workload& wl, const FloorData& fd, FloorGrid grid);

}  // namespace structpf::bench
