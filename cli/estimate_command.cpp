#include <climits>
#include <cstdio>
#include <stdexcept>
#include <thread>
#include <variant>
#include <vector>

#include "commands.hpp"
#include "data/csv.hpp"
#include "data/firm_table.hpp"
#include "data/input_error.hpp"
#include "data/number_text.hpp"
#include "estimation/estimate.hpp"
#include "estimation/panel.hpp"
#include "estimation/result_columns.hpp"
#include "filter/run_filter.hpp"
#include "flags.hpp"
#include "output.hpp"
#include "result_fields.hpp"
#include "terminal.hpp"

namespace structpf::cli {
// The library's row, with each cell's JSON and exact CSV text.
std::vector<Field> ResultFields(const std::string* firm, int nObs, const FirmEstimate* e, const CreditValues* last,
                                const std::string& error) {
  std::vector<Field> fields;
  for (ResultCell& cell : EstimateRow(firm, nObs, e, last, error)) {
    if (const double* x = std::get_if<double>(&cell.value)) {
      fields.push_back(Field{cell.name, JsonNumber(*x), FormatNumber(*x)});
    } else if (const long long* n = std::get_if<long long>(&cell.value)) {
      fields.push_back(Field{cell.name, *n, std::to_string(*n)});
    } else {
      std::string& text = std::get<std::string>(cell.value);
      fields.push_back(Field{cell.name, text, text});
    }
  }
  return fields;
}

std::vector<std::string> Names(const std::vector<Field>& fields) {
  std::vector<std::string> names;
  for (const Field& f : fields) {
    names.push_back(f.name);
  }
  return names;
}

std::vector<std::string> Cells(const std::vector<Field>& fields) {
  std::vector<std::string> cells;
  for (const Field& f : fields) {
    cells.push_back(f.text);
  }
  return cells;
}

Json ToJson(const std::vector<Field>& fields) {
  Json object = Json::object();
  for (const Field& f : fields) {
    object[f.name] = f.json;
  }
  return object;
}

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
                 "threads, >= 1 (default: all cores): the firms of a panel side by side, and inside each filter "
                 "run what is left over when there are fewer firms than threads (all of them for one firm)")
      ->type_name("INT");
  cmd.add_option("--shard", shard, "only every N-th firm starting at I (0 <= I < N), e.g. 0/4")->type_name("I/N");
}

int ThreadsFlag(const std::string& text) {
  return text.empty() ? 0 : WholeFlag("--threads", text, 1, kMaxPanelThreads, "threads");
}

Shard ShardFlag(const std::string& text) {
  if (text.empty()) {
    return Shard{};
  }
  try {
    return ParseShard(text);
  } catch (const std::invalid_argument& e) {
    throw UsageError(std::string("--shard: ") + e.what());
  }
}

std::string IntervalText(const Interval& ci) {
  if (ci.kind == IntervalKind::kNone) {
    return "none";
  }
  std::string t = std::string(ci.lowerAtEdge ? "[(edge) " : "[") + ShortNumber(ci.lower) + ", " +
                  ShortNumber(ci.upper) + (ci.upperAtEdge ? " (edge)]" : "]");
  return ci.kind == IntervalKind::kProfile ? t + " profile" : t;
}

