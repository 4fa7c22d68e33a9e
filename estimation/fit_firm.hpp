#pragma once

#include <functional>
#include <optional>
#include <string>

#include "data/firm.hpp"
#include "data/recorded_estimate.hpp"
#include "estimate.hpp"
#include "likelihood.hpp"
#include "state_intervals.hpp"

// One firm's estimation as every front end runs it, from its data to its
// result: the start, the estimate, the credit measures at the estimate.

namespace structpf {

struct FitOptions {
  // The horizon of the last observation's credit measures (as
  // RunOptions::horizon); none: they are not computed.
  std::optional<double> horizon;
  // With a horizon: the parameter draws of the last observation's intervals
  // of the asset value and the default probability (PooledStateIntervals);
  // 0: none, not a number.
  int draws = kDefaultDraws;
  // Called once the start is resolved, before the first evaluation.
  std::function<void(const FreeParams& start)> onStart;
  EvaluationObserver onEvaluation;
  // Where observation k (0-based, of the view) is in the input, such as
  // ObservationPlace gives, for the message of a FilterStopError; none: the
  // message names no place.
  std::function<std::string(int k)> place;
  // EstimateFirm's startStdError: the standard errors of the estimate the
  // start is, from nearly the same data.
  std::optional<FreeParams> startStdError;
};

struct FirmFit {
  FirmEstimate estimate;
  // With FitOptions::horizon: LastCreditAt the estimate.
  std::optional<CreditValues> lastCredit;
  // With FitOptions::horizon: the last observation's pooled intervals at the
  // estimate's draws, not a number without draws.
  LastIntervalValues lastIntervals{};
};

// Every observation's pooled intervals (PooledStateIntervals) at `draws`
// ParameterDraws of the estimate, the draws seeded as an estimation seeds
// them (SeedBits of settings.seed), the runs on the settings' threads: with
// the same firm, settings, draws and horizon, an estimation's last
// observation's intervals and a filter's at its recorded estimate are one
// computation. Throws what PooledStateIntervals throws.
StateIntervals EstimateStateIntervals(const FirmView& firm, const EstimateSettings& settings,
                                      const FirmEstimate& estimate, int draws, double horizon);

// The last observation's EstimateStateIntervals, in the order of
// kLastIntervals: not a number for no draws.
LastIntervalValues LastIntervals(const FirmView& firm, const EstimateSettings& settings, const FirmEstimate& estimate,
                                 int draws, double horizon);

// The estimate a row of an estimates file records, as ParameterDraws takes
// it: the parameters, the covariance, each interval's kind and a profile
// interval's ends (the rest of the estimate is left empty).
FirmEstimate RecordedFirmEstimate(const RecordedEstimate& recorded);

// The start resolved from the values given (ResolveStart), EstimateFirm from
// there, and with a horizon the credit measures of the last observation at
// the estimate (LastCreditAt, the same particles and seed, on the settings'
// threads) and, with draws, the pooled intervals of that observation (on the
// settings' threads, the draws seeded with the settings' seed). Throws what
// those throw; a FilterStopError names its observation's place when
// options.place is given.
FirmFit FitFirm(const FirmView& firm, const EstimateSettings& settings, const StartOverride& given,
                const FitOptions& options = {});

// Where observation k (0-based, of the whole series) of the firm is, for a
// message: its position in the series when the part estimated begins later
// (first > 0), and its line (of `source`, when named) when the firm knows its
// lines. Empty when neither.
std::string ObservationPlace(const FirmSeries& firm, int k, int first, const std::string& source);

}  // namespace structpf
