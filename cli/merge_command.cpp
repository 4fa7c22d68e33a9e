/*
 * Registers the subcommand that joins the CSV parts of a sharded run, and carries it out. The
 * first function binds the flags to the caller's options, which CLI11 fills as it parses; the
 * second reads them, merges the parts and writes the result in one go.
 */
#include "commands.hpp"
#include "data/shard_merge.hpp"
#include "output.hpp"

namespace structpf::cli {

// CLI11 keeps references to the fields of `o`, so it must outlive the parsing of `app`.
CLI::App* AddMergeCommand(CLI::App& app, MergeOptions& o) {
  CLI::App* cmd = app.add_subcommand("merge", "Put the parts of a panel's result, one per shard, back together");
  cmd->add_option("PART", o.parts, "CSV files written by estimate or sample --shard I/N --out PART, one per shard")
      ->type_name("FILE")
      ->required();
  cmd->add_option("--out", o.out, "write the combined result to this CSV file (default: standard output)")
      ->type_name("FILE");
  cmd->footer(
      "Checks that the parts come from one command (every setting recorded on their rows the\n"
      "same but the shard: r, dt, particles, seed, start, window, the input's name and hash,\n"
      "the version; a posterior's chains, iterations, burn-in, thinning and priors too), that\n"
      "every shard of the split is there once and every firm (with its windows, or its draws\n"
      "by chain and iteration) in one part once, and writes the firms in the input's order:\n"
      "the result the command gives without --shard.\n\n"
      "Example (GNU parallel, four shards on this machine):\n"
      "  parallel structpf estimate panel.csv --firm-column id --r 0.03 --dt 0.004 \\\n"
      "      --particles 500 --seed 7 --threads 1 --shard {}/4 --out part{}.csv ::: 0 1 2 3\n"
      "  structpf merge part0.csv part1.csv part2.csv part3.csv --out estimates.csv");
  return cmd;
}

int RunMergeCommand(const MergeOptions& o) {
  // Made before the merge and given the parts as its inputs, so an --out that names one of them is
  // refused before the merging starts.
  Destination out(o.out, o.parts);
  // The merge finishes before Write is entered: if it throws, nothing is appended or committed.
  out.Write(MergeShardParts(o.parts));
  return 0;
}

}  // namespace structpf::cli
