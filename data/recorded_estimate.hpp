#pragma once

#include <array>
#include <cmath>
#include <string>

#include "run_settings.hpp"

// One firm's estimate as a row of results records it (read back by
// ReadEstimatesFile), for filtering the firm at its estimate again.

namespace structpf {

// One parameter's 95 % interval as a row records it: its kind
// (kIntervalWald, kIntervalProfile or kIntervalNone) and, for a profile
// interval, its ends (not a number for the others, which nothing reads).
struct RecordedInterval {
  std::string kind = kIntervalNone;
  double lower = NAN;
  double upper = NAN;
};

struct RecordedEstimate {
  double sigma = 0.0;
  double mu = 0.0;
  double delta = 0.0;
  bool ok = false;   // false: the estimation failed, see note
  std::string note;
  int line = 0;      // its line in the file
  // With EstimatesFile::covariance and ok: the covariance in the optimiser's
  // coordinates (ln sigma, mu, ln delta), row-major and symmetric, not a
  // number in the rows and columns of a parameter without a standard error,
  // its finite block positive definite; and the intervals of sigma, mu and
  // delta.
  std::array<double, 9> covarianceU{NAN, NAN, NAN, NAN, NAN, NAN, NAN, NAN, NAN};
  std::array<RecordedInterval, 3> interval{};
};

}  // namespace structpf