namespace {

std::string Table(const FirmEstimate& e, const CreditValues& last, int nObs, int M, const Seed& seed) {
  std::string t;
  t += Pad("", 12) + Pad("estimate", 14) + Pad("std. error", 14) + Pad("start", 14) + "95 % interval\n";
  const auto row = [&](const char* name, double x, double se, double start, const Interval& ci) {
    t += Pad(name, 12) + Pad(ShortNumber(x), 14) + Pad(ShortNumber(se), 14) + Pad(ShortNumber(start), 14) +
         IntervalText(ci) + "\n";
  };
  row("sigma", e.estimate.sigma, e.stdError.sigma, e.start.sigma, e.interval[0]);
  row("mu", e.estimate.mu, e.stdError.mu, e.start.mu, e.interval[1]);
  row("delta", e.estimate.delta, e.stdError.delta, e.start.delta, e.interval[2]);
  t += Pad("log-likelihood", 20) + ShortNumber(e.logLik, 10) + "\n";
  const auto at = [&](const char* name) { return last[static_cast<std::size_t>(CreditMeasureIndex(name))]; };
  t += Pad("last observation", 20) + "dd " + ShortNumber(at("dd")) + ", pd " + ShortNumber(at("pd")) + ", V in [" +
       ShortNumber(at("asset_value_q05")) + ", " + ShortNumber(at("asset_value_q95")) + "] (at the estimate)\n";
  t += Pad("observations", 20) + std::to_string(nObs) + " (" + std::to_string(M) + " particles, seed " +
       std::to_string(seed.bits) + ")\n";
  t += Pad("evaluations", 20) + std::to_string(e.evaluations) + " (optimiser) + " +
       std::to_string(e.hessianEvaluations) + " (standard errors) + " + std::to_string(e.profileEvaluations) +
       " (profile intervals)\n";
  t += Pad("elapsed", 20) + ShortNumber(e.elapsedSeconds, 3) + " s\n";
  if (!e.note.empty()) {
    t += "note: " + e.note + "\n";
  }
  return t;
}

void CheckLength(const std::string& path, const FirmSeries& firm, bool panel) {
  if (firm.equity.size() < static_cast<std::size_t>(kMinEstimationObservations)) {
    throw InputError(path + ": " + (panel ? "firm '" + firm.id + "' has " : std::string()) +
                     Counted(firm.equity.size(), "observation") + "; expected at least " +
                     std::to_string(kMinEstimationObservations) + " for an estimation");
  }
}

int EstimateOneFirm(const EstimateOptions& o, const EstimateSettings& settings, const StartOverride& given,
                    const Seed& seed, double horizon) {
  const FirmFile file = ReadFirmFile(o.data, ColumnFlagValues(o.columns));
  CheckLength(o.data, file.series, false);
  Destination out(o.out);
  const FirmView view = file.series.View();

  Progress progress;
  FirmEstimate e;
  CreditValues last{};
  RunWithConsoleLog(progress, [&] {
    const FreeParams start = ResolveStart(view, settings.r, settings.dt, given);
    progress.Show("estimating: start values computed");
    e = EstimateFirm(view, settings, start, [&](int evaluation, double logLik) {
      progress.Show("estimating: evaluation " + std::to_string(evaluation) + ", log-likelihood " +
                    ShortNumber(logLik, 10));
    });
    last = LastCreditAt(view, settings.r, settings.dt, settings.particles, settings.seed, e.estimate, horizon);
  });

  const std::vector<Field> fields = ResultFields(nullptr, view.nObs, &e, &last, "");
  if (out.isFile()) {
    std::string csv;
    AppendCsvRecord(csv, Names(fields));
    AppendCsvRecord(csv, Cells(fields));
    out.Write(csv);
  }
  WriteStdout(o.json ? ToJson(fields).dump(2) + "\n" : Table(e, last, view.nObs, settings.particles, seed));
  return 0;
}

int EstimatePanelFirms(const EstimateOptions& o, const PanelSettings& settings, const Shard& shard) {
  std::vector<FirmSeries> all = ReadPanelFile(o.data, ColumnFlagValues(o.columns, o.firmColumn),
                                              ColumnName{o.firmColumn, "--firm-column NAME"});
  for (const FirmSeries& firm : all) {
    CheckLength(o.data, firm, true);
  }
  std::vector<FirmSeries> firms;
  for (const std::size_t i : ShardMembers(all.size(), shard)) {
    firms.push_back(std::move(all[i]));
  }
  Destination out(o.out);

  Progress progress;
  const std::vector<PanelFirmResult> results = EstimatePanel(firms, settings, [&](std::size_t done, std::size_t total) {
    progress.Show("estimating: " + std::to_string(done) + " of " + Counted(total, "firm") + " done");
  });
  progress.Clear();

  std::string csv;
  AppendCsvRecord(csv, Names(ResultFields(&o.firmColumn, 0, nullptr, nullptr, "")));
  Json json = Json::array();
  int failed = 0;
  for (std::size_t i = 0; i < results.size(); ++i) {
    const PanelFirmResult& r = results[i];
    if (!r.console.empty()) {
      WriteStderr("firm '" + r.id + "':\n" + r.console);
    }
    if (!r.ok) {
      ++failed;
      WriteStderr("structpf: firm '" + r.id + "' failed: " + r.error + "\n");
    }
    const std::vector<Field> fields =
        ResultFields(&r.id, static_cast<int>(firms[i].equity.size()), r.ok ? &r.estimate : nullptr, &r.lastCredit,
                     r.error);
    AppendCsvRecord(csv, Cells(fields));
    json.push_back(ToJson(fields));
  }
  if (out.isFile()) {
    out.Write(csv);
  }
  if (o.json) {
    WriteStdout(json.dump(2) + "\n");
  } else if (out.isFile()) {
    WriteStdout(Counted(results.size(), "firm") + " estimated, " + std::to_string(failed) + " failed; " +
                "results in " + o.out + "\n");
  } else {
    WriteStdout(csv);
  }
  return failed > 0 ? 1 : 0;
}

}  // namespace

