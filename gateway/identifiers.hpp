#pragma once

// Every identifier the module raises, one row each: the gateway raises them
// from here, its help (structpf.m) lists every row under its kind, in this
// order, and the tests name them from here.

#include <cstddef>

namespace structpf::gateway {

// One enumerator per row of kIdentifiers, in its order.
enum class Reason {
  kNrhs,
  kNlhs,
  kNotStruct,
  kMissingField,
  kFieldNotScalar,
  kThreads,
  kNegativeParameter,
  kBadHorizon,
  kDraws,
  kCovariance,
  kNotRealDouble,
  kNotColumn,
  kTooLarge,
  kNotScalar,
  kNotFinite,
  kNotWhole,
  kParticleCount,
  kTooFewParticles,
  kSeedRange,
  kSeriesLength,
  kBracket,
  kInvalidArgument,
  kOutOfMemory,
  kInternal,
  kMaxIter,
  kCount,  // not a reason: how many there are
};

// When it is raised: a refusal of the call's inputs, before any output is
// created and before the run; a run's failure, after which no output is
// returned; the warning, after which the run goes on.
enum class Kind { kRefusal, kFailure, kWarning };

struct Identifier {
  Reason reason;
  const char* id;       // structpf:<mnemonic>
  Kind kind;
  const char* meaning;  // what went wrong, for the help
};

// clang-format off
inline constexpr Identifier kIdentifiers[] = {
    {Reason::kNrhs,              "structpf:nrhs",              Kind::kRefusal, "other than 7 inputs"},
    {Reason::kNlhs,              "structpf:nlhs",              Kind::kRefusal, "more than 3 outputs"},
    {Reason::kNotStruct,         "structpf:notStruct",         Kind::kRefusal, "params is not a 1x1 struct"},
    {Reason::kMissingField,      "structpf:missingField",      Kind::kRefusal, "a parameter's field is missing from params"},
    {Reason::kFieldNotScalar,    "structpf:fieldNotScalar",    Kind::kRefusal, "a field of params is not a real double scalar (nor, for dt and r, a column)"},
    {Reason::kThreads,           "structpf:threads",           Kind::kRefusal, "params.threads is not a whole number in range, or the run's threads could not start"},
    {Reason::kNegativeParameter, "structpf:negativeParameter", Kind::kRefusal, "a parameter marked >= 0 above is negative"},
    {Reason::kBadHorizon,        "structpf:badHorizon",        Kind::kRefusal, "params.horizon is not positive and finite"},
    {Reason::kDraws,             "structpf:draws",             Kind::kRefusal, "params.draws is not a whole number in range, comes without params.covariance, or centres the draws outside the search box"},
    {Reason::kCovariance,        "structpf:covariance",        Kind::kRefusal, "params.covariance is not a finite, symmetric, positive definite 3x3 real double matrix, or comes without params.draws"},
    {Reason::kNotRealDouble,     "structpf:notRealDouble",     Kind::kRefusal, "x0 or a series is not real, full double data"},
    {Reason::kNotColumn,         "structpf:notColumn",         Kind::kRefusal, "a row or a matrix where a column belongs"},
    {Reason::kTooLarge,          "structpf:tooLarge",          Kind::kRefusal, "a column of more rows than the filter counts"},
    {Reason::kNotScalar,         "structpf:notScalar",         Kind::kRefusal, "R or seed is not a real double scalar"},
    {Reason::kNotFinite,         "structpf:notFinite",         Kind::kRefusal, "R or seed is not finite"},
    {Reason::kNotWhole,          "structpf:notWhole",          Kind::kRefusal, "R or seed is not a whole number"},
    {Reason::kParticleCount,     "structpf:particleCount",     Kind::kRefusal, "R other than M"},
    {Reason::kTooFewParticles,   "structpf:tooFewParticles",   Kind::kRefusal, "fewer than 3 particles"},
    {Reason::kSeedRange,         "structpf:seedRange",         Kind::kRefusal, "seed outside [-2^63, 2^63)"},
    {Reason::kSeriesLength,      "structpf:seriesLength",      Kind::kRefusal, "debt, maturity, or a column params.dt or params.r, of another length than equity"},
    {Reason::kBracket,           "structpf:bracket",           Kind::kFailure, "an equity value the inversion cannot bracket"},
    {Reason::kInvalidArgument,   "structpf:invalidArgument",   Kind::kFailure, "the filter refused its arguments"},
    {Reason::kOutOfMemory,       "structpf:outOfMemory",       Kind::kFailure, "no memory for the outputs or the run"},
    {Reason::kInternal,          "structpf:internal",          Kind::kFailure, "any other failure of the run"},
    {Reason::kMaxIter,           "structpf:maxiter",           Kind::kWarning, "the inversion ran out of passes"},
};
// clang-format on

inline constexpr std::size_t kIdentifierCount = sizeof kIdentifiers / sizeof kIdentifiers[0];

constexpr bool RowsInReasonOrder() {
  for (std::size_t i = 0; i < kIdentifierCount; ++i) {
    if (static_cast<std::size_t>(kIdentifiers[i].reason) != i) {
      return false;
    }
  }
  return static_cast<std::size_t>(Reason::kCount) == kIdentifierCount;
}
static_assert(RowsInReasonOrder(), "kIdentifiers holds one row per Reason, in its order");

// The identifier of a reason: "structpf:notColumn" for Reason::kNotColumn.
constexpr const char* Id(Reason reason) { return kIdentifiers[static_cast<std::size_t>(reason)].id; }

}  // namespace structpf::gateway
