#include <algorithm>
#include <cmath>
#include <iterator>
#include <new>
#include <optional>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "commands.hpp"
#include "data/csv.hpp"
#include "data/estimates_file.hpp"
#include "data/firm_table.hpp"
#include "data/input_error.hpp"
#include "data/number_text.hpp"
#include "data/run_settings.hpp"
#include "estimation/console_log.hpp"
#include "estimation/fit_firm.hpp"
#include "estimation/likelihood.hpp"
#include "estimation/result_columns.hpp"
#include "estimation/state_intervals.hpp"
#include "estimation_flags.hpp"
#include "fields.hpp"
#include "filter/run_filter.hpp"
#include "flags.hpp"
#include "model/console.hpp"
#include "model_flags.hpp"
#include "output.hpp"
#include "setting_fields.hpp"
#include "terminal.hpp"

namespace structpf::cli {
namespace {

// Whether a setting is left out of the rows: with the rates from an input
// column named r, that column stands where the setting r would, holding
// each row's rate.
bool LeftOut(const std::string& setting, const std::string& rateColumn) {
  return setting == kSettingR && rateColumn == kSettingR;
}

// The results of each observation: FilterColumns, then with draws the ends
// of the intervals with the parameters' uncertainty (kLastIntervals' names).
std::vector<std::string> ResultColumns(bool intervals) {
  std::vector<std::string> names = FilterColumns();
  if (intervals) {
    names.insert(names.end(), std::begin(kLastIntervals), std::end(kLastIntervals));
  }
  return names;
}

// The columns the command writes after the input's own, in order: the
// results, then the settings (the parameters the firm was filtered at, and
// how the run was made).
std::vector<std::string> OutputColumns(const std::string& rateColumn, bool intervals) {
  std::vector<std::string> names = ResultColumns(intervals);
  for (std::string& name : SettingNames(kFilterRecords)) {
    if (!LeftOut(name, rateColumn)) {
      names.push_back(std::move(name));
    }
  }
  return names;
}

struct Run {
  const FilterOptions& o;
  Seed seed;
  int threads;  // inside each run, and the draws' runs side by side
  RunRecord record;  // its parameters those of the firm filtered; draws 0: no intervals

  bool intervals() const { return record.draws > 0; }

  // Every observation's intervals of the firm at its estimate in --params
  // (p its parameters), drawn as its estimation drew them.
  StateIntervals Intervals(const FirmView& firm, const ModelParams& p, const FirmEstimate& estimate) const {
    return EstimateStateIntervals(firm, EstimateSettings{p.r, p.dt, record.particles, seed.AsInt(), threads},
                                  estimate, record.draws, record.horizon);
  }
};

Json HorizonJson(double horizon) { return std::isnan(horizon) ? Json("maturity") : Json(horizon); }

std::vector<Field> FirmSettings(const Run& run, const ModelParams& p) {
  RunRecord record = run.record;
  record.model = p;
  std::vector<Field> fields;
  for (Field& field : SettingFields(kFilterRecords, record)) {
    if (!LeftOut(field.name, record.rColumn)) {
      fields.push_back(std::move(field));
    }
  }
  return fields;
}

// Observation k as a JSON object: the model's columns as the numbers the
// filter read, the other input columns as their text (`cells`, the row's
// fields), then the results, named `outputs` (ResultColumns).
Json JsonRow(const std::vector<std::string>& header, const ModelColumns& columns,
             const std::vector<std::string>& cells, const FirmSeries& series, std::size_t k,
             const std::vector<std::string>& outputs, const std::vector<double>& results) {
  Json out = Json::object();
  for (std::size_t c = 0; c < header.size(); ++c) {
    if (c == columns.equity) {
      out[header[c]] = JsonNumber(series.equity[k]);
    } else if (c == columns.debt) {
      out[header[c]] = JsonNumber(series.debt[k]);
    } else if (c == columns.maturity) {
      out[header[c]] = JsonNumber(series.maturity[k]);
    } else if (c == columns.rate) {
      out[header[c]] = JsonNumber(series.r[k]);
    } else {
      out[header[c]] = cells[c];
    }
  }
  for (std::size_t i = 0; i < results.size(); ++i) {
    out[outputs[i]] = JsonNumber(results[i]);
  }
  return out;
}

// The model's parameters of one firm: from the flags, or from its estimate
// in --params with r and dt from the flags where given, else as recorded.
// With a column of rates, r is that of each observation and the one here
// is not read.
struct ParamsSource {
  const FilterOptions& o;
  EstimatesFile estimates;
  std::string rateColumn;  // the column of each observation's rate, or empty
  mutable std::unordered_set<std::string> warned;  // the flags that differ from the recorded settings, once each

