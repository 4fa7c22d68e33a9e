#include "estimation_flags.hpp"

#include <climits>

#include "estimation/estimate.hpp"
#include "estimation/state_intervals.hpp"
#include "filter/run_options.hpp"
#include "flags.hpp"

namespace structpf::cli {

void AddEstimationFlags(CLI::App& cmd, std::string& particles, std::string& seed, bool required) {
  CLI::Option* m = cmd.add_option("--particles", particles, "number of particles M of every filter run, >= 3")
                       ->type_name("INT");
  CLI::Option* s =
      cmd.add_option("--seed", seed, "the one seed of every filter run (common random numbers)")->type_name("INT");
  for (CLI::Option* option : {m, s}) {
    if (required) {
      option->required();
    } else {
      option->capture_default_str();
    }
  }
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

}  // namespace structpf::cli
