#pragma once

// The columns that record how a result was made, on every row of a result
// file (a CSV reader takes them as any other column, and a file cut into
// pieces keeps them), so that a file says how it was made and a later command
// can check it: merging shards, or filtering at the estimates.

namespace structpf {

inline constexpr const char* kSettingR = "r";               // the one rate, or empty with a column of rates
inline constexpr const char* kSettingRColumn = "r_column";  // the input's column of rates, or empty
inline constexpr const char* kSettingDt = "dt";
inline constexpr const char* kSettingParticles = "particles";
inline constexpr const char* kSettingSeed = "seed";
inline constexpr const char* kSettingHorizon = "horizon";      // of the credit measures: "maturity" or a number
inline constexpr const char* kSettingDraws = "draws";          // parameter draws of the intervals of V and pd; 0: none
inline constexpr const char* kSettingStart = "start";          // the start values given, or empty
inline constexpr const char* kSettingWindow = "window";        // observations per window (Nm: months); 0: the whole series
inline constexpr const char* kSettingStep = "step";            // observations between windows' starts (Nm: months between their ends)
inline constexpr const char* kSettingWarmStart = "warm_start";  // "yes" or "no"
inline constexpr const char* kSettingMinObservations = "min_observations";  // the fewest a firm is estimated on
inline constexpr const char* kSettingShard = "shard";           // I/N
inline constexpr const char* kSettingFirmColumn = "firm_column";
inline constexpr const char* kSettingDateColumn = "date_column";  // the column of dates read, or empty
inline constexpr const char* kSettingSort = "sort";               // each firm sorted by date: "yes" or "no"
inline constexpr const char* kSettingSteps = "steps";             // how dates count steps: rows, trading, weekdays
inline constexpr const char* kSettingCalendar = "calendar";       // the file of trading days, or empty
inline constexpr const char* kSettingCalendarSha256 = "calendar_sha256";
inline constexpr const char* kSettingParams = "params";        // the estimates' file a filter took, or empty
inline constexpr const char* kSettingInput = "input";          // the input file's name as given
inline constexpr const char* kSettingInputSha256 = "input_sha256";
inline constexpr const char* kSettingVersion = "structpf_version";

// A posterior's own settings (structpf sample): the chains, their lengths
// and the priors as their text (estimation/prior.hpp).
inline constexpr const char* kSettingChains = "chains";
inline constexpr const char* kSettingIterations = "iterations";
inline constexpr const char* kSettingBurnIn = "burn_in";
inline constexpr const char* kSettingThin = "thin";
inline constexpr const char* kSettingPriorSigma = "prior_sigma";
inline constexpr const char* kSettingPriorMu = "prior_mu";
inline constexpr const char* kSettingPriorDelta = "prior_delta";

// The columns of an estimate's result that a later command reads.
inline constexpr const char* kResultFirm = "firm";
inline constexpr const char* kResultFirstObs = "first_obs";  // a window's first observation, from 1
inline constexpr const char* kResultLastObs = "last_obs";    // and its last
// Before a measure's name, its value at the last observation ("last_pd").
inline constexpr const char* kLastObservation = "last_";
// A posterior's kept draw (structpf sample): its chain (from 1), its
// iteration after the burn-in, and whether it was a proposal accepted there
// (1 or 0).
inline constexpr const char* kDrawChain = "chain";
inline constexpr const char* kDrawIteration = "iteration";
inline constexpr const char* kDrawAccepted = "accepted";
inline constexpr const char* kResultSigma = "sigma";
inline constexpr const char* kResultMu = "mu";
inline constexpr const char* kResultDelta = "delta";
inline constexpr const char* kResultStatus = "status";  // "ok" or "failed"
inline constexpr const char* kResultNote = "note";
// Beside each parameter's name: its standard error, the ends of its 95 %
// interval and the interval's kind ("sigma_se", "sigma_lower", ...).
inline constexpr const char* kStdErrorSuffix = "_se";
inline constexpr const char* kLowerSuffix = "_lower";
inline constexpr const char* kUpperSuffix = "_upper";
inline constexpr const char* kIntervalSuffix = "_interval";
// The kinds of an interval, as a row names them.
inline constexpr const char* kIntervalWald = "wald";
inline constexpr const char* kIntervalProfile = "profile";
inline constexpr const char* kIntervalNone = "none";
// The covariance of an estimate in the optimiser's coordinates
// (ln sigma, mu, ln delta): the six entries of the symmetric 3 x 3 matrix,
// (ln sigma, ln sigma), (ln sigma, mu), ... row by row of its upper
// triangle; not a number in the rows and columns of a coordinate without a
// standard error.
inline constexpr const char* kCovarianceColumns[] = {"cov_lnsigma_lnsigma", "cov_lnsigma_mu",
                                                     "cov_lnsigma_lndelta", "cov_mu_mu",
                                                     "cov_mu_lndelta",      "cov_lndelta_lndelta"};
inline constexpr const char* kStatusOk = "ok";
inline constexpr const char* kStatusFailed = "failed";

// The commands whose rows record a setting, as bits of
// SettingColumn::recordedBy.
inline constexpr unsigned kFilterRecords = 1u;
inline constexpr unsigned kEstimateRecords = 2u;
inline constexpr unsigned kSampleRecords = 4u;
// The commands whose panels run in shards (estimate and sample) and so can
// be merged.
inline constexpr unsigned kShardedRecords = kEstimateRecords | kSampleRecords;

struct SettingColumn {
  const char* name;
  unsigned recordedBy;
  // The parts of one sharded command must agree on it to be merged; the
  // shard is what tells them apart.
  bool sameInParts;
};

// Every setting, in the order the rows carry them after the results.
inline constexpr SettingColumn kSettingColumns[] = {
    // The parameters a filter ran at (an estimate's are among its results).
    {kResultSigma, kFilterRecords, false},
    {kResultMu, kFilterRecords, false},
    {kResultDelta, kFilterRecords, false},
    {kSettingR, kFilterRecords | kShardedRecords, true},
    {kSettingRColumn, kFilterRecords | kShardedRecords, true},
    {kSettingDt, kFilterRecords | kShardedRecords, true},
    {kSettingParticles, kFilterRecords | kShardedRecords, true},
    {kSettingSeed, kFilterRecords | kShardedRecords, true},
    {kSettingHorizon, kFilterRecords | kShardedRecords, true},
    {kSettingDraws, kFilterRecords | kEstimateRecords, true},
    {kSettingStart, kShardedRecords, true},
    {kSettingChains, kSampleRecords, true},
    {kSettingIterations, kSampleRecords, true},
    {kSettingBurnIn, kSampleRecords, true},
    {kSettingThin, kSampleRecords, true},
    {kSettingPriorSigma, kSampleRecords, true},
    {kSettingPriorMu, kSampleRecords, true},
    {kSettingPriorDelta, kSampleRecords, true},
    {kSettingWindow, kShardedRecords, true},
    {kSettingStep, kShardedRecords, true},
    {kSettingWarmStart, kShardedRecords, true},
    {kSettingMinObservations, kShardedRecords, true},
    {kSettingShard, kShardedRecords, false},
    {kSettingFirmColumn, kShardedRecords, true},
    {kSettingDateColumn, kShardedRecords, true},
    {kSettingSort, kShardedRecords, true},
    {kSettingSteps, kFilterRecords | kShardedRecords, true},
    {kSettingCalendar, kFilterRecords | kShardedRecords, true},
    {kSettingCalendarSha256, kFilterRecords | kShardedRecords, true},
    {kSettingParams, kFilterRecords, false},
    {kSettingInput, kFilterRecords | kShardedRecords, true},
    {kSettingInputSha256, kFilterRecords | kShardedRecords, true},
    {kSettingVersion, kFilterRecords | kShardedRecords, true},
};

}  // namespace structpf