  // The format of the input: the columns of --*-column, the rates'.
  FirmFormat Format(const std::string& firmColumn) const {
    return ColumnFlagValues(o.columns, firmColumn, RateUnitFlag(o.model.rateUnit), rateColumn);
  }

  // The firm's row of --params, of an estimate to filter at.
  const std::pair<const std::string, RecordedEstimate>& Recorded(const std::string& firm, bool panel) const {
    const auto it = panel ? estimates.firms.find(firm) : estimates.firms.begin();
    if (it == estimates.firms.end()) {
      throw InputError(o.params + ": no estimate of firm '" + firm + "'; expected a row for every firm of " + o.data);
    }
    if (!it->second.ok) {
      throw InputError(o.params + ": line " + std::to_string(it->second.line) + ": the estimation of firm '" +
                       it->first + "' failed (" + it->second.note + "); expected an estimate to filter at");
    }
    return *it;
  }

  ModelParams For(const std::string& firm, bool panel) const {
    if (o.params.empty()) {
      return ModelFlagValues(o.model, !rateColumn.empty());
    }
    const auto it = &Recorded(firm, panel);
    const RecordedEstimate& e = it->second;
    const auto given = [&](const std::string& flag, const std::string& text, const std::optional<double>& recorded,
                           double ModelParams::*member) {
      if (!text.empty()) {
        const double x = member == &ModelParams::r ? RateFlag(flag, text, RateUnitFlag(o.model.rateUnit))
                                                   : NumberFlag(flag, text, ModelParamRange(member));
        if (recorded && *recorded != x && warned.insert(flag).second) {
          WriteStderr("structpf: warning: " + flag + " " + text + " where " + o.params + " was estimated with " +
                      FormatNumber(*recorded) + "; filtering at the estimates with " + text + "\n");
        }
        return x;
      }
      if (!recorded) {
        throw UsageError(flag + ": needed; " + o.params + " does not record it");
      }
      return *recorded;
    };
    const double r = rateColumn.empty() ? given("--r", o.model.r, estimates.r, &ModelParams::r) : std::nan("");
    const ModelParams p{e.sigma, r, e.mu,
                        given("--dt", o.model.dt, estimates.dt, &ModelParams::dt), e.delta};
    const std::string fault = StepFault(p);
    if (!fault.empty()) {
      throw InputError(o.params + ": line " + std::to_string(e.line) + ": firm '" + it->first + "' at sigma " +
                       FormatNumber(p.sigma) + ", mu " + FormatNumber(p.mu) + ", dt " + FormatNumber(p.dt) + ": " +
                       fault);
    }
    return p;
  }

