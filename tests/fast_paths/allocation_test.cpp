// Proves that RunFilter allocates nothing inside its loop over observations:
// with the global allocation functions replaced by counting ones
// (support/counting_new.cpp), a run over many observations makes exactly the
// allocations of a run over one.

#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <string>
#include <vector>

#include "estimation/simulate.hpp"
#include "filter/run_filter.hpp"
#include "model/random.hpp"
#include "support/counting_new.hpp"

namespace structpf {
namespace {

struct Allocations {
  std::size_t calls;
  std::size_t bytes;
};

// One run over the first nObs observations of a simulated firm; with
// `perObservation`, a step and a rate for each observation.
Allocations CountRun(int M, int nObs, double debt, bool perObservation = false) {
  const ModelParams p{0.25, 0.03, 0.07, 1.0 / 250.0, 0.005};
  const SimulatedFirm firm = SimulateFirm(p, 100.0, debt, 1.0, nObs, 77U);
  std::vector<double> x0(static_cast<std::size_t>(M));
  RandSeed(5U);
  for (double& x : x0) {
    x = std::log(100.0) + 0.01 * RandNormal();
  }
  std::vector<double> logLik(static_cast<std::size_t>(nObs));
  std::vector<double> meanV(static_cast<std::size_t>(nObs));
  std::vector<double> dt(static_cast<std::size_t>(nObs));
  std::vector<double> r(static_cast<std::size_t>(nObs));
  for (int k = 0; k < nObs; ++k) {
    dt[static_cast<std::size_t>(k)] = (1 + k % 3) / 250.0;
    r[static_cast<std::size_t>(k)] = 0.01 + 0.001 * (k % 7);
  }
  const ObservationTerms terms = perObservation ? ObservationTerms{dt.data(), r.data()} : ObservationTerms{};
  // Read just around the run, so that the test's own vectors and
  // GoogleTest's bookkeeping stay out of the figures.
  const structpf_test::AllocationCounts before = structpf_test::CurrentAllocations();
  if (perObservation) {
    RunFilter(x0.data(), M, p, 3, firm.equity.data(), firm.debt.data(), firm.maturity.data(), terms, nObs,
              logLik.data(), meanV.data(), RunOptions{});
  } else {
    RunFilter(x0.data(), M, p, 3, firm.equity.data(), firm.debt.data(), firm.maturity.data(), nObs, logLik.data(),
              meanV.data());
  }
  const structpf_test::AllocationCounts after = structpf_test::CurrentAllocations();
  EXPECT_NE(meanV[nObs - 1], kStoppedMeanV) << "the run was meant to go through the whole series";
  return {static_cast<std::size_t>(after.total - before.total), after.totalBytes - before.totalBytes};
}

TEST(Allocations, IndependentOfTheNumberOfObservations) {
  for (const int M : {3, 1000, 25000}) {
    SCOPED_TRACE("M = " + std::to_string(M));
    const Allocations one = CountRun(M, 1, 60.0);
    const Allocations many = CountRun(M, 300, 60.0);
    EXPECT_EQ(many.calls, one.calls);
    EXPECT_EQ(many.bytes, one.bytes);
    // The sets, the workspace and the permutation: a handful of blocks.
    EXPECT_LE(one.calls, 12U);
    EXPECT_GT(one.calls, 0U);  // the counting allocator is in place
    const Allocations oneTerms = CountRun(M, 1, 60.0, true);
    const Allocations manyTerms = CountRun(M, 300, 60.0, true);
    EXPECT_EQ(manyTerms.calls, oneTerms.calls);
    EXPECT_EQ(manyTerms.bytes, oneTerms.bytes);
  }
}

}  // namespace
}  // namespace structpf
