#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <stdexcept>
#include <thread>
#include <variant>
#include <vector>

#include "commands.hpp"
#include "data/csv.hpp"
#include "data/dates.hpp"
#include "data/firm_table.hpp"
#include "data/input_error.hpp"
#include "data/number_text.hpp"
#include "data/journal.hpp"
#include "data/run_settings.hpp"
#include "data/shard.hpp"
#include "estimation/estimate.hpp"
#include "estimation/fit_firm.hpp"
#include "estimation/panel.hpp"
#include "estimation/result_columns.hpp"
#include "filter/run_filter.hpp"
#include "estimation_flags.hpp"
#include "fields.hpp"
#include "flags.hpp"
#include "output.hpp"
#include "result_fields.hpp"
#include "setting_fields.hpp"
#include "terminal.hpp"

namespace structpf::cli {

// The library's row, with each cell's JSON and exact CSV text.
std::vector<Field> ResultFields(const std::string* firm, int nObs, const FirmEstimate* e, const CreditValues* last,
                                const LastIntervalValues* intervals, const std::string& error) {
  std::vector<Field> fields;
  for (ResultCell& cell : EstimateRow(firm, nObs, e, last, intervals, error)) {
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

std::string IntervalText(const Interval& ci) {
  if (ci.kind == IntervalKind::kNone) {
    return "none";
  }
  std::string t = std::string(ci.lowerAtEdge ? "[(edge) " : "[") + ShortNumber(ci.lower) + ", " +
                  ShortNumber(ci.upper) + (ci.upperAtEdge ? " (edge)]" : "]");
  return ci.kind == IntervalKind::kProfile ? t + " profile" : t;
}

namespace {

std::string Table(const FirmEstimate& e, const CreditValues& last, const LastIntervalValues& intervals, int nObs,
                  int M, std::uint32_t seed) {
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
  // The band is the filtered cloud's at the estimated parameters: it says
  // nothing of their own uncertainty, so it must not read as an interval
  // that holds V.
  t += Pad("last observation", 20) + "dd " + ShortNumber(at("dd")) + ", pd " + ShortNumber(at("pd")) +
       ", filter's 90 % band of V [" + ShortNumber(at("asset_value_q05")) + ", " +
       ShortNumber(at("asset_value_q95")) + "] (all at the estimate, its own uncertainty left out)\n";
  const auto interval = [&](std::size_t m) {
    return "[" + ShortNumber(intervals[m]) + ", " + ShortNumber(intervals[m + 1]) + "]";
  };
  t += Pad("", 20) + "95 % intervals with the parameters' uncertainty: V " + interval(0) + ", pd " + interval(2) +
       " (" + std::to_string(kDefaultDraws) + " parameter draws)\n";
  t += Pad("observations", 20) + std::to_string(nObs) + " (" + std::to_string(M) + " particles, seed " +
       std::to_string(seed) + ")\n";
  t += Pad("evaluations", 20) + std::to_string(e.evaluations) + " (optimiser) + " +
       std::to_string(e.hessianEvaluations) + " (standard errors) + " + std::to_string(e.profileEvaluations) +
       " (intervals' check and profiles) + " +
       std::to_string(kDefaultDraws) + " (parameter draws)\n";
  t += Pad("elapsed", 20) + ShortNumber(e.elapsedSeconds, 3) + " s\n";
  if (!e.note.empty()) {
    t += "note: " + e.note + "\n";
  }
  return t;
}

void CheckLength(const std::string& path, const FirmSeries& firm, int minObservations) {
  const int n = static_cast<int>(firm.equity.size());
  if (n < minObservations) {
    throw InputError(path + ": " + TooFewObservations(n, minObservations) + "; --min-observations N lowers it, " +
                     "down to " + std::to_string(kMinEstimationObservations));
  }
}

// The estimation's settings, and what every row of the results records.
struct Run {
  const EstimateOptions& o;
  EstimateSettings settings;
  RunRecord record;
  int minObservations;
};

void Append(std::vector<Field>& fields, const std::vector<Field>& more) {
  fields.insert(fields.end(), more.begin(), more.end());
}

// The dates of a part's first and last observation, first..last of `firm`;
// empty text without a part (a header) or for a part of no observations.
std::vector<Field> DateFields(const FirmSeries* firm, int first, int last) {
  const auto date = [&](int k) {
    return firm != nullptr && first <= last ? FormatDate(firm->dates[static_cast<std::size_t>(k)]) : std::string();
  };
  return {Text(kFirstDateColumn, date(first)), Text(kLastDateColumn, date(last))};
}

// The name of the column the dates were read from, or empty for none.
std::string DateColumnRead(const CsvTable& table, const ModelColumns& columns) {
  return columns.date != kNoColumn ? table.header[columns.date] : std::string();
}

int EstimateOneFirm(Run run, const StartOverride& given) {
  const EstimateOptions& o = run.o;
  const EstimateSettings& settings = run.settings;
  // The output first: one that is refused (another run writing it) is
  // refused before the input is read.
  Destination out(o.out, {o.data});
  FirmFile file =
      ReadFirmFile(o.data, OneFirmFormat(ColumnFlagValues(o.columns, "", RateUnitFlag(o.rateUnit)), o.oneFirm));
  CheckLength(o.data, file.series, run.minObservations);
  std::vector<FirmSeries> one{std::move(file.series)};
  const StepChoice steps =
      SetStepsOfFlags(o.columns, one, file.columns.date != kNoColumn, settings.dt, o.data, false);
  file.series = std::move(one.front());
  run.record.RecordSteps(steps.rule, steps.calendar ? &*steps.calendar : nullptr);
  WarnOfUnits(o.data, file.series, false, settings.dt);
  run.record.inputSha256 = file.table.sha256;
  run.record.dateColumn = DateColumnRead(file.table, file.columns);
  const FirmView view = file.series.View();

  Progress progress;
  FirmEstimate e;
  CreditValues last{};
  LastIntervalValues intervals{};
  RunWithConsoleLog(progress, [&] {
    FitOptions options;
    options.horizon = run.record.horizon;
    options.onStart = [&](const FreeParams&) { progress.Show("estimating: start values computed"); };
    options.onEvaluation = [&](int evaluation, double logLik) {
      progress.Show("estimating: evaluation " + std::to_string(evaluation) + ", log-likelihood " +
                    ShortNumber(logLik, 10));
    };
    options.place = [&](int k) { return ObservationPlace(file.series, k, 0, o.data); };
    FirmFit fit = FitFirm(view, settings, given, options);
    e = std::move(fit.estimate);
    last = *fit.lastCredit;
    intervals = fit.lastIntervals;
  });

  std::vector<Field> fields;
  if (!file.series.dates.empty()) {
    fields = DateFields(&file.series, 0, view.nObs - 1);
  }
  Append(fields, ResultFields(nullptr, view.nObs, &e, &last, &intervals, ""));
  const std::vector<Field> settingFields = SettingFields(kEstimateRecords, run.record);
  Append(fields, settingFields);
  if (out.isFile()) {
    std::string csv;
    AppendCsvRecord(csv, Names(fields));
    AppendCsvRecord(csv, Cells(fields));
    out.Write(csv);
  }
  WriteStdout(o.json ? ToJson(fields).dump(2) + "\n"
                     : Table(e, last, intervals, view.nObs, settings.particles, run.record.seed) + SettingsLine(settingFields));
  return 0;
}

// The input's columns other than the model's, the dates and the firm's,
// carried to a window's row from its first and last observation.
std::vector<std::size_t> CarriedColumns(const PanelFile& file) {
  std::vector<std::size_t> carried;
  for (std::size_t c = 0; c < file.table.header.size(); ++c) {
    if (!file.columns.Reads(c) && c != file.columns.date && c != file.firmColumn) {
      carried.push_back(c);
    }
  }
  return carried;
}

// A carried column whose row name (first_NAME, last_NAME) is one the rows
// have already (a column date beside the dates of another, first_date; a
// column obs, first_obs) is refused: the output would hold two columns of
// one name.
void RefuseCarriedClash(const PanelFile& file, const std::vector<std::size_t>& carried,
                        const std::vector<std::string>& header) {
  for (const std::size_t c : carried) {
    for (const char* end : {"first_", "last_"}) {
      const std::string name = end + file.table.header[c];
      if (std::count(header.begin(), header.end(), name) > 1) {
        throw InputError(CellPlace(file.table.path, 1, c + 1, file.table.header[c]) +
                         ": a window's row carries it as " + name + ", a column the rows have already; expected "
                         "another name for this column");
      }
    }
  }
}

// A window's position, its first and last dates and its first and last rows'
// carried columns.
std::vector<Field> WindowFields(const PanelFile& file, const std::vector<std::size_t>& carried,
                                const PanelFirmResult* r, const std::vector<FirmSeries>& firms) {
  std::vector<Field> fields{Int(kResultFirstObs, r != nullptr ? r->first + 1 : 0),
                            Int(kResultLastObs, r != nullptr ? r->last + 1 : 0)};
  if (file.columns.date != kNoColumn) {
    Append(fields, DateFields(r != nullptr ? &firms[r->firm] : nullptr, r != nullptr ? r->first : 0,
                              r != nullptr ? r->last : -1));
  }
  for (const char* end : {"first_", "last_"}) {
    for (const std::size_t c : carried) {
      std::string text;
      if (r != nullptr && r->observations() > 0) {
        const int k = end[0] == 'f' ? r->first : r->last;
        text = file.cells.Field(file.rows[r->firm][static_cast<std::size_t>(k)], c);
      }
      fields.push_back(Text(end + file.table.header[c], text));
    }
  }
  return fields;
}

// The journal of the run: at --journal, or beside an --out that is a file.
std::unique_ptr<Journal> OpenJournal(const Run& run, const Destination& out, const std::vector<Field>& settingFields) {
  const EstimateOptions& o = run.o;
  RunIdentity identity;
  for (const Field& f : settingFields) {
    identity.emplace_back(f.name, f.text);
  }
  identity.emplace_back("equity_column", o.columns.equity);
  identity.emplace_back("debt_column", o.columns.debt);
  identity.emplace_back("maturity_column", o.columns.maturity);
  identity.emplace_back("delimiter", o.columns.delimiter);
  identity.emplace_back("rate_unit", o.rateUnit);
  return out.OpenJournal(o.journal, identity, o.restart);
}

int EstimatePanelFirms(Run run, const PanelSettings& settings) {
  const EstimateOptions& o = run.o;
  const bool panel = !o.firmColumn.empty();
  const bool windowed = settings.windows.length > 0;
  Destination out(o.out, {o.data});
  PanelFile file;
  if (panel) {
    // Only windows carry the input's other columns; without them the text of
    // the cells is not kept.
    file = ReadPanelTable(o.data, ColumnFlagValues(o.columns, o.firmColumn, RateUnitFlag(o.rateUnit)),
                          ColumnName{o.firmColumn, "--firm-column NAME"}, {}, windowed);
  } else {
    FirmFile one =
        ReadFirmFile(o.data, OneFirmFormat(ColumnFlagValues(o.columns, "", RateUnitFlag(o.rateUnit)), o.oneFirm));
    file.columns = one.columns;
    file.firmColumn = one.table.header.size();
    file.rows.push_back(std::move(one.rows));
    file.table = std::move(one.table);
    file.cells = std::move(one.cells);
    file.firms.push_back(std::move(one.series));
  }
  run.record.inputSha256 = file.table.sha256;
  run.record.dateColumn = DateColumnRead(file.table, file.columns);
  const StepChoice steps =
      SetStepsOfFlags(o.columns, file.firms, file.columns.date != kNoColumn, run.settings.dt, o.data, panel);
  run.record.RecordSteps(steps.rule, steps.calendar ? &*steps.calendar : nullptr);
  const bool monthly = windowed && settings.windows.unit == WindowUnit::kMonths;
  if (monthly && file.columns.date == kNoColumn) {
    throw InputError(o.data + ": no column of dates, which windows of calendar months (--window " + o.window +
                     ") need; expected a column 'date', or another named by --date-column NAME");
  }
  // Firms outside the shard are not judged at all.
  std::vector<FirmSeries> firms;
  std::vector<std::vector<std::size_t>> rows;
  for (const std::size_t i : ShardMembers(file.firms.size(), run.record.shard)) {
    firms.push_back(std::move(file.firms[i]));
    rows.push_back(std::move(file.rows[i]));
  }
  file.firms.clear();
  file.rows = std::move(rows);
  for (const FirmSeries& firm : firms) {
    WarnOfUnits(o.data, firm, panel, run.settings.dt);
  }
  const std::vector<Field> settingFields = SettingFields(kEstimateRecords, run.record);
  const std::vector<std::size_t> carried = windowed ? CarriedColumns(file) : std::vector<std::size_t>{};
  const auto rowFields = [&](const PanelFirmResult* r) {
    std::vector<Field> fields;
    if (panel) {
      fields.push_back(Text(kResultFirm, r != nullptr ? r->id : ""));
    }
    if (windowed) {
      Append(fields, WindowFields(file, carried, r, firms));
    } else if (file.columns.date != kNoColumn) {
      Append(fields, DateFields(r != nullptr ? &firms[r->firm] : nullptr, r != nullptr ? r->first : 0,
                                r != nullptr ? r->last : -1));
    }
    Append(fields, ResultFields(nullptr, r != nullptr ? r->observations() : 0,
                                r != nullptr && r->ok ? &r->estimate : nullptr, r != nullptr ? &r->lastCredit : nullptr,
                                r != nullptr ? &r->lastIntervals : nullptr, r != nullptr ? r->error : ""));
    Append(fields, settingFields);
    return fields;
  };
  const std::vector<std::string> header = Names(rowFields(nullptr));
  RefuseCarriedClash(file, carried, header);
  const std::unique_ptr<Journal> journal = OpenJournal(run, out, settingFields);

  std::size_t parts = 0;
  std::size_t skipped = 0;
  for (const FirmSeries& firm : firms) {
    const WindowLayout layout = LayOutWindows(firm, settings.windows, settings.minObservations);
    parts += layout.parts.size();
    skipped += layout.skipped;
  }
  const PanelRecord record = RecordIn(journal.get(), parts, windowed ? "window" : "firm");
  Progress progress;
  const std::string unit = windowed ? "window" : "firm";
  const std::vector<PanelFirmResult> results = EstimatePanel(
      firms, settings,
      [&](std::size_t done, std::size_t total) {
        progress.Show("estimating: " + std::to_string(done) + " of " + Counted(total, unit) + " done");
      },
      record, o.data);
  progress.Clear();

  std::string csv;
  AppendCsvRecord(csv, header);
  Json json = Json::array();
  int failed = 0;
  for (const PanelFirmResult& r : results) {
    const std::string span = "observations " + std::to_string(r.first + 1) + " to " + std::to_string(r.last + 1);
    const std::string part =
        !windowed ? "firm '" + r.id + "'"
        : monthly ? "firm '" + r.id + "', window ending " +
                        FormatDate(firms[r.firm].dates[static_cast<std::size_t>(r.last)]) + " (" + span + ")"
                  : "firm '" + r.id + "', window at " + span;
    ReportPart(part, r.console, !r.ok, r.error);
    if (!r.ok) {
      ++failed;
    }
    const std::vector<Field> fields = rowFields(&r);
    AppendCsvRecord(csv, Cells(fields));
    json.push_back(ToJson(fields));
  }
  if (out.isFile()) {
    out.Write(csv);
    if (journal) {
      journal->Remove();
    }
  }
  // Skipped windows have no row: the tally says how many, and where there
  // is none (rows on standard output) standard error does.
  const std::string skips =
      skipped > 0 ? ", " + std::to_string(skipped) + " skipped with fewer than " +
                        std::to_string(std::max(settings.minObservations, kMinEstimationObservations)) +
                        " observations (--min-observations N)"
                  : "";
  if (!skips.empty() && (o.json || !out.isFile())) {
    WriteStderr("structpf: " + Counted(results.size() + skipped, unit) + ": " + std::to_string(results.size()) +
                " with a row" + skips + "\n");
  }
  if (o.json) {
    WriteStdout(json.dump(2) + "\n");
  } else if (out.isFile()) {
    const std::string tally = skipped > 0 ? Counted(results.size() + skipped, unit) + ": " +
                                                std::to_string(results.size() - static_cast<std::size_t>(failed)) +
                                                " estimated, " + std::to_string(failed) + " failed" + skips
                                          : Tally(results.size(), unit, "estimated", static_cast<std::size_t>(failed));
    WriteStdout(tally + "; results in " + o.out + "\n");
  } else {
    WriteStdout(csv);
  }
  return failed > 0 ? 1 : 0;
}

// A --window or --step: N observations, or Nm calendar months.
struct WindowSize {
  int count;
  WindowUnit unit;
};

WindowSize WindowSizeFlag(const std::string& flag, const std::string& text, int lowest, const char* example) {
  const std::string expected = "N observations (a whole number from " + std::to_string(lowest) + " to " +
                               std::to_string(INT_MAX) + ") or Nm calendar months (1m to " +
                               std::to_string(kMaxWindowMonths) + "m), e.g. " + example;
  const bool months = !text.empty() && text.back() == 'm';
  const std::string count = months ? text.substr(0, text.size() - 1) : text;
  long long value = 0;
  const WholeText read = ParseWholeNumber(count, value);
  const bool digits =
      !count.empty() && std::all_of(count.begin(), count.end(), [](char c) { return c >= '0' && c <= '9'; });
  if (read == WholeText::kNotWhole || (months && !digits)) {
    throw UsageError(flag + ": '" + text + "' is not a count of observations or months; expected " + expected);
  }
  const long long lo = months ? 1 : lowest;
  const long long hi = months ? kMaxWindowMonths : INT_MAX;
  const std::string unit = months ? "m" : "";
  if (read == WholeText::kBelow || (read == WholeText::kWhole && value < lo)) {
    throw UsageError(flag + ": '" + text + "' is below " + std::to_string(lo) + unit + "; expected " + expected);
  }
  if (read == WholeText::kAbove || value > hi) {
    throw UsageError(flag + ": '" + text + "' is above " + std::to_string(hi) + unit + "; expected " + expected);
  }
  return WindowSize{static_cast<int>(value), months ? WindowUnit::kMonths : WindowUnit::kObservations};
}

Windows WindowsFlags(const EstimateOptions& o, int minObservations) {
  Windows windows;
  if (o.window.empty()) {
    if (!o.step.empty() || o.warmStart) {
      throw UsageError(std::string(o.step.empty() ? "--warm-start" : "--step") + ": needs --window N");
    }
    return windows;
  }
  const WindowSize length = WindowSizeFlag("--window", o.window, kMinEstimationObservations, "250 or 12m");
  // Every window of observations would be skipped.
  if (length.unit == WindowUnit::kObservations && length.count < minObservations) {
    throw UsageError("--window: " + TooFewObservations(length.count, minObservations) +
                     "; expected a longer window, or --min-observations " + o.window);
  }
  if (o.step.empty()) {
    throw UsageError("--window: needs --step S, the observations (or months, with --window Nm) between two windows");
  }
  const WindowSize step = WindowSizeFlag("--step", o.step, 1, "21 or 1m");
  if (step.unit != length.unit) {
    throw UsageError("--step: '" + o.step + "' counts " +
                     (step.unit == WindowUnit::kMonths ? "calendar months" : "observations") + " and --window '" +
                     o.window + "' " + (length.unit == WindowUnit::kMonths ? "calendar months" : "observations") +
                     "; expected both in one unit, e.g. --window 250 --step 21 or --window 12m --step 1m");
  }
  windows.length = length.count;
  windows.step = step.count;
  windows.unit = length.unit;
  windows.warmStart = o.warmStart;
  return windows;
}

}  // namespace

CLI::App* AddEstimateCommand(CLI::App& app, EstimateOptions& o) {
  CLI::App* cmd = app.add_subcommand("estimate", "Maximum-likelihood estimates of sigma, mu and delta");
  cmd->add_option("DATA", o.data, "CSV file with columns equity, debt, maturity")->type_name("FILE")->required();
  AddColumnFlags(*cmd, o.columns);
  cmd->add_option("--r", o.r, "riskless rate, continuously compounded (given; or --r-column)")->type_name("NUMBER");
  AddRateUnitFlag(*cmd, o.rateUnit);
  cmd->add_option("--dt", o.dt, "time between two observations, > 0 (given)")->type_name("NUMBER")->required();
  AddEstimationFlags(*cmd, o.particles, o.seed, true);
  cmd->add_option("--start", o.start, "start values, any of sigma=S,mu=MU,delta=D (default: computed from the data)")
      ->type_name("LIST");
  cmd->add_option("--out", o.out, "also write the results as CSV to this file, one row per firm")->type_name("FILE");
  AddFirmFlags(*cmd, o.firmColumn, o.oneFirm, "the column naming each row's firm: a panel of firms");
  AddPanelFlags(*cmd, o.threads, o.shard);
  AddMinObservationsFlag(*cmd, o.minObservations);
  cmd->add_option("--horizon", o.horizon,
                  "horizon of the last observation's dd and pd, > 0 (default: its maturity)")
      ->type_name("NUMBER");
  cmd->add_option("--window", o.window,
                  "rolling windows of N observations, or of N calendar months with Nm (e.g. 12m, with dates): one "
                  "estimate per firm and window")
      ->type_name("N|Nm");
  cmd->add_option("--step", o.step,
                  "observations between the starts of two windows, >= 1, or Sm: a window at every S-th month's end "
                  "(with --window)")
      ->type_name("S|Sm");
  cmd->add_flag("--warm-start", o.warmStart,
                "start each window's search from the previous window's estimate, not from values computed from "
                "its own data");
  AddJournalFlags(*cmd, o.journal, o.restart);
  cmd->add_flag("--json", o.json, "print the results as JSON");
  cmd->footer(
      "The filter's log-likelihood given the first observation, with one seed for every\n"
      "evaluation, is maximised over (ln sigma, mu, ln delta) by NLopt's BOBYQA, then polished\n"
      "by Nelder-Mead where the curvature at its result says it stopped more than 5e-4 short;\n"
      "'evaluations' counts the filter runs of both. Standard errors come from a numerical\n"
      "Hessian at the optimum (observed information). 95 % intervals are Wald intervals, or\n"
      "profile-likelihood intervals where the log-likelihood at a Wald interval's ends falls\n"
      "by other than 1.92 (within a quarter), or for an estimate on or near the edge of the\n"
      "search box or without a standard error. At the estimate, the last observation's distance to default, default\n"
      "probability and the filter's 90 % band of the asset value come from the same run\n"
      "(last_dd, last_pd, last_asset_value_q05, _q95; with --window, at each window's last\n"
      "observation). The band is the filtered cloud's 5 and 95 % quantiles at the estimate:\n"
      "it leaves out the estimate's own uncertainty, so the true asset value can lie outside.\n"
      "A panel writes one CSV row per firm, to standard output or --out; a firm that fails\n"
      "(too few observations, a filter that stops) has status failed and the reason in note,\n"
      "the others go on, and the exit code is 1. Every row records the settings (r, or\n"
      "r_column with --r-column, dt, particles, seed, horizon, window, shard, the input's name\n"
      "and hash, the version). --r-column NAME takes each row's riskless rate from that\n"
      "column; rates are decimals (0.03), or percents with --rate-unit percent, and one beyond\n"
      "1 in absolute value is refused as a percent.\n\n"
      "Dates (a column date, or --date-column NAME; YYYY-MM-DD or YYYYMMDD) must increase\n"
      "within each firm: a firm out of order or a date given twice is refused, and --sort\n"
      "sorts each firm by date instead; each row then names its first and last date\n"
      "(first_date, last_date). With dates a firm's rows may stand apart (a file sorted by\n"
      "date, then firm); without a column of dates the rows' order is the order in time,\n"
      "and a firm's rows must stand together.\n\n"
      "With dates, --steps counts the steps of --dt between two rows of a firm: trading (the\n"
      "default) the trading days between them, on the union of every firm's dates in the file\n"
      "or on the days of --calendar FILE (a column date), so that a row after n missing\n"
      "trading days is n + 1 steps on; weekdays the days Monday to Friday; rows one each (the\n"
      "default without dates). A file of one firm is its own calendar: pass the market's with\n"
      "--calendar.\n\n"
      "--window N --step S estimates each firm on observations [s, s+N) for s = 0, S, 2S, ...\n"
      "while the window fits: one row per firm and window, with the window's first and last\n"
      "observation (first_obs, last_obs), their dates and their other columns (first_NAME,\n"
      "last_NAME).\n"
      "--window 12m --step 1m (months: a date column is needed) estimates each firm at every\n"
      "month's end: the window ends on the firm's last observation of the month and holds the\n"
      "12 whole calendar months up to it (one ending on 2020-06-30 begins after 2019-06-30, on\n"
      "2019-07-01); a step of Sm places them in the months whose year x 12 + month is a\n"
      "multiple of S (3m: March, June, September, December; 12m: December), the same months\n"
      "for every firm. A month without an observation of the firm has no window, and a window\n"
      "of fewer observations than --min-observations is skipped: no row, counted in the tally.\n"
      "Each window is estimated on its own observations alone, from start values computed\n"
      "from them; with --warm-start each window after a firm's first starts from the previous\n"
      "window's estimate instead (on 20 firms x 36 windows it saved no evaluations), and a\n"
      "firm's windows then run in order on one thread. Either way every result is the same\n"
      "on any number of threads and shards.\n\n"
      "With --out, each finished firm (or window) is recorded as it finishes in OUT.journal\n"
      "(or the file --journal names), flushed to the disk. The same command run again after a\n"
      "kill or a power loss skips what is recorded and computes the rest; a different command\n"
      "(other data, flags or version) is refused until --restart. The journal is removed once\n"
      "OUT is written. An OUT that is no regular file (a pipe, a terminal) has a journal only\n"
      "with --journal. While a run writes OUT or its journal, another is refused.\n\n"
      "Examples:\n"
      "  structpf estimate firm.csv --r 0.03 --dt 0.004 --particles 500 --seed 7\n"
      "  structpf estimate panel.csv --firm-column id --r 0.03 --dt 0.004 --particles 500 \\\n"
      "      --seed 7 --threads 8 --shard 0/4 --out part0.csv\n"
      "  structpf estimate panel.csv --firm-column id --r 0.03 --dt 0.004 --particles 500 \\\n"
      "      --seed 7 --window 250 --step 21 --out windows.csv\n"
      "  structpf estimate panel.csv --firm-column id --r 0.03 --dt 0.004 --particles 500 \\\n"
      "      --seed 7 --window 12m --step 1m --min-observations 200 --out monthly.csv");
  return cmd;
}

int RunEstimateCommand(const EstimateOptions& o) {
  CheckRateFlags(o.r, o.columns.rate);
  CheckStepFlags(o.columns);
  if (o.r.empty() && o.columns.rate.empty()) {
    throw UsageError("--r: required; expected the riskless rate, or --r-column NAME, the column of each "
                     "observation's rate");
  }
  // With a column of rates, each observation's takes the place of the one.
  const double r = o.columns.rate.empty() ? RateFlag("--r", o.r, RateUnitFlag(o.rateUnit)) : std::nan("");
  EstimateSettings settings{r, PositiveFlag("--dt", o.dt), ParticlesFlag(o.particles), 0};
  const Seed seed = SeedFlag("--seed", o.seed);
  settings.seed = seed.AsInt();
  const StartOverride given = o.start.empty() ? StartOverride{} : StartFlag("--start", o.start);
  const double horizon = HorizonFlag(o.horizon);
  const int threads = ThreadsFlag(o.threads, 0);
  const Shard shard = ShardFlag(o.shard);
  const int minObservations = MinObservationsFlag(o.minObservations);
  const Windows windows = WindowsFlags(o, minObservations);
  CheckFirmFlags(o.firmColumn, o.oneFirm);
  if (o.firmColumn.empty() && !o.shard.empty()) {
    throw UsageError("--shard: needs --firm-column; a file without a firm column holds one firm");
  }
  RunRecord record;
  record.model.r = settings.r;
  record.rColumn = o.columns.rate;
  record.model.dt = settings.dt;
  record.particles = settings.particles;
  record.seed = seed.bits;
  record.horizon = horizon;
  record.start = o.start;
  record.windows = windows;
  record.shard = shard;
  record.minObservations = minObservations;
  record.firmColumn = o.firmColumn;
  record.sortByDate = o.columns.sort;
  record.input = o.data;
  if (o.firmColumn.empty() && windows.length == 0) {
    if (!o.journal.empty()) {
      throw UsageError("--journal: needs --firm-column or --window; a single firm's estimate keeps no journal");
    }
    settings.threads = RunThreads(threads, 1);
    return EstimateOneFirm(Run{o, settings, record, minObservations}, given);
  }
  PanelSettings panel{settings, given, threads, windows, horizon};
  panel.minObservations = minObservations;
  return EstimatePanelFirms(Run{o, settings, record, minObservations}, panel);
}

}  // namespace structpf::cli