  // The firm's estimate in --params, as its parameters' draws take it.
  FirmEstimate EstimateOf(const std::string& firm, bool panel) const {
    return RecordedFirmEstimate(Recorded(firm, panel).second);
  }
};

void CheckFlags(const FilterOptions& o) {
  CheckRateFlags(o.model.r, o.columns.rate);
  CheckStepFlags(o.columns);
  if (o.params.empty()) {
    for (const auto& [flag, text] : {std::pair<const char*, const std::string&>{"--sigma", o.model.sigma},
                                     {"--r", o.columns.rate.empty() ? o.model.r : o.columns.rate},
                                     {"--mu", o.model.mu},
                                     {"--dt", o.model.dt},
                                     {"--delta", o.model.delta}}) {
      if (text.empty()) {
        throw UsageError(std::string(flag) + ": required; expected the model's parameters as flags, or each firm's "
                                             "estimates from --params FILE");
      }
    }
    if (!o.draws.empty() && DrawsFlag(o.draws) > 0) {
      throw UsageError("--draws: needs --params FILE, whose estimates' covariance the parameters are drawn from");
    }
  } else {
    for (const auto& [flag, text] : {std::pair<const char*, const std::string&>{"--sigma", o.model.sigma},
                                     {"--mu", o.model.mu},
                                     {"--delta", o.model.delta}}) {
      if (!text.empty()) {
        throw UsageError(std::string(flag) + ": not with --params, which gives each firm's " + (flag + 2));
      }
    }
  }
  CheckFirmFlags(o.firmColumn, o.oneFirm);
  if (!o.x0.empty() && !o.firmColumn.empty()) {
    throw UsageError("--x0: for a single firm only; with --firm-column each firm starts at the inversion of its "
                     "first observation");
  }
}

// A firm's intervals of V, pd, pd_rn and dd per observation, in the order
// of kLastIntervals.
std::vector<const std::vector<double>*> IntervalSeries(const StateIntervals& s) {
  return {&s.assetValueLower, &s.assetValueUpper, &s.pdLower, &s.pdUpper,
          &s.pdRnLower,       &s.pdRnUpper,       &s.ddLower, &s.ddUpper};
}

// One firm's results: its filter's (null when it failed) and its intervals
// (null when it has none).
struct FirmResults {
  const FilteredSeries* filtered = nullptr;
  const StateIntervals* bands = nullptr;
};

// Observation k's `width` results (ResultColumns): loglik,
// mean_asset_value, the credit measures, then the ends of the intervals
// where the columns have them; nan for what the firm has not.
std::vector<double> Results(const FirmResults& r, std::size_t width, std::size_t k) {
  std::vector<double> values;
  if (r.filtered == nullptr) {
    values.assign(FilterColumns().size(), std::nan(""));
  } else {
    values = {r.filtered->logLik[k], r.filtered->meanV[k]};
    for (const std::vector<double>& series : r.filtered->credit) {
      values.push_back(series[k]);
    }
  }
  if (r.bands != nullptr && width > values.size()) {
    for (const std::vector<double>* series : IntervalSeries(*r.bands)) {
      values.push_back((*series)[k]);
    }
  }
  values.resize(width, std::nan(""));
  return values;
}

// A firm's settings as the end of each of its CSV rows: a comma before each.
std::string SettingsText(const std::vector<Field>& settings) {
  std::string text;
  for (const std::string& cell : Cells(settings)) {
    text += ',';
    text += CsvField(cell);
  }
  return text;
}

// The CSV rows on their way to the output (none with --json and no --out):
// each row is the input record's cells as they were read, its results and
// its firm's settings. Rows are handed over at Flush, after each firm, and
// whenever a firm's rows grow past a chunk, so that the output never waits
// in memory: a file gets them in its temporary, a stream as they come.
class RowWriter {
 public:
  RowWriter(Destination& out, bool wanted) : out_(out), wanted_(wanted) {}

  // The input's columns, then OutputColumns.
  void Header(const std::vector<std::string>& inputNames, const std::string& rateColumn, bool intervals) {
    if (wanted_) {
      std::vector<std::string> names = inputNames;
      for (std::string& name : OutputColumns(rateColumn, intervals)) {
        names.push_back(std::move(name));
      }
      AppendCsvRecord(buffer_, names);
    }
  }

  void Row(std::string_view cells, const std::vector<double>& results, const std::string& settings) {
    if (!wanted_) {
      return;
    }
    buffer_ += cells;
    for (const double x : results) {
      buffer_ += ',';
      buffer_ += FormatNumber(x);
    }
    buffer_ += settings;
    buffer_ += '\n';
    if (buffer_.size() >= kChunkBytes) {
      Flush();
    }
  }

  void Flush() {
    if (!buffer_.empty()) {
      out_.Append(buffer_);
      buffer_.clear();
    }
  }

