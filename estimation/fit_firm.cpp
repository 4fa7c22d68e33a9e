/*
 * Takes one firm from its start values to a finished fit, and computes the intervals of its states
 * from an estimate. FitFirm resolves the start, runs the estimation and, only with a horizon,
 * evaluates the credit measures and intervals at the estimate just found. The interval functions
 * use the settings' one seed for both the filter runs and the parameter draws, and accept a fresh
 * estimate or one rebuilt by RecordedFirmEstimate.
 */
#include "fit_firm.hpp"

#include <cmath>

#include "model/random.hpp"
#include "state_intervals.hpp"

namespace structpf {

StateIntervals EstimateStateIntervals(const FirmView& firm, const EstimateSettings& settings,
                                      const FirmEstimate& estimate, int draws, double horizon) {
  return PooledStateIntervals(firm, settings.r, settings.dt, settings.particles, settings.seed,
                              ParameterDraws(estimate, draws, SeedBits(settings.seed)), horizon, settings.threads);
}

FirmEstimate RecordedFirmEstimate(const RecordedEstimate& recorded) {
  FirmEstimate e;
  e.estimate = FreeParams{recorded.sigma, recorded.mu, recorded.delta};
  e.covarianceU = recorded.covarianceU;
  for (std::size_t i = 0; i < e.interval.size(); ++i) {
    const RecordedInterval& ci = recorded.interval[i];
    // Any text other than the two known kinds becomes kNone. The edge flags are not set here and
    // stay false.
    const IntervalKind kind = ci.kind == kIntervalProfile ? IntervalKind::kProfile
                              : ci.kind == kIntervalWald  ? IntervalKind::kWald
                                                          : IntervalKind::kNone;
    e.interval[i] = Interval{ci.lower, ci.upper, kind};
  }
  return e;
}

LastIntervalValues LastIntervals(const FirmView& firm, const EstimateSettings& settings, const FirmEstimate& estimate,
                                 int draws, double horizon) {
  const double nan = std::nan("");
  // Returning here also keeps nObs - 1 below from wrapping to a huge index when the firm has no
  // observations.
  if (draws <= 0 || firm.nObs < 1) {
    LastIntervalValues none;
    none.fill(nan);
    return none;
  }
  const StateIntervals bands = EstimateStateIntervals(firm, settings, estimate, draws, horizon);
  const auto last = static_cast<std::size_t>(firm.nObs - 1);
  return LastIntervalValues{bands.assetValueLower[last], bands.assetValueUpper[last], bands.pdLower[last],
                            bands.pdUpper[last],         bands.pdRnLower[last],       bands.pdRnUpper[last],
                            bands.ddLower[last],         bands.ddUpper[last]};
}

FirmFit FitFirm(const FirmView& firm, const EstimateSettings& settings, const StartOverride& given,
                const FitOptions& options) {
  const FreeParams start = ResolveStart(firm, settings.r, settings.dt, given);
  if (options.onStart) {
    options.onStart(start);
  }
  FirmFit fit;
  try {
    fit.estimate = EstimateFirm(firm, settings, start, options.onEvaluation, options.startStdError);
  } catch (const FilterStopError& stop) {
    // Without a place the original exception goes on unchanged; otherwise a new one carries the
    // same observation and count under a fuller message.
    if (!options.place) {
      throw;
    }
    throw FilterStopError(
        FilterStopMessage(firm, stop.observation, stop.evaluations, options.place(stop.observation)),
        stop.observation, stop.evaluations);
  }
  if (options.horizon) {
    fit.lastCredit = LastCreditAt(firm, settings.r, settings.dt, settings.particles, settings.seed,
                                  fit.estimate.estimate, *options.horizon, settings.threads);
    fit.lastIntervals = LastIntervals(firm, settings, fit.estimate, options.draws, *options.horizon);
  }
  return fit;
}

std::string ObservationPlace(const FirmSeries& firm, int k, int first, const std::string& source) {
  std::string place;
  if (first > 0) {
    place = "position " + std::to_string(k + 1) + " in the firm's series";
  }
  const auto at = static_cast<std::size_t>(k);
  if (at < firm.lines.size()) {
    place += (place.empty() ? "" : ", ") + std::string("line ") + std::to_string(firm.lines[at]) +
             (source.empty() ? std::string() : " of " + source);
  }
  return place;
}

}  // namespace structpf