CLI::App* AddEstimateCommand(CLI::App& app, EstimateOptions& o) {
  CLI::App* cmd = app.add_subcommand("estimate", "Maximum-likelihood estimates of sigma, mu and delta");
  cmd->add_option("DATA", o.data, "CSV file with columns equity, debt, maturity")->type_name("FILE")->required();
  AddColumnFlags(*cmd, o.columns);
  cmd->add_option("--r", o.r, "riskless rate, continuously compounded (given)")->type_name("NUMBER")->required();
  cmd->add_option("--dt", o.dt, "time between two observations, > 0 (given)")->type_name("NUMBER")->required();
  AddEstimationFlags(*cmd, o.particles, o.seed, true);
  cmd->add_option("--start", o.start, "start values, any of sigma=S,mu=MU,delta=D (default: computed from the data)")
      ->type_name("LIST");
  cmd->add_option("--out", o.out, "also write the results as CSV to this file, one row per firm")->type_name("FILE");
  cmd->add_option("--firm-column", o.firmColumn, "the column naming each row's firm: a panel of firms")
      ->type_name("NAME");
  AddPanelFlags(*cmd, o.threads, o.shard);
  cmd->add_option("--horizon", o.horizon,
                  "horizon of the last observation's dd and pd, > 0 (default: its maturity)")
      ->type_name("NUMBER");
  cmd->add_flag("--json", o.json, "print the results as JSON");
  cmd->footer(
      "The filter's log-likelihood given the first observation, with one seed for every\n"
      "evaluation, is maximised over (ln sigma, mu, ln delta) by NLopt's Subplex, then polished\n"
      "by Nelder-Mead restarted until a run gains less than 1e-4; 'evaluations' counts the\n"
      "filter runs of all of them. Standard errors come from a numerical Hessian at the optimum\n"
      "(observed information). 95 % intervals are Wald intervals, or profile-likelihood\n"
      "intervals for an estimate on or near the edge of the search box or without a standard\n"
      "error. At the estimate, the last observation's distance to default, default\n"
      "probability and 90 % interval of the asset value come from the same run (last_dd,\n"
      "last_pd, last_asset_value_q05, _q95). A panel writes one CSV row per firm, to standard\n"
      "output or --out.\n\n"
      "Examples:\n"
      "  structpf estimate firm.csv --r 0.03 --dt 0.004 --particles 500 --seed 7\n"
      "  structpf estimate panel.csv --firm-column id --r 0.03 --dt 0.004 --particles 500 \\\n"
      "      --seed 7 --threads 8 --shard 0/4 --out part0.csv");
  return cmd;
}

int RunEstimateCommand(const EstimateOptions& o) {
  EstimateSettings settings{FiniteFlag("--r", o.r), PositiveFlag("--dt", o.dt),
                            WholeFlag("--particles", o.particles, kMinParticles, INT_MAX, "particles"), 0};
  const Seed seed = SeedFlag("--seed", o.seed);
  settings.seed = seed.AsInt();
  const StartOverride given = o.start.empty() ? StartOverride{} : StartFlag("--start", o.start);
  const double horizon = HorizonFlag(o.horizon);
  const int threads = ThreadsFlag(o.threads);
  const Shard shard = ShardFlag(o.shard);
  if (o.firmColumn.empty()) {
    if (!o.shard.empty()) {
      throw UsageError("--shard: needs --firm-column; a file without a firm column holds one firm");
    }
    settings.threads = RunThreads(threads, 1);
    return EstimateOneFirm(o, settings, given, seed, horizon);
  }
  return EstimatePanelFirms(o, PanelSettings{settings, given, threads, horizon}, shard);
}

}  // namespace structpf::cli
