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

// The columns of an estimate's result that a later command reads.
inline constexpr const char* kResultFirm = "firm";
inline constexpr const char* kResultFirstObs = "first_obs";  // a window's first observation, from 1
inline constexpr const char* kResultLastObs = "last_obs";    // and its last
inline constexpr const char* kResultSigma = "sigma";
inline constexpr const char* kResultMu = "mu";
inline constexpr const char* kResultDelta = "delta";
inline constexpr const char* kResultStatus = "status";  // "ok" or "failed"
inline constexpr const char* kResultNote = "note";
inline constexpr const char* kStatusOk = "ok";
inline constexpr const char* kStatusFailed = "failed";

// The commands whose rows record a setting, as bits of
// SettingColumn::recordedBy.
inline constexpr unsigned kFilterRecords = 1u;
inline constexpr unsigned kEstimateRecords = 2u;

struct SettingColumn {
  const char* name;
  unsigned recordedBy;
  // The parts of one sharded estimate must agree on it to be merged; the
  // shard is what tells them apart.
  bool sameInParts;
};

// Every setting, in the order the rows carry them after the results.
inline constexpr SettingColumn kSettingColumns[] = {
    // The parameters a filter ran at (an estimate's are among its results).
    {kResultSigma, kFilterRecords, false},
    {kResultMu, kFilterRecords, false},
    {kResultDelta, kFilterRecords, false},
    {kSettingR, kFilterRecords | kEstimateRecords, true},
    {kSettingRColumn, kFilterRecords | kEstimateRecords, true},
    {kSettingDt, kFilterRecords | kEstimateRecords, true},
    {kSettingParticles, kFilterRecords | kEstimateRecords, true},
    {kSettingSeed, kFilterRecords | kEstimateRecords, true},
    {kSettingHorizon, kFilterRecords | kEstimateRecords, true},
    {kSettingStart, kEstimateRecords, true},
    {kSettingWindow, kEstimateRecords, true},
    {kSettingStep, kEstimateRecords, true},
    {kSettingWarmStart, kEstimateRecords, true},
    {kSettingMinObservations, kEstimateRecords, true},
    {kSettingShard, kEstimateRecords, false},
    {kSettingFirmColumn, kEstimateRecords, true},
    {kSettingDateColumn, kEstimateRecords, true},
    {kSettingSort, kEstimateRecords, true},
    {kSettingSteps, kFilterRecords | kEstimateRecords, true},
    {kSettingCalendar, kFilterRecords | kEstimateRecords, true},
    {kSettingCalendarSha256, kFilterRecords | kEstimateRecords, true},
    {kSettingParams, kFilterRecords, false},
    {kSettingInput, kFilterRecords | kEstimateRecords, true},
    {kSettingInputSha256, kFilterRecords | kEstimateRecords, true},
    {kSettingVersion, kFilterRecords | kEstimateRecords, true},
};

}  // namespace structpf
