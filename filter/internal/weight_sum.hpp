#pragma once

#include <cmath>

#include "filter/run_options.hpp"

namespace structpf {

// What a run makes of observation k's weight sum B over M particles, alike on
// one thread and on several.

// logLik[k]: the log of the mean weight, ln(B / M).
inline double LogMeanWeight(double B, int M) { return std::log(B / M); }

// Whether B stops the run: zero, or not a number.
inline bool StopsRun(double B) { return B == 0.0 || std::isnan(B); }

// Every output from observation `from` on, after its weight sum B stopped the
// run: logLik the log of its mean weight, meanV kStoppedMeanV, each credit
// measure asked for NaN.
void FillStopped(double B, int M, int from, int nObs, double* logLik, double* meanV, const CreditOutputs& credit);

}  // namespace structpf
