#pragma once

#include <string>
#include <variant>
#include <vector>

#include "estimation/estimate.hpp"
#include "data/run_settings.hpp"
#include "estimation/likelihood.hpp"

// The columns of the results, as every front end names them: the filter's
// per observation, an estimation's per firm. The command-line program's CSV
// and JSON and the Python module's data frames take their names and their
// order from here.

namespace structpf {

// The filter's outputs per observation.
inline const char* const kLogLikColumn = "loglik";
inline const char* const kMeanVColumn = "mean_asset_value";

// Those two, then the credit measures under their names (kCreditMeasures).
std::vector<std::string> FilterColumns();

// The column of a panel's firm identifiers in the estimates.
inline const char* const kFirmColumn = kResultFirm;

// The dates of the first and the last observation of an estimate (of a
// firm, or of a window), as YYYY-MM-DD, for input with dates.
inline const char* const kFirstDateColumn = "first_date";
inline const char* const kLastDateColumn = "last_date";

// One cell of an estimate's row: a real number, a count or a text.
struct ResultCell {
  std::string name;
  std::variant<double, long long, std::string> value;
};

// The credit measures of the last observation at the estimate that an
// estimate's row reports, each under its name after kLastObservation.
inline constexpr const char* kLastCredit[] = {"dd", "pd", "asset_value_q05", "asset_value_q95"};

// One firm's estimate as a row, in the order of the columns: with the firm's
// identifier first when `firm` is given (a panel), and the credit measures of
// `last` (LastCreditAt the estimate) after the log-likelihood; an estimate
// that failed (`estimate` null) has its numbers not a number, status
// "failed" and the reason `error` as its note.
// `intervals` (the pooled intervals there, kLastIntervals) follow the
// credit measures, each prefixed with "last_"; the covariance in the
// optimiser's coordinates (kCovarianceColumns) follows the parameters'
// intervals.
std::vector<ResultCell> EstimateRow(const std::string* firm, int nObs, const FirmEstimate* estimate,
                                    const CreditValues* last, const LastIntervalValues* intervals,
                                    const std::string& error);

// The names of EstimateRow's columns, with or without the firm's.
std::vector<std::string> EstimateColumns(bool panel);

}  // namespace structpf
