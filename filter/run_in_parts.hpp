#pragma once

#include "model/params.hpp"

namespace structpf {

// RunFilter on threads >= 2 threads: the calling thread and the workers of
// its pool. M >= kMinParticles.
void RunFilterInParts(const double* x0, int M, ModelParams p, int seed, const double* equity, const double* debt,
                      const double* maturity, int nObs, double* logLik, double* meanV, int threads);

}  // namespace structpf
