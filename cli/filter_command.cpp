#include <climits>
#include <cmath>
#include <vector>

#include "commands.hpp"
#include "data/csv.hpp"
#include "data/firm_table.hpp"
#include "data/input_error.hpp"
#include "data/number_text.hpp"
#include "estimation/likelihood.hpp"
#include "estimation/result_columns.hpp"
#include "filter/run_filter.hpp"
#include "flags.hpp"
#include "model_flags.hpp"
#include "output.hpp"
#include "terminal.hpp"

namespace structpf::cli {
namespace {

// Observation k as a JSON object: the model's columns as the numbers the
// filter read, the other input columns as their text, then the results.
Json JsonRow(const FirmFile& file, std::size_t k, const FilteredSeries& result) {
  const std::vector<std::string>& names = file.table.header;
  Json row = Json::object();
  for (std::size_t c = 0; c < names.size(); ++c) {
    if (c == file.columns.equity) {
      row[names[c]] = JsonNumber(file.series.equity[k]);
    } else if (c == file.columns.debt) {
      row[names[c]] = JsonNumber(file.series.debt[k]);
    } else if (c == file.columns.maturity) {
      row[names[c]] = JsonNumber(file.series.maturity[k]);
    } else {
      row[names[c]] = file.table.rows[k].fields[c];
    }
  }
  row[kLogLikColumn] = JsonNumber(result.logLik[k]);
  row[kMeanVColumn] = JsonNumber(result.meanV[k]);
  for (int m = 0; m < kCreditMeasureCount; ++m) {
    row[kCreditMeasures[m].name] = JsonNumber(result.credit[static_cast<std::size_t>(m)][k]);
  }
  return row;
}

}  // namespace

CLI::App* AddFilterCommand(CLI::App& app, FilterOptions& o) {
  CLI::App* cmd = app.add_subcommand("filter", "Run the particle filter over one firm's series");
  cmd->add_option("DATA", o.data, "CSV file with columns equity, debt, maturity (others carried through)")
      ->type_name("FILE")
      ->required();
  AddColumnFlags(*cmd, o.columns);
  AddModelFlags(*cmd, o.model);
  cmd->add_option("--particles", o.particles, "number of particles M, >= 3")->type_name("INT")->required();
  cmd->add_option("--seed", o.seed, "seed of the random-number generator (its low 32 bits)")
      ->type_name("INT")
      ->required();
  cmd->add_option("--x0", o.x0,
                  "initial particles, one log asset value per line, M lines "
                  "(default: every particle inverts the first observation)")
      ->type_name("FILE");
  cmd->add_option("--horizon", o.horizon,
                  "horizon of dd, pd and pd_rn, > 0, in the unit of time of --dt (default: each row's maturity)")
      ->type_name("NUMBER");
  cmd->add_option("--out", o.out, "write the rows to this CSV file (default: standard output)")->type_name("FILE");
  cmd->add_option("--threads", o.threads,
                  "threads that share each observation's work, 1 to 256 (default: 1); the rows are the same "
                  "for any number")
      ->type_name("INT");
  cmd->add_flag("--json", o.json, "print the summed log-likelihood and the rows as JSON");
  cmd->footer(
      "One row per observation: the input's columns, then loglik (the observation's\n"
      "log-likelihood contribution), mean_asset_value (the filtered mean asset value) and the\n"
      "credit measures of the filtered cloud: ess (effective sample size of the weights),\n"
      "asset_value_q05, asset_value_q50, asset_value_q95 (quantiles of the asset value), dd\n"
      "(distance to default at the horizon H, averaged over the cloud), pd (default probability\n"
      "within H under mu, averaged over the cloud) and pd_rn (the same under r). After an\n"
      "early stop mean_asset_value is -9999 and the credit measures are nan.\n\n"
      "Example:\n"
      "  structpf filter firm.csv --sigma 0.25 --r 0.03 --mu 0.08 --dt 0.004 --delta 0.01 \\\n"
      "      --particles 1000 --seed 7 --out filtered.csv");
  return cmd;
}

int RunFilterCommand(const FilterOptions& o) {
  const ModelParams p = ModelFlagValues(o.model);
  const int M = WholeFlag("--particles", o.particles, kMinParticles, INT_MAX, "particles");
  const Seed seed = SeedFlag("--seed", o.seed);
  const double horizon = HorizonFlag(o.horizon);
  FilterExtras extras{true, horizon};
  if (!o.threads.empty()) {
    extras.threads = WholeFlag("--threads", o.threads, 1, kMaxThreads, "threads");
  }
  const FirmFile file = ReadFirmFile(o.data, ColumnFlagValues(o.columns), FilterColumns());
  std::vector<double> x0;
  if (!o.x0.empty()) {
    x0 = ReadParticleFile(o.x0);
    if (x0.size() != static_cast<std::size_t>(M)) {
      throw InputError(o.x0 + ": " + Counted(x0.size(), "value") + " for --particles " + std::to_string(M) +
                       "; expected one value per particle");
    }
  }
  Destination out(o.out);

  const FilteredSeries result = FilterFirm(file.series.View(), p, M, seed.AsInt(), x0, extras);

  const CsvTable& table = file.table;
  std::vector<std::string> header = table.header;
  for (std::string& name : FilterColumns()) {
    header.push_back(std::move(name));
  }
  std::string csv;
  AppendCsvRecord(csv, header);
  Json rows = Json::array();
  for (std::size_t k = 0; k < result.logLik.size(); ++k) {
    std::vector<std::string> fields = table.rows[k].fields;
    fields.push_back(FormatNumber(result.logLik[k]));
    fields.push_back(FormatNumber(result.meanV[k]));
    for (const std::vector<double>& series : result.credit) {
      fields.push_back(FormatNumber(series[k]));
    }
    AppendCsvRecord(csv, fields);
    if (o.json) {
      rows.push_back(JsonRow(file, k, result));
    }
  }
  const std::string summary = "log-likelihood " + FormatNumber(result.sumLogLik) + "\n";
  if (o.json) {
    Json doc = {{"log_likelihood", JsonNumber(result.sumLogLik)},
                {"observations", result.logLik.size()},
                {"particles", M},
                {"seed", seed.bits},
                {"horizon", std::isnan(horizon) ? Json("maturity") : Json(horizon)},
                {"rows", std::move(rows)}};
    if (out.isFile()) {
      out.Write(csv);
    }
    WriteStdout(doc.dump(2) + "\n");
  } else if (out.isFile()) {
    out.Write(csv);
    WriteStdout(summary);
  } else {
    // The rows take standard output; the sum goes beside them.
    out.Write(csv);
    WriteStderr(summary);
  }
  return 0;
}

}  // namespace structpf::cli
