/*
 * Draws firms from one set of known parameters and scores their later estimates against it.
 * SimulateStudyFirms makes the series and, on request, records the true state at each last
 * observation; the two summaries take the estimation results and set them against the truth.
 * Neither summary counts a result that is not ok. SummariseLastIntervals pairs by position, so
 * results must stay in the order of the truths.
 */
#include "study.hpp"

#include <cmath>
#include <string>

#include "search_coordinates.hpp"
#include "simulate.hpp"

namespace structpf {

std::uint32_t StudyFirmSeed(const StudyDesign& design, int i) {
  return design.seed + static_cast<std::uint32_t>(i);
}

std::vector<FirmSeries> SimulateStudyFirms(const StudyDesign& design, std::vector<LastTruth>* last) {
  std::vector<FirmSeries> firms;
  // A negative count cast to size_t would be enormous and make reserve throw; clamped to 0, it
  // yields an empty study.
  firms.reserve(static_cast<std::size_t>(design.firms > 0 ? design.firms : 0));
  for (int i = 0; i < design.firms; ++i) {
    SimulatedFirm f = SimulateFirm(design.truth, design.assetValue, design.debt, design.maturity,
                                   design.observations, StudyFirmSeed(design, i));
    FirmSeries series;
    series.id = std::to_string(i + 1);
    // The truth has to be read here, because the moves below take the debt and maturity vectors
    // out of f.
    if (last != nullptr && !f.assetValue.empty()) {
      const ModelParams& p = design.truth;
      const double H = f.maturity.back();
      // With V = K = 100, drift 0.05, sigma 0.2 and H = 1, dd is 0.03 / 0.2 = 0.15 and the
      // probability about 0.44.
      const auto pd = [&](double drift) {
        const double dd = ((std::log(f.assetValue.back()) - std::log(f.debt.back())) + (drift - p.sigma * p.sigma * 0.5) * H) /
                          (p.sigma * std::sqrt(H));
        return 0.5 * std::erfc(dd / std::sqrt(2.0));
      };
      last->push_back(LastTruth{f.assetValue.back(), pd(p.mu), pd(p.r)});
    }
    series.equity = std::move(f.equity);
    series.debt = std::move(f.debt);
    series.maturity = std::move(f.maturity);
    firms.push_back(std::move(series));
  }
  return firms;
}

LastIntervalSummary SummariseLastIntervals(const std::vector<PanelFirmResult>& results,
                                           const std::vector<LastTruth>& truth) {
  LastIntervalSummary out;
  for (std::size_t i = 0; i < results.size() && i < truth.size(); ++i) {
    const PanelFirmResult& r = results[i];
    const LastIntervalValues& band = r.lastIntervals;
    // The negated comparisons also reject NaN ends. One unusable pair drops the result from all
    // three measures, so withInterval is their common denominator.
    if (!r.ok || !(band[0] <= band[1]) || !(band[2] <= band[3]) || !(band[4] <= band[5])) {
      continue;
    }
    ++out.withInterval;
    out.assetValueCovered += band[0] <= truth[i].assetValue && truth[i].assetValue <= band[1] ? 1 : 0;
    out.pdCovered += band[2] <= truth[i].pd && truth[i].pd <= band[3] ? 1 : 0;
    out.pdRnCovered += band[4] <= truth[i].pdRn && truth[i].pdRn <= band[5] ? 1 : 0;
  }
  return out;
}

std::array<ParameterSummary, 3> SummariseStudy(const ModelParams& truth, const std::vector<PanelFirmResult>& results) {
  const double nan = std::nan("");
  const FreeParams trueFree{truth.sigma, truth.mu, truth.delta};
  std::array<ParameterSummary, 3> out{};
  for (int i = 0; i < kFree; ++i) {
    ParameterSummary& s = out[static_cast<std::size_t>(i)];
    s.truth = Coordinate(trueFree, i);
    double sum = 0.0;
    double squaredError = 0.0;
    double seSum = 0.0;
    for (const PanelFirmResult& r : results) {
      if (!r.ok) {
        continue;
      }
      const FirmEstimate& e = r.estimate;
      const double x = Coordinate(e.estimate, i);
      ++s.firms;
      sum += x;
      squaredError += (x - s.truth) * (x - s.truth);
      const double se = Coordinate(e.stdError, i);
      // One non-finite error would spoil the whole sum, so meanStdError has its own divisor,
      // withStdError.
      if (std::isfinite(se)) {
        ++s.withStdError;
        seSum += se;
      }
      const Interval& ci = e.interval[static_cast<std::size_t>(i)];
      if (ci.kind != IntervalKind::kNone) {
        ++s.withInterval;
        s.profileIntervals += ci.kind == IntervalKind::kProfile ? 1 : 0;
        s.covered += ci.lower <= s.truth && s.truth <= ci.upper ? 1 : 0;
      }
      s.onEdge += e.onEdge[static_cast<std::size_t>(i)] ? 1 : 0;
    }
    const double n = s.firms;
    s.mean = s.firms > 0 ? sum / n : nan;
    // Without a firm the mean is NaN and the bias becomes NaN with it.
    s.bias = s.mean - s.truth;
    s.rmse = s.firms > 0 ? std::sqrt(squaredError / n) : nan;
    double ss = 0.0;
    // A second pass, since deviations need the finished mean. Estimates 0.3 and 0.5 against a
    // truth of 0.2 give mean 0.4, bias 0.2, RMSE 0.224 and spread 0.141.
    for (const PanelFirmResult& r : results) {
      if (r.ok) {
        const double d = Coordinate(r.estimate.estimate, i) - s.mean;
        ss += d * d;
      }
    }
    s.spread = s.firms > 1 ? std::sqrt(ss / (n - 1.0)) : nan;
    s.meanStdError = s.withStdError > 0 ? seSum / s.withStdError : nan;
  }
  return out;
}

}  // namespace structpf
