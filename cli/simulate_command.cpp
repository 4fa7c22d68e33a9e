/*
 * Declares the simulate subcommand and runs it: the flags become model parameters, a firm's shape
 * and a seed, one firm is simulated from them, and its series goes out as CSV. The text is built
 * whole in memory and written in one go at the end.
 */
#include "commands.hpp"
#include "data/csv.hpp"
#include "data/number_text.hpp"
#include "estimation/simulate.hpp"
#include "flags.hpp"
#include "model_flags.hpp"
#include "output.hpp"

namespace structpf::cli {

CLI::App* AddSimulateCommand(CLI::App& app, SimulateOptions& o) {
  CLI::App* cmd = app.add_subcommand("simulate", "Simulate a firm from the model, in the CSV layout filter reads");
  AddModelFlags(*cmd, o.model);
  AddFirmShapeFlags(*cmd, o.shape);
  cmd->add_option("--seed", o.seed, "seed of the random-number generator (its low 32 bits)")
      ->type_name("INT")
      ->required();
  cmd->add_option("--out", o.out, "write the CSV to this file (default: standard output)")->type_name("FILE");
  cmd->footer(
      "Columns: t (time of the observation, k dt), equity, debt, maturity and asset_value (the\n"
      "true asset value). ln V moves by (mu - sigma^2/2) dt + sigma sqrt(dt) Z between\n"
      "observations; equity is the call value times exp(delta Z').\n\n"
      "Example:\n"
      "  structpf simulate --sigma 0.25 --r 0.03 --mu 0.08 --dt 0.004 --delta 0.01 \\\n"
      "      --asset-value 100 --debt 80 --maturity 1 --observations 500 --seed 42 --out firm.csv");
  return cmd;
}

int RunSimulateCommand(const SimulateOptions& o) {
  const ModelParams p = ModelFlagValues(o.model);
  const FirmShape shape = FirmShapeValues(o.shape);
  const Seed seed = SeedFlag("--seed", o.seed);
  Destination out(o.out, {});

  const SimulatedFirm firm = SimulateFirm(p, shape.assetValue, shape.debt, shape.maturity, shape.observations, seed.bits);

  std::string csv;
  AppendCsvRecord(csv, {"t", "equity", "debt", "maturity", "asset_value"});
  // The length of equity sets the number of rows, so the other three series must be at least as
  // long.
  for (std::size_t k = 0; k < firm.equity.size(); ++k) {
    // The time is k times dt and not a running sum, so rounding errors do not pile up: with dt
    // 0.004, row 250 is at t = 1.
    AppendCsvRecord(
        csv, {FormatNumber(static_cast<double>(k) * p.dt), FormatNumber(firm.equity[k]), FormatNumber(firm.debt[k]),
              FormatNumber(firm.maturity[k]), FormatNumber(firm.assetValue[k])});
  }
  out.Write(csv);
  return 0;
}

}  // namespace structpf::cli