 private:
  static constexpr std::size_t kChunkBytes = std::size_t{1} << 20;
  Destination& out_;
  const bool wanted_;
  std::string buffer_;
};

// Ends the output: the file put in place, then the JSON or the summary
// (beside the rows, on standard error, when they take standard output).
void Finish(const FilterOptions& o, Destination& out, const Json& doc, const std::string& summary) {
  out.Commit();
  if (o.json) {
    WriteStdout(doc.dump(2) + "\n");
  } else if (out.isFile()) {
    WriteStdout(summary);
  } else {
    WriteStderr(summary);
  }
}

int FilterOneFirm(Run run, const ParamsSource& params) {
  const FilterOptions& o = run.o;
  FirmFile file = ReadFirmFile(o.data, OneFirmFormat(params.Format(""), o.oneFirm),
                               OutputColumns(run.record.rColumn, run.intervals()));
  run.record.inputSha256 = file.table.sha256;
  const ModelParams p = params.For("", false);
  std::vector<FirmSeries> one{std::move(file.series)};
  const StepChoice steps = SetStepsOfFlags(o.columns, one, file.columns.date != kNoColumn, p.dt, o.data, false);
  file.series = std::move(one.front());
  run.record.RecordSteps(steps.rule, steps.calendar ? &*steps.calendar : nullptr);
  WarnOfUnits(o.data, file.series, false, p.dt);
  std::vector<double> x0;
  if (!o.x0.empty()) {
    x0 = ReadParticleFile(o.x0);
    if (x0.size() != static_cast<std::size_t>(run.record.particles)) {
      throw InputError(o.x0 + ": " + Counted(x0.size(), "value") + " for --particles " +
                       std::to_string(run.record.particles) + "; expected one value per particle");
    }
  }
  Destination out(o.out, {o.data, o.params, o.x0});

  const FilteredSeries result = FilterFirm(file.series.View(), p, run.record.particles, run.seed.AsInt(), x0,
                                           FilterExtras{true, run.record.horizon, run.threads});
  std::optional<StateIntervals> bands;
  if (run.intervals()) {
    bands = run.Intervals(file.series.View(), p, params.EstimateOf("", false));
  }

  const std::vector<Field> settings = FirmSettings(run, p);
  const std::string settingsText = SettingsText(settings);
  RowWriter writer(out, !o.json || out.isFile());
  writer.Header(file.table.header, run.record.rColumn, run.intervals());
  const std::vector<std::string> outputs = ResultColumns(run.intervals());
  // The rows in the file's order, each with its observation's results.
  std::vector<std::size_t> obsOfRow(file.rows.size());
  for (std::size_t k = 0; k < file.rows.size(); ++k) {
    obsOfRow[file.rows[k]] = k;
  }
  Json rows = Json::array();
  for (std::size_t i = 0; i < obsOfRow.size(); ++i) {
    const std::size_t k = obsOfRow[i];
    const std::vector<double> values =
        Results(FirmResults{&result, bands ? &*bands : nullptr}, outputs.size(), k);
    writer.Row(file.cells.Text(i), values, settingsText);
    if (o.json) {
      rows.push_back(
          JsonRow(file.table.header, file.columns, file.cells.Fields(i), file.series, k, outputs, values));
    }
  }
  writer.Flush();
  const Json doc = {{"log_likelihood", JsonNumber(result.sumLogLik)},
                    {"observations", result.logLik.size()},
                    {"particles", run.record.particles},
                    {"seed", run.seed.bits},
                    {"horizon", HorizonJson(run.record.horizon)},
                    {"settings", ToJson(settings)},
                    {"rows", std::move(rows)}};
  Finish(o, out, doc, "log-likelihood " + FormatNumber(result.sumLogLik) + "\n");
  if (result.stoppedAt >= 0) {
    const auto k = static_cast<std::size_t>(result.stoppedAt);
    WriteStderr("structpf: " +
                FilterStoppedMessage(file.series.View(), result.stoppedAt,
                                     "line " + std::to_string(file.series.lines[k]) + " of " + o.data) +
                "\n");
    return 1;
  }
  return 0;
}

// Whether every firm's rows are one block of the file, the blocks then coming
// in the firms' order: always without dates (the reader refuses a firm whose
// rows are not together), and with dates unless the file interleaves the
// firms (sorted by date, then firm).
bool FirmsInBlocks(const PanelFile& file) {
  for (const std::vector<std::size_t>& rows : file.rows) {
    const auto [first, last] = std::minmax_element(rows.begin(), rows.end());
    if (*last - *first + 1 != rows.size()) {
      return false;
    }
  }
  return true;
}

// Firm f's rows, in the input's order, to `writer` and, with --json, to
// `json`: its results, named `outputs` (ResultColumns), and settings. Its
// rows are one block of the file (FirmsInBlocks): a panel's output is
// written firm by firm, holding one firm's results at a time.
void WriteFirmRows(const PanelFile& file, std::size_t f, const FirmResults& result,
                   const std::vector<std::string>& outputs, const std::string& settings, RowWriter& writer,
                   Json* json) {
  const std::vector<std::size_t>& rows = file.rows[f];
  // Observation k stands at row rows[k]; within the block, in file order.
  const std::size_t first = *std::min_element(rows.begin(), rows.end());
  std::vector<std::size_t> obsAt(rows.size());
  for (std::size_t k = 0; k < rows.size(); ++k) {
    obsAt[rows[k] - first] = k;
  }
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const std::size_t k = obsAt[i];
    const std::vector<double> values = Results(result, outputs.size(), k);
    writer.Row(file.cells.Text(first + i), values, settings);
    if (json != nullptr) {
      json->push_back(JsonRow(file.table.header, file.columns, file.cells.Fields(first + i), file.firms[f], k,
                              outputs, values));
    }
  }
  writer.Flush();
}

// The rows of a panel whose firms are interleaved, once every firm is done:
// in the input's order, each with its firm's results and settings.
void WriteInterleavedRows(const PanelFile& file, const std::vector<FirmResults>& results,
                          const std::vector<std::string>& outputs, const std::vector<std::string>& settings,
                          RowWriter& writer, Json* json) {
  std::vector<std::size_t> firmOfRow(file.cells.size());
  std::vector<std::size_t> obsOfRow(file.cells.size());
  for (std::size_t f = 0; f < file.rows.size(); ++f) {
    for (std::size_t k = 0; k < file.rows[f].size(); ++k) {
      firmOfRow[file.rows[f][k]] = f;
      obsOfRow[file.rows[f][k]] = k;
    }
  }
  for (std::size_t i = 0; i < file.cells.size(); ++i) {
    const std::size_t f = firmOfRow[i];
    const std::vector<double> values = Results(results[f], outputs.size(), obsOfRow[i]);
    writer.Row(file.cells.Text(i), values, settings[f]);
    if (json != nullptr) {
      json->push_back(JsonRow(file.table.header, file.columns, file.cells.Fields(i), file.firms[f], obsOfRow[i],
                              outputs, values));
    }
  }
  writer.Flush();
}

int FilterPanel(Run run, const ParamsSource& params) {
  const FilterOptions& o = run.o;
  PanelFile file = ReadPanelTable(o.data, params.Format(o.firmColumn), ColumnName{o.firmColumn, "--firm-column NAME"},
                                  OutputColumns(run.record.rColumn, run.intervals()));
  run.record.inputSha256 = file.table.sha256;
  // Every firm's parameters before any work: a firm missing from --params is
  // refused at once. Their dt is one, the flag's or the one recorded.
  std::vector<ModelParams> p;
  for (const FirmSeries& firm : file.firms) {
    p.push_back(params.For(firm.id, true));
  }
  const StepChoice steps =
      SetStepsOfFlags(o.columns, file.firms, file.columns.date != kNoColumn, p.empty() ? 0.0 : p.front().dt, o.data, true);
  run.record.RecordSteps(steps.rule, steps.calendar ? &*steps.calendar : nullptr);
  for (std::size_t f = 0; f < file.firms.size(); ++f) {
    WarnOfUnits(o.data, file.firms[f], true, p[f].dt);
  }
  Destination out(o.out, {o.data, o.params, o.x0});

  // Each firm on its own series, its particles at the inversion of its own
  // first observation; its rows written once it is done, or, where the firms
  // are interleaved, every firm's results held until the last is done.
  const bool inBlocks = FirmsInBlocks(file);
  std::vector<FilteredSeries> held(inBlocks ? 0 : file.firms.size());
  std::vector<StateIntervals> heldBands(held.size());
  std::vector<FirmResults> heldResults(held.size());
  std::vector<std::string> heldSettings(held.size());
  RowWriter writer(out, !o.json || out.isFile());
  writer.Header(file.table.header, run.record.rColumn, run.intervals());
  const std::vector<std::string> outputs = ResultColumns(run.intervals());
  Json jsonRows = Json::array();
  Json firms = Json::array();
  double total = 0.0;
  int failed = 0;
  Progress progress;
  for (std::size_t f = 0; f < file.firms.size(); ++f) {
    const FirmSeries& firm = file.firms[f];
    progress.Show("filtering: firm " + std::to_string(f + 1) + " of " + std::to_string(file.firms.size()));
    ConsoleLog log;
    std::string error;
    FilteredSeries result;
    StateIntervals bands;
    bool returned = false;  // the filter ran to the end or stopped early; a stop is named in error
    bool banded = false;    // the intervals were drawn
    {
      const ScopedConsole installed(log);
      try {
        result = FilterFirm(firm.View(), p[f], run.record.particles, run.seed.AsInt(), {},
                            FilterExtras{true, run.record.horizon, run.threads});
        returned = true;
        if (result.stoppedAt >= 0) {
          const auto k = static_cast<std::size_t>(result.stoppedAt);
          error = FilterStoppedMessage(firm.View(), result.stoppedAt,
                                       "line " + std::to_string(firm.lines[k]) + " of " + o.data);
        }
        if (run.intervals()) {
          bands = run.Intervals(firm.View(), p[f], params.EstimateOf(firm.id, true));
          banded = true;
        }
      } catch (const std::bad_alloc&) {
        error = (returned ? "the intervals of V and pd: " : "") + std::string("out of memory");
      } catch (const std::exception& e) {
        error = (returned ? "the intervals of V and pd: " : "") + std::string(e.what());
      }
    }
    const double sum = returned ? result.sumLogLik : std::nan("");
    progress.Clear();
    ReportPart("firm '" + firm.id + "'", log.Text(), !error.empty(), error);
    if (!error.empty()) {
      ++failed;
    } else {
      total += sum;
    }
    Json entry = {{"firm", firm.id}, {"log_likelihood", JsonNumber(sum)},
                  {"status", error.empty() ? kStatusOk : kStatusFailed}, {"note", error}};
    const std::vector<Field> settings = FirmSettings(run, p[f]);
    if (o.json) {
      entry["settings"] = ToJson(settings);
    }
    firms.push_back(std::move(entry));
    if (inBlocks) {
      WriteFirmRows(file, f, FirmResults{returned ? &result : nullptr, banded ? &bands : nullptr}, outputs,
                    SettingsText(settings), writer, o.json ? &jsonRows : nullptr);
    } else {
      held[f] = std::move(result);
      heldBands[f] = std::move(bands);
      heldResults[f] = FirmResults{returned ? &held[f] : nullptr, banded ? &heldBands[f] : nullptr};
      heldSettings[f] = SettingsText(settings);
    }
  }
  if (!inBlocks) {
    WriteInterleavedRows(file, heldResults, outputs, heldSettings, writer, o.json ? &jsonRows : nullptr);
  }

  const Json doc = {{"firms", std::move(firms)},
                    {"particles", run.record.particles},
                    {"seed", run.seed.bits},
                    {"horizon", HorizonJson(run.record.horizon)},
                    {"rows", std::move(jsonRows)}};
  Finish(o, out, doc,
         Tally(file.firms.size(), "firm", "filtered", static_cast<std::size_t>(failed)) + "; log-likelihood " +
             (failed > 0 ? "summed over the " + std::to_string(file.firms.size() - static_cast<std::size_t>(failed)) +
                               " filtered "
                         : "") +
             FormatNumber(total) + "\n");
  return failed > 0 ? 1 : 0;
}

}  // namespace

