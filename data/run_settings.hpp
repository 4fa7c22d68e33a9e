#pragma once

// The columns that record how a result was made, on every row of a result
// file (a CSV reader takes them as any other column, and a file cut into
// pieces keeps them), so that a file says how it was made and a later command
// can check it: merging shards, or filtering at the estimates.

namespace structpf {

inline const char* const kSettingR = "r";
inline const char* const kSettingDt = "dt";
inline const char* const kSettingParticles = "particles";
inline const char* const kSettingSeed = "seed";
inline const char* const kSettingHorizon = "horizon";      // of the credit measures: "maturity" or a number
inline const char* const kSettingStart = "start";          // the start values given, or empty
inline const char* const kSettingWindow = "window";        // observations per window; 0: the whole series
inline const char* const kSettingStep = "step";            // observations between windows' starts
inline const char* const kSettingWarmStart = "warm_start";  // "yes" or "no"
inline const char* const kSettingShard = "shard";           // I/N
inline const char* const kSettingFirmColumn = "firm_column";
inline const char* const kSettingParams = "params";        // the estimates' file a filter took, or empty
inline const char* const kSettingInput = "input";          // the input file's name as given
inline const char* const kSettingInputSha256 = "input_sha256";
inline const char* const kSettingVersion = "structpf_version";

// A posterior's own settings (structpf sample): the chains, their lengths
// and the priors as their text (estimation/prior.hpp).
inline const char* const kSettingChains = "chains";
inline const char* const kSettingIterations = "iterations";
inline const char* const kSettingBurnIn = "burn_in";
inline const char* const kSettingThin = "thin";
inline const char* const kSettingPriorSigma = "prior_sigma";
inline const char* const kSettingPriorMu = "prior_mu";
inline const char* const kSettingPriorDelta = "prior_delta";

// The columns of an estimate's result that a later command reads.
inline const char* const kResultFirm = "firm";
inline const char* const kResultSigma = "sigma";
inline const char* const kResultMu = "mu";
inline const char* const kResultDelta = "delta";
inline const char* const kResultStatus = "status";  // "ok" or "failed"
inline const char* const kResultNote = "note";
inline const char* const kStatusOk = "ok";
inline const char* const kStatusFailed = "failed";

}  // namespace structpf
