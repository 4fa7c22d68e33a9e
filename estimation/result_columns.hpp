#pragma once

#include <string>
#include <variant>
#include <vector>

#include "estimation/estimate.hpp"

// The columns of the results, as every front end names them: the filter's
// per observation, an estimation's per firm. The command-line program's CSV
// and JSON and the Python module's data frames take their names and their
// order from here.

namespace structpf {

// The filter's outputs per observation.
inline const char* const kLogLikColumn = "loglik";
inline const char* const kMeanVColumn = "mean_asset_value";

// The column of a panel's firm identifiers in the estimates.
inline const char* const kFirmColumn = "firm";

// One cell of an estimate's row: a real number, a count or a text.
struct ResultCell {
  std::string name;
  std::variant<double, long long, std::string> value;
};

// One firm's estimate as a row, in the order of the columns: with the firm's
// identifier first when `firm` is given (a panel); an estimate that failed
// (`estimate` null) has its numbers not a number, status "failed" and the
// reason `error` as its note.
std::vector<ResultCell> EstimateRow(const std::string* firm, int nObs, const FirmEstimate* estimate,
                                    const std::string& error);

// The names of EstimateRow's columns, with or without the firm's.
std::vector<std::string> EstimateColumns(bool panel);

}  // namespace structpf