CLI::App* AddFilterCommand(CLI::App& app, FilterOptions& o) {
  CLI::App* cmd = app.add_subcommand("filter", "Run the particle filter over one firm's series, or each firm's");
  cmd->add_option("DATA", o.data, "CSV file with columns equity, debt, maturity (others carried through)")
      ->type_name("FILE")
      ->required();
  AddColumnFlags(*cmd, o.columns);
  AddModelFlags(*cmd, o.model, false);
  cmd->add_option("--particles", o.particles, "number of particles M, >= 3")->type_name("INT")->required();
  cmd->add_option("--seed", o.seed, "seed of the random-number generator (its low 32 bits)")
      ->type_name("INT")
      ->required();
  cmd->add_option("--x0", o.x0,
                  "initial particles, one log asset value per line, M lines, for a single firm "
                  "(default: every particle inverts the first observation)")
      ->type_name("FILE");
  cmd->add_option("--horizon", o.horizon,
                  "horizon of dd, pd and pd_rn, > 0, in the unit of time of --dt (default: each row's maturity)")
      ->type_name("NUMBER");
  AddFirmFlags(*cmd, o.firmColumn, o.oneFirm, "the column naming each row's firm: each firm filtered on its own");
  cmd->add_option("--params", o.params,
                  "each firm's sigma, mu and delta from this file of structpf estimate --out, in place of "
                  "--sigma, --mu and --delta (r and dt as it records them, unless given)")
      ->type_name("FILE");
  cmd->add_option("--draws", o.draws,
                  "with --params, the parameter draws of each observation's 95 % intervals of V, pd, pd_rn and "
                  "dd, 0 to " + std::to_string(kMaxDraws) +
                      " (default: the draws the file records, else " + std::to_string(kDefaultDraws) +
                      "; none for a file without the estimates' covariance); 0: no intervals")
      ->type_name("N");
  cmd->add_option("--out", o.out, "write the rows to this CSV file (default: standard output)")->type_name("FILE");
  cmd->add_option("--threads", o.threads,
                  "threads that share each observation's work, and the draws' runs side by side, 1 to " +
                      std::to_string(kMaxThreads) + " (default: 1); the rows are the same for any number. " +
                      ThreadsOfARun())
      ->type_name("INT");
  cmd->add_flag("--json", o.json, "print the summed log-likelihood and the rows as JSON");
  cmd->footer(
      "--sigma, --r (or --r-column), --mu, --dt and --delta are required without --params.\n"
      "--r-column NAME takes each row's riskless rate from that column; rates are decimals\n"
      "(0.03), or percents with --rate-unit percent, and one beyond 1 in absolute value is\n"
      "refused as a percent.\n\n"
      "One row per observation: the input's columns, then loglik (the observation's\n"
      "log-likelihood contribution), mean_asset_value (the filtered mean asset value) and the\n"
      "credit measures of the filtered cloud: ess (effective sample size of the weights),\n"
      "asset_value_q05, asset_value_q50, asset_value_q95 (quantiles of the asset value; from\n"
      "q05 to q95 the filter's 90 % band at the parameters given, which leaves out their own\n"
      "uncertainty), dd (distance to default at the horizon H, averaged over the cloud), pd\n"
      "(default probability within H under mu, averaged over the cloud) and pd_rn (the same\n"
      "under r). After an early stop mean_asset_value is -9999 and the credit measures are\n"
      "nan, the rows are written, the observation is named and the exit code is 1.\n"
      "With --params and its estimates' covariance (as structpf estimate --out writes it),\n"
      "then the 95 % intervals that carry the parameters' uncertainty as well as the\n"
      "filter's: asset_value_lower, asset_value_upper, pd_lower, pd_upper, pd_rn_lower,\n"
      "pd_rn_upper, dd_lower, dd_upper, from the filter run at --draws parameter vectors drawn\n"
      "from each estimate's sampling distribution, seeded as estimate seeds them: with the\n"
      "particles, seed and horizon of the estimation, the last row's are its last_*\n"
      "intervals. A file without the covariance (written by an older structpf) is filtered\n"
      "at its estimates without them. Then the settings: sigma, mu, delta, r (empty with\n"
      "--r-column), r_column, dt, particles, seed, horizon, draws, steps, calendar,\n"
      "calendar_sha256, params, input, input_sha256, structpf_version.\n\n"
      "With --firm-column each firm is filtered on its own\n"
      "series, its particles starting at the inversion of its own first observation, the\n"
      "rows in the input's order; a firm whose filter fails has nan in its rows (from an\n"
      "early stop on: -9999 and nan), it is named with the reason, and the exit code is 1.\n\n"
      "Dates (a column date, or --date-column NAME; YYYY-MM-DD or YYYYMMDD) must increase\n"
      "within each firm: a firm out of order or a date given twice is refused, and --sort\n"
      "sorts each firm by date instead (the rows stay in the input's order). With dates a\n"
      "firm's rows may stand apart (a file sorted by date, then firm); without a column of\n"
      "dates the rows' order is the order in time, and a firm's rows must stand together.\n"
      "With dates, --steps counts the steps of --dt between two rows of a firm: trading (the\n"
      "default) the trading days between them, on the union of every firm's dates in the file\n"
      "or on the days of --calendar FILE (a column date); weekdays the days Monday to Friday;\n"
      "rows one each (the default without dates). A file of one firm is its own calendar:\n"
      "pass the market's with --calendar.\n\n"
      "Examples:\n"
      "  structpf filter firm.csv --sigma 0.25 --r 0.03 --mu 0.08 --dt 0.004 --delta 0.01 \\\n"
      "      --particles 1000 --seed 7 --out filtered.csv\n"
      "  structpf estimate panel.csv --firm-column id --r 0.03 --dt 0.004 --particles 500 \\\n"
      "      --seed 7 --out estimates.csv\n"
      "  structpf filter panel.csv --firm-column id --params estimates.csv --particles 1000 \\\n"
      "      --seed 7 --out filtered.csv");
  return cmd;
}

