/*
 * Pads a stopped run's output series through observation nObs - 1, leaving entries before `from`
 * untouched.
 */
#include "weight_sum.hpp"

#include <limits>

namespace structpf {

void FillStopped(double B, int M, int from, int nObs, double* logLik, double* meanV, const CreditOutputs& credit) {
  // B = 0 gives ln(0) = -infinity; a NaN B stays NaN.
  const double logMean = LogMeanWeight(B, M);
  for (int j = from; j < nObs; ++j) {
    logLik[j] = logMean;
    meanV[j] = kStoppedMeanV;
  }
  const double nan = std::numeric_limits<double>::quiet_NaN();
  for (const CreditMeasure& measure : kCreditMeasures) {
    double* const series = credit.*measure.member;
    // Null marks a measure not asked for.
    if (series == nullptr) continue;
    for (int j = from; j < nObs; ++j) {
      series[j] = nan;
    }
  }
}

}  // namespace structpf
