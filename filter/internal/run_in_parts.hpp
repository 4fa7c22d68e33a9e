#pragma once

#include "filter/run_options.hpp"
#include "model/params.hpp"

namespace structpf {

// RunFilter with options on options.threads >= 2 threads: the calling
// thread and the workers of its pool, the calling thread's generator seeded.
// M >= kMinParticles, and the horizon checked.
void RunFilterInParts(const double* x0, int M, ModelParams p, const double* equity, const double* debt,
                      const double* maturity, const ObservationTerms& terms, int nObs, double* logLik,
                      double* meanV, const RunOptions& options);

}  // namespace structpf
