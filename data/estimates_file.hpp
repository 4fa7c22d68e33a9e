#pragma once

#include <climits>
#include <functional>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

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
