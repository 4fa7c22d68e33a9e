#include "estimation_flags.hpp"

#include <climits>
#include <cmath>

#include "estimation/estimate.hpp"
#include "estimation/sample.hpp"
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
      option->capture_default_str();
    }
  }
}

int PosteriorParticlesFlag(const std::string& text) {
  return text == "auto" ? kAutoParticles : ParticlesFlag(text);
}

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

void AddMinObservationsFlag(CLI::App& cmd, std::string& minObservations) {
  cmd.add_option("--min-observations", minObservations,
                 "the fewest observations a firm (or window) is estimated on, >= " +
                     std::to_string(kMinEstimationObservations) + " (default: " +
                     std::to_string(kDefaultMinObservations) + "); a firm with fewer fails with a note of its count")
      ->type_name("N");
}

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

Shard ShardFlag(const std::string& text, const std::string& firmColumn) {
  if (firmColumn.empty() && !text.empty()) {
    throw UsageError("--shard: needs --firm-column; a file without a firm column holds one firm");
  }
  return ShardFlag(text);
}

void AddWindowFlags(CLI::App& cmd, std::string& window, std::string& step, const std::string& each) {
  cmd.add_option("--window", window, "rolling windows of N observations: one " + each + " per firm and window")
      ->type_name("N");
  cmd.add_option("--step", step, "observations between the starts of two windows, >= 1 (with --window)")
      ->type_name("S");
}

Windows WindowFlags(const std::string& window, const std::string& step, int minObservations, bool warmStart) {
  Windows windows;
  if (!window.empty()) {
    windows.length = WholeFlag("--window", window, kMinEstimationObservations, INT_MAX, "observations");
    // Every window would be skipped.
    if (windows.length < minObservations) {
      throw UsageError("--window: " + TooFewObservations(windows.length, minObservations) +
                       "; expected a longer window, or --min-observations " + window);
    }
    if (step.empty()) {
      throw UsageError("--window: needs --step S, the observations between the starts of two windows");
    }
    windows.step = WholeFlag("--step", step, 1, INT_MAX, "observations");
    windows.warmStart = warmStart;
  } else if (!step.empty() || warmStart) {
    throw UsageError(std::string(step.empty() ? "--warm-start" : "--step") + ": needs --window N");
  }
  return windows;
}

}  // namespace structpf::cli
