/*
 * Declares the flags that estimation commands share and turns their texts into values. The Add
 * functions bind a flag to a caller's string, and the matching Flag functions later parse that
 * string, throwing a UsageError that names the flag. Keeping the two steps apart lets rules that
 * join several flags, such as --step with --window or --shard with --firm-column, be checked once
 * all of them are known.
 */
#include "estimation_flags.hpp"

#include <algorithm>
#include <climits>
#include <cmath>

#include "estimation/estimate.hpp"
#include "estimation/sample.hpp"
#include "estimation/state_intervals.hpp"
#include "filter/run_options.hpp"
#include "flags.hpp"
#include "model_flags.hpp"

namespace structpf::cli {

void AddEstimationFlags(CLI::App& cmd, std::string& particles, std::string& seed, bool required, RunsFor runs) {
  const bool posterior = runs == RunsFor::kPosterior;
  CLI::Option* m =
      posterior ? cmd.add_option("--particles", particles,
                                 "particles M of every filter run, >= 3, or auto: chosen so that the log-likelihood "
                                 "estimate's standard deviation at the start is about 1.1")
                      ->type_name("INT|auto")
                : cmd.add_option("--particles", particles, "number of particles M of every filter run, >= 3")
                      ->type_name("INT");
  CLI::Option* s =
      cmd.add_option("--seed", seed,
                     posterior ? "the seed every draw derives from, by chain and iteration"
                               : "the one seed of every filter run (common random numbers)")
          ->type_name("INT");
  for (CLI::Option* option : {m, s}) {
    if (required) {
      option->required();
    } else {
      // The default shown in the help is the string's content at this moment, so the caller must
      // set it before the call.
      option->capture_default_str();
    }
  }
}

// Only the exact word auto selects the automatic choice; other texts, Auto included, are parsed as
// a number.
int PosteriorParticlesFlag(const std::string& text) {
  return text == "auto" ? kAutoParticles : ParticlesFlag(text);
}

// Unlike --dt, --r is not marked required, because --r-column can take its place; GivenRate makes
// the check that one of them is there.
void AddGivenFlags(CLI::App& cmd, std::string& r, std::string& rateUnit, std::string& dt) {
  cmd.add_option("--r", r, "riskless rate, continuously compounded (given; or --r-column)")->type_name("NUMBER");
  AddRateUnitFlag(cmd, rateUnit);
  cmd.add_option("--dt", dt, "time between two observations, > 0 (given)")->type_name("NUMBER")->required();
}

double GivenRate(const std::string& r, const std::string& rateColumn, const std::string& rateUnit) {
  CheckRateFlags(r, rateColumn);
  if (r.empty() && rateColumn.empty()) {
    throw UsageError("--r: required; expected the riskless rate, or --r-column NAME, the column of each "
                     "observation's rate");
  }
  // NaN stands for "see the column": if the single rate were used by mistake, the results would
  // turn NaN instead of looking plausible.
  return rateColumn.empty() ? RateFlag("--r", r, RateUnitFlag(rateUnit)) : std::nan("");
}

void AddPanelFlags(CLI::App& cmd, std::string& threads, std::string& shard) {
  cmd.add_option("--threads", threads,
                 "threads, 1 to " + std::to_string(kMaxThreads) +
                     " (default: all cores, and no more are used): the firms of a panel side by side, and inside "
                     "each filter run what is left over when there are fewer firms than threads (all of them for "
                     "one firm). " +
                     ThreadsOfARun())
      ->type_name("INT");
  cmd.add_option("--shard", shard, "only every N-th firm starting at I (0 <= I < N), e.g. 0/4")->type_name("I/N");
}

void AddDrawsFlag(CLI::App& cmd, std::string& draws) {
  cmd.add_option("--draws", draws,
                 "parameter draws of the 95 % intervals of the last observation's V, pd, pd_rn and dd, 0 to " +
                     std::to_string(kMaxDraws) + "; 0: none, and no filter runs for them")
      ->type_name("N")
      ->capture_default_str();
}

int DrawsFlag(const std::string& text) { return WholeFlag("--draws", text, 0, kMaxDraws, "draws"); }

void AddMinObservationsFlag(CLI::App& cmd, std::string& minObservations) {
  cmd.add_option("--min-observations", minObservations,
                 "the fewest observations a firm (or window) is estimated on, >= " +
                     std::to_string(kMinEstimationObservations) + " (default: " +
                     std::to_string(kDefaultMinObservations) + "); a firm with fewer fails with a note of its count, a window of months (--window Nm) is skipped")
      ->type_name("N");
}

// Empty means the flag was not given. The default is therefore applied here and not stored in the
// string, and the help states it in words.
int MinObservationsFlag(const std::string& text) {
  return text.empty() ? kDefaultMinObservations
                      : WholeFlag("--min-observations", text, kMinEstimationObservations, INT_MAX, "observations");
}

void AddJournalFlags(CLI::App& cmd, std::string& journal, bool& restart) {
  cmd.add_option("--journal", journal,
                 "keep the run's journal in this file (default: OUT.journal, beside an --out that is a file)")
      ->type_name("FILE");
  cmd.add_flag("--restart", restart, "discard the journal of an interrupted run and start afresh");
}

Shard ShardFlag(const std::string& text) {
  if (text.empty()) {
    return Shard{};
  }
  const std::optional<Shard> shard = ParseShard(text);
  if (!shard) {
    throw UsageError("--shard: '" + text + "' is not a shard; expected I/N with whole numbers 0 <= I < N, e.g. 0/4");
  }
  return *shard;
}

// Adds the rule that a shard picks among firms, so it is refused without a firm column; the
// parsing itself is left to the overload above.
Shard ShardFlag(const std::string& text, const std::string& firmColumn) {
  if (firmColumn.empty() && !text.empty()) {
    throw UsageError("--shard: needs --firm-column; a file without a firm column holds one firm");
  }
  return ShardFlag(text);
}

// The word in each completes the help text: "estimate" gives "one estimate per firm and window".
void AddWindowFlags(CLI::App& cmd, std::string& window, std::string& step, const std::string& each) {
  cmd.add_option("--window", window,
                 "rolling windows of N observations, or of N calendar months with Nm (e.g. 12m, with dates): one " +
                     each + " per firm and window")
      ->type_name("N|Nm");
  cmd.add_option("--step", step,
                 "observations between the starts of two windows, >= 1, or Sm: a window at every S-th month's end "
                 "(with --window)")
      ->type_name("S|Sm");
}

namespace {

// A --window or --step: N observations, or Nm calendar months.
struct WindowSize {
  int count;
  WindowUnit unit;
};

// Splits a text such as 12m into the count 12 and the unit months, while 250 is a count of
// observations. The argument lowest binds observations only, as months start at 1 whatever the
// flag.
WindowSize WindowSizeFlag(const std::string& flag, const std::string& text, int lowest, const char* example) {
  const std::string expected = "N observations (a whole number from " + std::to_string(lowest) + " to " +
                               std::to_string(INT_MAX) + ") or Nm calendar months (1m to " +
                               std::to_string(kMaxWindowMonths) + "m), e.g. " + example;
  const bool months = !text.empty() && text.back() == 'm';
  const std::string count = months ? text.substr(0, text.size() - 1) : text;
  long long value = 0;
  const WholeText read = ParseWholeNumber(count, value);
  // The stricter test is for months: a bare m leaves an empty count, and +5m or -3m a sign, and
  // all three are refused as no count.
  const bool digits =
      !count.empty() && std::all_of(count.begin(), count.end(), [](char c) { return c >= '0' && c <= '9'; });
  if (read == WholeText::kNotWhole || (months && !digits)) {
    throw UsageError(flag + ": '" + text + "' is not a count of observations or months; expected " + expected);
  }
  const long long lo = months ? 1 : lowest;
  const long long hi = months ? kMaxWindowMonths : INT_MAX;
  const std::string unit = months ? "m" : "";
  // The value is compared with lo only when it was read whole. For a number too large to read it
  // need not hold anything useful, and the text would be called too small instead of too large.
  if (read == WholeText::kBelow || (read == WholeText::kWhole && value < lo)) {
    throw UsageError(flag + ": '" + text + "' is below " + std::to_string(lo) + unit + "; expected " + expected);
  }
  if (read == WholeText::kAbove || value > hi) {
    throw UsageError(flag + ": '" + text + "' is above " + std::to_string(hi) + unit + "; expected " + expected);
  }
  return WindowSize{static_cast<int>(value), months ? WindowUnit::kMonths : WindowUnit::kObservations};
}

}  // namespace

// Reads --window, --step and --warm-start together, because each is valid only in view of the
// others. Without --window the result is a default Windows, whose length of 0 callers take as no
// windows.
Windows WindowFlags(const std::string& window, const std::string& step, int minObservations, bool warmStart) {
  Windows windows;
  if (window.empty()) {
    if (!step.empty() || warmStart) {
      // When both flags are given without --window, the message names --step.
      throw UsageError(std::string(step.empty() ? "--warm-start" : "--step") + ": needs --window N");
    }
    return windows;
  }
  const WindowSize length = WindowSizeFlag("--window", window, kMinEstimationObservations, "250 or 12m");
  // Every window of observations would be skipped.
  if (length.unit == WindowUnit::kObservations && length.count < minObservations) {
    throw UsageError("--window: " + TooFewObservations(length.count, minObservations) +
                     "; expected a longer window, or --min-observations " + window);
  }
  if (step.empty()) {
    throw UsageError("--window: needs --step S, the observations (or months, with --window Nm) between two windows");
  }
  const WindowSize stride = WindowSizeFlag("--step", step, 1, "21 or 1m");
  // Windows holds a single unit for both length and step, so --window 12m --step 21 cannot be
  // expressed and is refused.
  if (stride.unit != length.unit) {
    throw UsageError("--step: '" + step + "' counts " +
                     (stride.unit == WindowUnit::kMonths ? "calendar months" : "observations") + " and --window '" +
                     window + "' " + (length.unit == WindowUnit::kMonths ? "calendar months" : "observations") +
                     "; expected both in one unit, e.g. --window 250 --step 21 or --window 12m --step 1m");
  }
  windows.length = length.count;
  windows.step = stride.count;
  windows.unit = length.unit;
  windows.warmStart = warmStart;
  return windows;
}

}  // namespace structpf::cli
