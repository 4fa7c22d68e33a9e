#pragma once

#include <optional>
#include <string>
#include <unordered_map>

#include "number_text.hpp"

// The results of an estimation read back (the CSV that `estimate --out`
// writes), for filtering each firm at its estimate.

namespace structpf {

struct RecordedEstimate {
  double sigma = 0.0;
  double mu = 0.0;
  double delta = 0.0;
  bool ok = false;   // false: the estimation failed, see note
  std::string note;
  int line = 0;      // its line in the file
};

struct EstimatesFile {
  // By firm; a single firm's result (no firm column) under "".
  std::unordered_map<std::string, RecordedEstimate> firms;
  // The recorded settings, when the file records them: one rate r, or the
  // column of the input that gave each observation's rate.
  std::optional<double> r;
  std::optional<std::string> rColumn;
  std::optional<double> dt;
};

// What each number read must be (every one finite): the caller's rule for
// the model's parameters, so that a file is held to the one its flags are.
struct RecordedRanges {
  NumberRange sigma, mu, delta, r, dt;
};

// Reads the file. Throws InputError naming the file, line and column for a
// file without the columns sigma, mu, delta and status, a firm on two rows
// (a result of rolling windows has no single estimate per firm), an estimate
// of status ok or a recorded r or dt that is not a finite number in its
// range, a recorded r that looks like a percent (RateFault), or rows
// recording different r, r_column or dt.
EstimatesFile ReadEstimatesFile(const std::string& path, const RecordedRanges& ranges);

}  // namespace structpf
