#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

#include "data/number_text.hpp"
#include "data/rates.hpp"
#include "estimation/estimate.hpp"

// The checks of the command line's values. Every flag arrives as text and is
// turned into its value here, so that a wrong one is refused with the flag's
// name, what was given and what was expected, before any work starts.

namespace structpf::cli {

// Bad usage: a flag out of range or malformed. Exit code 2.
class UsageError : public std::runtime_error {
 public:
  explicit UsageError(const std::string& message) : std::runtime_error(message) {}
};

// A finite number in the range.
double NumberFlag(const std::string& flag, const std::string& text, NumberRange range);
// A finite number.
double FiniteFlag(const std::string& flag, const std::string& text);
// A finite number > 0.
double PositiveFlag(const std::string& flag, const std::string& text);
// --horizon of the credit measures: a positive finite number, or, when not
// given (empty), kMaturityHorizon: each observation's own maturity.
double HorizonFlag(const std::string& text);
// A riskless rate given in `unit`, as the decimal the model takes: a
// finite number that RateFault takes as a rate (a decimal beyond 1 in
// absolute value looks like a percent).
double RateFlag(const std::string& flag, const std::string& text, RateUnit unit);
// --r and --r-column: at most one of them.
void CheckRateFlags(const std::string& r, const std::string& rColumn);
// --rate-unit: "decimal" (also when not given) or "percent".
RateUnit RateUnitFlag(const std::string& text);
// How the program's user says that rates are percents.
inline const char* const kPercentBy = "--rate-unit percent";
// A finite number >= 0.
double NonNegativeFlag(const std::string& flag, const std::string& text);
// A whole number from lo to hi; `what` says what it counts.
int WholeFlag(const std::string& flag, const std::string& text, int lo, int hi, const std::string& what);

// --particles: a whole number from kMinParticles up.
int ParticlesFlag(const std::string& text);

// --threads of any command: a whole number from 1 to kMaxThreads, or, when
// not given (empty), `absent`.
int ThreadsFlag(const std::string& text, int absent);

// What --threads's help says of the threads a run uses (ThreadsOfRun).
std::string ThreadsOfARun();

// A seed: a whole number from -2^31 to 2^32 - 1, of which the generator takes
// the low 32 bits (as the module does with the host's seed).
struct Seed {
  std::uint32_t bits;
  int AsInt() const;  // the int whose bits these are, as RunFilter takes it
};
Seed SeedFlag(const std::string& flag, const std::string& text);

// --start sigma=S,mu=MU,delta=D: any of the three, each at most once, each
// value inside the search box.
StartOverride StartFlag(const std::string& flag, const std::string& text);

}  // namespace structpf::cli