int RunFilterCommand(const FilterOptions& o) {
  CheckFlags(o);
  const int M = ParticlesFlag(o.particles);
  const Seed seed = SeedFlag("--seed", o.seed);
  ParamsSource params{o, {}, o.columns.rate, {}};
  if (!o.params.empty()) {
    params.estimates = ReadEstimatesFile(
        o.params, RecordedRanges{ModelParamRange(&ModelParams::sigma), ModelParamRange(&ModelParams::mu),
                                 ModelParamRange(&ModelParams::delta), ModelParamRange(&ModelParams::r),
                                 ModelParamRange(&ModelParams::dt), kMaxDraws});
    if (o.firmColumn.empty() && params.estimates.firms.size() != 1) {
      throw UsageError("--params: " + o.params + " holds " + Counted(params.estimates.firms.size(), "firm") +
                       "; expected one for a single firm, or --firm-column NAME for a panel");
    }
    if (o.model.r.empty() && o.columns.rate.empty() && params.estimates.rColumn) {
      params.rateColumn = *params.estimates.rColumn;
    }
  }
  int draws = 0;
  if (!o.params.empty()) {
    const EstimatesFile& file = params.estimates;
    draws = o.draws.empty() ? (file.covariance ? file.draws.value_or(kDefaultDraws) : 0) : DrawsFlag(o.draws);
    if (draws > 0 && !file.covariance) {
      throw InputError(o.params + ": no covariance of the estimates (columns " + kCovarianceColumns[0] +
                       ", ...), which --draws " + o.draws +
                       " draws the parameters from; re-run structpf estimate to record it, or pass --draws 0");
    }
  }
  const int threads = ThreadsFlag(o.threads, 1);
  RunRecord record;
  record.draws = draws;
  record.particles = M;
  record.seed = seed.bits;
  record.horizon = HorizonFlag(o.horizon);
  record.params = o.params;
  record.input = o.data;
  record.rColumn = params.rateColumn;
  const Run run{o, seed, threads, record};
  return o.firmColumn.empty() ? FilterOneFirm(run, params) : FilterPanel(run, params);
}

}  // namespace structpf::cli
