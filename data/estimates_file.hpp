#pragma once

#include <optional>
#include <string>
#include <unordered_map>

#include "number_text.hpp"
#include "recorded_estimate.hpp"

// The results of an estimation read back (the CSV that `estimate --out`
// writes), for filtering each firm at its estimate.

namespace structpf {

struct EstimatesFile {
  // By firm; a single firm's result (no firm column) under "".
  std::unordered_map<std::string, RecordedEstimate> firms;
  // The recorded settings, when the file records them: one rate r, or the
  // column of the input that gave each observation's rate.
  std::optional<double> r;
  std::optional<std::string> rColumn;
  std::optional<double> dt;
  // Whether the rows record each estimate's covariance (kCovarianceColumns):
  // a file written before they were has none.
  bool covariance = false;
  // The parameter draws of the intervals of V and pd the estimation made.
  std::optional<int> draws;
};


// Reads the file. Throws InputError naming the file, line and column for a
// file without the columns sigma, mu, delta and status, a firm on two rows
// (a result of rolling windows has no single estimate per firm), an estimate
// of status ok or a recorded r or dt that is not a finite number in its
// range, a recorded r that looks like a percent (RateFault), rows
// recording different r, r_column, dt or draws, or recorded draws that are
// not a whole number in range. A file with some of the covariance's columns
// must have them all, with each parameter's standard error and interval;
// of an estimate of status ok, a covariance that is not a finite number
// where both parameters' standard errors are (positive on the diagonal),
// or not a number where either's is not, or whose finite block is not
// positive definite, an interval of a kind not named, or a profile
// interval whose ends are not finite numbers in the parameter's range
// around its estimate, is refused.
EstimatesFile ReadEstimatesFile(const std::string& path, const RecordedRanges& ranges);

}  // namespace structpf
