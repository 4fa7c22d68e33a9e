#include "result_columns.hpp"

#include <cmath>
#include <iterator>

#include "search_coordinates.hpp"

namespace structpf {

std::vector<std::string> FilterColumns() {
  std::vector<std::string> names{kLogLikColumn, kMeanVColumn};
  for (const CreditMeasure& measure : kCreditMeasures) {
    names.emplace_back(measure.name);
  }
  return names;
}

std::vector<ResultCell> EstimateRow(const std::string* firm, int nObs, const FirmEstimate* estimate,
                                    const CreditValues* last, const LastIntervalValues* intervals,
                                    const std::string& error) {
  const double nan = std::nan("");
  const FirmEstimate none{};
  const FirmEstimate& r = estimate != nullptr ? *estimate : none;
  const auto value = [&](double x) { return estimate != nullptr ? x : nan; };
  std::vector<ResultCell> row;
  if (firm != nullptr) {
    row.push_back({kFirmColumn, *firm});
  }
  row.push_back({"observations", static_cast<long long>(nObs)});
  row.push_back({kResultSigma, value(r.estimate.sigma)});
  row.push_back({kResultSigma + std::string(kStdErrorSuffix), value(r.stdError.sigma)});
  row.push_back({kResultMu, value(r.estimate.mu)});
  row.push_back({kResultMu + std::string(kStdErrorSuffix), value(r.stdError.mu)});
  row.push_back({kResultDelta, value(r.estimate.delta)});
  row.push_back({kResultDelta + std::string(kStdErrorSuffix), value(r.stdError.delta)});
  row.push_back({"loglik", value(r.logLik)});
  for (const char* name : kLastCredit) {
    const double x = estimate != nullptr ? (*last)[static_cast<std::size_t>(CreditMeasureIndex(name))] : nan;
    row.push_back({kLastObservation + std::string(name), x});
  }
  for (std::size_t m = 0; m < std::size(kLastIntervals); ++m) {
    const double x = estimate != nullptr && intervals != nullptr ? (*intervals)[m] : nan;
    row.push_back({std::string("last_") + kLastIntervals[m], x});
  }
  row.push_back({"evaluations", static_cast<long long>(r.evaluations)});
  row.push_back({"hessian_evaluations", static_cast<long long>(r.hessianEvaluations)});
  row.push_back({"profile_evaluations", static_cast<long long>(r.profileEvaluations)});
  row.push_back({"elapsed_seconds", value(r.elapsedSeconds)});
  row.push_back({"sigma_start", value(r.start.sigma)});
  row.push_back({"mu_start", value(r.start.mu)});
  row.push_back({"delta_start", value(r.start.delta)});
  // Per parameter: the 95 % interval, its kind, and whether the estimate is
  // on the edge of the search box (1) or not (0).
  for (int i = 0; i < kFree; ++i) {
    const std::string name = Name(i);
    const Interval& ci = r.interval[static_cast<std::size_t>(i)];
    row.push_back({name + kLowerSuffix, value(ci.lower)});
    row.push_back({name + kUpperSuffix, value(ci.upper)});
    row.push_back({name + kIntervalSuffix, std::string(IntervalKindName(ci.kind))});
    row.push_back({name + "_on_edge", static_cast<long long>(r.onEdge[static_cast<std::size_t>(i)] ? 1 : 0)});
  }
  // The covariance in (ln sigma, mu, ln delta), from which the intervals of
  // V and pd can be drawn again at every observation (filter --params). The
  // inverse of the information is symmetric only up to its rounding: each
  // pair is written as the lower triangle holds it, the half the draws'
  // Cholesky factor reads, so that draws from the row are the estimate's.
  std::size_t c = 0;
  for (std::size_t i = 0; i < kFree; ++i) {
    for (std::size_t j = i; j < kFree; ++j) {
      row.push_back({kCovarianceColumns[c++], value(r.covarianceU[j * kFree + i])});
    }
  }
  row.push_back({kResultStatus, std::string(estimate != nullptr ? kStatusOk : kStatusFailed)});
  row.push_back({kResultNote, estimate != nullptr ? r.note : error});
  return row;
}

std::vector<std::string> EstimateColumns(bool panel) {
  const std::string firm;
  std::vector<std::string> names;
  for (const ResultCell& cell : EstimateRow(panel ? &firm : nullptr, 0, nullptr, nullptr, nullptr, "")) {
    names.push_back(cell.name);
  }
  return names;
}

}  // namespace structpf
