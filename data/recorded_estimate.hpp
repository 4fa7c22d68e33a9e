#pragma once

#include <array>
#include <climits>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "number_text.hpp"
#include "run_settings.hpp"

// One firm's estimate as a row of results records it (read back by
// ReadEstimatesFile, or from a data frame's row), for filtering the firm at
// its estimate again, and the checks of the row's covariance and intervals.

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

// What each number read must be (every one finite): the caller's rule for
// the model's parameters, so that a file is held to the one its flags are.
struct RecordedRanges {
  NumberRange sigma, mu, delta, r, dt;
  int maxDraws = INT_MAX;  // the recorded draws lie in [0, maxDraws]
};

// The columns an estimate's row needs for its parameters' draws: each
// parameter's standard error and interval (ends and kind), and the
// covariance (kCovarianceColumns).
std::vector<std::string> DrawColumnNames();

// Whether a table whose columns `has` tells holds the covariance: false
// when it has none of its columns. Throws InputError, `where` (such as
// "est.csv: line 1: ") before "no column named 'NAME'; ...", when it has
// some of the covariance's columns but not every one of DrawColumnNames.
bool HasDrawColumns(const std::function<bool(const std::string&)>& has, const std::string& where);

// One row's cells by column name: a cell's text, and where it is, for a
// message ("est.csv: line 2, column 41 (cov_lnsigma_lnsigma)").
struct RecordedCells {
  std::function<const std::string&(const std::string& name)> text;
  std::function<std::string(const std::string& name)> place;
};

// Reads the covariance and the intervals of an estimate of status ok
// (sigma, mu and delta already in `e`) from its row's DrawColumnNames into
// `e`, with the refusals ReadEstimatesFile names, each at its cell.
void ReadRecordedDraws(const RecordedCells& row, const RecordedRanges& ranges, RecordedEstimate& e);

}  // namespace structpf
