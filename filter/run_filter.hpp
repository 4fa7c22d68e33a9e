#pragma once

#include "model/params.hpp"
#include "run_options.hpp"

namespace structpf {

// Runs the particle filter over nObs observations of one firm and writes, for
// each observation k,
//   logLik[k] = ln(mean of the unnormalised importance weights), and
//   meanV[k]  = mean of exp(value) over the resampled cloud.
// x0 holds the M initial log asset values in any order and is not modified;
// equity, debt and maturity hold at least nObs values each. The generator of
// the calling thread is reseeded with the 32 bits of seed.
//
// When a weight sum is zero or not a number the run stops early: from that
// observation on, logLik holds the log of its mean weight and meanV -9999.0.
//
// Throws std::invalid_argument when M < 3, std::bad_alloc when the run's
// storage cannot be obtained and BracketError when an inversion fails; all
// storage is released on every exit.
void RunFilter(const double* x0, int M, ModelParams p, int seed, const double* equity, const double* debt,
               const double* maturity, int nObs, double* logLik, double* meanV);

// The same run, writing also the credit measures that options.credit asks
// for (CreditOutputs) at the horizon options.horizon: from
// the weights of each observation and its resampled cloud, with the debt
// debt[k] and H_k = maturity[k] or the given horizon. logLik and meanV are
// the same bits as without them. From an early stop on, the requested
// measures are NaN. On ThreadsOfRun(options.threads, M) threads, the calling
// thread's generator drawing every number in the same order, with the same
// bits of every output and the same console lines for any thread count. Also
// throws std::invalid_argument when the horizon is neither kMaturityHorizon
// nor IsHorizon or when options.threads is not in 1 .. kMaxThreads, and
// std::system_error when a worker thread cannot be started.
void RunFilter(const double* x0, int M, ModelParams p, int seed, const double* equity, const double* debt,
               const double* maturity, int nObs, double* logLik, double* meanV, const RunOptions& options);

// The same run with a step length and a riskless rate per observation where
// `terms` gives them (ObservationTerms; null members take p.dt and p.r):
// observation k runs at ParamsAt(p, terms, k), its transition from k - 1
// over dt[k], its equity priced and its credit measures taken at r[k].
// Arrays that repeat p.dt and p.r give the same bits as the run without
// them.
void RunFilter(const double* x0, int M, ModelParams p, int seed, const double* equity, const double* debt,
               const double* maturity, const ObservationTerms& terms, int nObs, double* logLik, double* meanV,
               const RunOptions& options);

}  // namespace structpf
