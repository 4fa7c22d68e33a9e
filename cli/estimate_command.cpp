/*
 * Registers the estimate subcommand and runs it, from the flags' texts to the printed or written
 * results. RunEstimateCommand turns the texts into checked values and a record of the run, then
 * takes one of two paths: EstimateOneFirm for a file read as one firm without windows,
 * EstimatePanelFirms otherwise. Both claim the output before reading the input, complete the
 * record from what was read, and only then derive the setting fields that go into the result rows.
 * Rows on both paths pass through ResultFields, so a single firm and a panel share the same result
 * columns.
 */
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
#include "panel_input.hpp"
#include "result_fields.hpp"
#include "setting_fields.hpp"
#include "terminal.hpp"

namespace structpf::cli {

// The library's row, with each cell's JSON and exact CSV text.
std::vector<Field> ResultFields(const std::string* firm, int nObs, const FirmEstimate* e, const CreditValues* last,
                                const LastIntervalValues* intervals, const std::string& error) {
  std::vector<Field> fields;
  for (ResultCell& cell : EstimateRow(firm, nObs, e, last, intervals, error)) {
    // A double has separate JSON and CSV texts, while whole numbers and strings carry the same
    // content in both.
    if (const double* x = std::get_if<double>(&cell.value)) {
      fields.push_back(Field{cell.name, JsonNumber(*x), FormatNumber(*x)});
    } else if (const long long* n = std::get_if<long long>(&cell.value)) {
      fields.push_back(Field{cell.name, *n, std::to_string(*n)});
    } else {
      // Whatever is neither a double nor a long long must be a string here: std::get throws on
      // another alternative, so a new cell type needs its own branch above.
      std::string& text = std::get<std::string>(cell.value);
      fields.push_back(Field{cell.name, text, text});
    }
  }
  return fields;
}

// The edge marks sit beside the bound they concern: a profile interval whose lower bound lies at
// the edge reads "[(edge) L, U] profile". An interval of another kind than kProfile or kNone gets
// no suffix.
std::string IntervalText(const Interval& ci) {
  if (ci.kind == IntervalKind::kNone) {
    return "none";
  }
  std::string t = std::string(ci.lowerAtEdge ? "[(edge) " : "[") + ShortNumber(ci.lower) + ", " +
                  ShortNumber(ci.upper) + (ci.upperAtEdge ? " (edge)]" : "]");
  return ci.kind == IntervalKind::kProfile ? t + " profile" : t;
}

namespace {

// Lays out the single firm's results for reading, with numbers shortened by ShortNumber; the exact
// values are in the CSV of --out.
std::string Table(const FirmEstimate& e, const CreditValues& last, const LastIntervalValues& intervals, int nObs,
                  int M, std::uint32_t seed, int draws) {
  std::string t;
  t += Pad("", 12) + Pad("estimate", 14) + Pad("std. error", 14) + Pad("start", 14) + "95 % interval\n";
  const auto row = [&](const char* name, double x, double se, double start, const Interval& ci) {
    t += Pad(name, 12) + Pad(ShortNumber(x), 14) + Pad(ShortNumber(se), 14) + Pad(ShortNumber(start), 14) +
         IntervalText(ci) + "\n";
  };
  // The interval array is indexed in the order sigma, mu, delta, so these three rows must keep
  // that pairing.
  row("sigma", e.estimate.sigma, e.stdError.sigma, e.start.sigma, e.interval[0]);
  row("mu", e.estimate.mu, e.stdError.mu, e.start.mu, e.interval[1]);
  row("delta", e.estimate.delta, e.stdError.delta, e.start.delta, e.interval[2]);
  t += Pad("log-likelihood", 20) + ShortNumber(e.logLik, 10) + "\n";
  // Credit values are looked up by measure name instead of a fixed position, so a change in the
  // order of the measures does not shift the line below.
  const auto at = [&](const char* name) { return last[static_cast<std::size_t>(CreditMeasureIndex(name))]; };
  // The band is the filtered cloud's at the estimated parameters: it says
  // nothing of their own uncertainty, so it must not read as an interval
  // that holds V.
  t += Pad("last observation", 20) + "dd " + ShortNumber(at("dd")) + ", pd " + ShortNumber(at("pd")) +
       ", filter's 90 % band of V [" + ShortNumber(at("asset_value_q05")) + ", " +
       ShortNumber(at("asset_value_q95")) + "] (all at the estimate, its own uncertainty left out)\n";
  // The intervals lie flat as pairs, lower bound at m and upper at m + 1: V at 0 and 1, pd at 2
  // and 3, pd_rn at 4 and 5, dd at 6 and 7. Hence m must be even.
  const auto interval = [&](std::size_t m) {
    return "[" + ShortNumber(intervals[m]) + ", " + ShortNumber(intervals[m + 1]) + "]";
  };
  // Without draws there is nothing these intervals could come from, so the line is left out
  // instead of showing empty bounds.
  if (draws > 0) {
    t += Pad("", 20) + "95 % intervals with the parameters' uncertainty: V " + interval(0) + ", pd " + interval(2) +
         ", pd_rn " + interval(4) + ", dd " + interval(6) + " (" + std::to_string(draws) + " parameter draws)\n";
  }
  t += Pad("observations", 20) + std::to_string(nObs) + " (" + std::to_string(M) + " particles, seed " +
       std::to_string(seed) + ")\n";
  // The four counts are kept apart because they belong to separate stages; the last is the number
  // of draws asked for, not a count returned by the fit.
  t += Pad("evaluations", 20) + std::to_string(e.evaluations) + " (optimiser) + " +
       std::to_string(e.hessianEvaluations) + " (standard errors) + " + std::to_string(e.profileEvaluations) +
       " (intervals' check and profiles) + " + std::to_string(draws) + " (parameter draws)\n";
  t += Pad("elapsed", 20) + ShortNumber(e.elapsedSeconds, 3) + " s\n";
  if (!e.note.empty()) {
    t += "note: " + e.note + "\n";
  }
  return t;
}

// Stops a single firm's run before any fitting when its series is too short. A count equal to the
// minimum passes: with a minimum of 250, 249 rows are refused and 250 accepted. A panel does not
// come through here; it hands its minimum to the panel's settings, so that one short firm does not
// end the whole run.
void CheckLength(const std::string& path, const FirmSeries& firm, int minObservations) {
  const int n = static_cast<int>(firm.equity.size());
  if (n < minObservations) {
    throw InputError(path + ": " + TooFewObservations(n, minObservations) + "; --min-observations N lowers it, " +
                     "down to " + std::to_string(kMinEstimationObservations));
  }
}

// The estimation's settings, and what every row of the results records.
struct Run {
  // Held by reference, so the options must outlive the Run; RunEstimateCommand passes its own
  // argument, which lasts until the chosen path returns.
  const EstimateOptions& o;
  EstimateSettings settings;
  // Incomplete when the Run is built: the input's hash, its date column and the rule of steps are
  // filled in once the file has been read.
  RunRecord record;
  int minObservations;
};

// The order of the calls is the order of the columns in the CSV, so moving a call moves columns
// for whoever reads the results by position.
void Append(std::vector<Field>& fields, const std::vector<Field>& more) {
  fields.insert(fields.end(), more.begin(), more.end());
}

// Fits one firm and reports it. The Run comes by value because its record is completed here.
// Nothing is caught, so a failure leaves as an exception, unlike in a panel, where it becomes a
// row.
int EstimateOneFirm(Run run, const StartOverride& given) {
  const EstimateOptions& o = run.o;
  const EstimateSettings& settings = run.settings;
  // The output first: one that is refused (another run writing it) is
  // refused before the input is read.
  Destination out(o.out, {o.data});
  FirmFile file =
      ReadFirmFile(o.data, OneFirmFormat(ColumnFlagValues(o.columns, "", RateUnitFlag(o.rateUnit)), o.oneFirm));
  // The length is checked before steps are counted or anything is fitted, so a short file fails
  // with the message on its length first.
  CheckLength(o.data, file.series, run.minObservations);
  // SetStepsOfFlags works on a vector of firms, so the one series is moved into a vector and back.
  // In between file.series is moved from and must not be read.
  std::vector<FirmSeries> one{std::move(file.series)};
  const StepChoice steps =
      SetStepsOfFlags(o.columns, one, file.columns.date != kNoColumn, settings.dt, o.data, false);
  file.series = std::move(one.front());
  // The record takes the calendar as a pointer, null when the rule of steps used none.
  run.record.RecordSteps(steps.rule, steps.calendar ? &*steps.calendar : nullptr);
  WarnOfUnits(o.data, file.series, false, settings.dt);
  run.record.inputSha256 = file.table.sha256;
  run.record.dateColumn = DateColumnRead(file.table, file.columns);
  // Taken only now that the series is back in file.series after the steps were set; a view taken
  // earlier would be of the series before that.
  const FirmView view = file.series.View();

  Progress progress;
  // Declared outside the lambda, which fills them by reference, because the row and the table are
  // built after the console log has ended.
  FirmEstimate e;
  CreditValues last{};
  LastIntervalValues intervals{};
  RunWithConsoleLog(progress, [&] {
    FitOptions options;
    // Horizon and draws are read from the record, so what the fit uses and what the row states
    // cannot differ.
    options.horizon = run.record.horizon;
    options.draws = run.record.draws;
    options.onStart = [&](const FreeParams&) { progress.Show("estimating: start values computed"); };
    options.onEvaluation = [&](int evaluation, double logLik) {
      progress.Show("estimating: evaluation " + std::to_string(evaluation) + ", log-likelihood " +
                    ShortNumber(logLik, 10));
    };
    // Lets the fit name an observation by its place in the input, where it knows only the index k.
    options.place = [&](int k) { return ObservationPlace(file.series, k, 0, o.data); };
    FirmFit fit = FitFirm(view, settings, given, options);
    e = std::move(fit.estimate);
    last = *fit.lastCredit;
    intervals = fit.lastIntervals;
  });

  std::vector<Field> fields;
  // The date columns come first and exist only for a file with dates, so the header of a single
  // firm's CSV depends on its input.
  if (!file.series.dates.empty()) {
    fields = DateFields(&file.series, 0, view.nObs - 1);
  }
  Append(fields, ResultFields(nullptr, view.nObs, &e, &last, &intervals, ""));
  // Must follow the last change to the record; fields made earlier would lack the hash, the date
  // column or the steps. They serve both the row and the line under the table.
  const std::vector<Field> settingFields = SettingFields(kEstimateRecords, run.record);
  Append(fields, settingFields);
  if (out.isFile()) {
    std::string csv;
    AppendCsvRecord(csv, Names(fields));
    AppendCsvRecord(csv, Cells(fields));
    out.Write(csv);
  }
  // Printed whether or not --out is given: the file gets the CSV, and standard output the JSON or
  // the table.
  WriteStdout(o.json ? ToJson(fields).dump(2) + "\n"
                     : Table(e, last, intervals, view.nObs, settings.particles, run.record.seed, run.record.draws) +
                           SettingsLine(settingFields));
  return 0;
}

// Estimates many firms, or many windows of one or more firms, and writes one row for each result.
// Checks that can refuse the run come before the long computation, and a firm or window that fails
// is reported in its row and in the exit code.
int EstimatePanelFirms(Run run, const PanelSettings& settings) {
  const EstimateOptions& o = run.o;
  // False for a file of one firm that is here only because of --window; it then has no firm column
  // to name in the rows.
  const bool panel = !o.firmColumn.empty();
  const bool windowed = settings.windows.length > 0;
  Destination out(o.out, {o.data});
  // Only windows carry the input's other columns; without them the text of
  // the cells is not kept.
  PanelFile file = ReadFirms(o.data, o.columns, RateUnitFlag(o.rateUnit), o.firmColumn, o.oneFirm, windowed);
  run.record.inputSha256 = file.table.sha256;
  run.record.dateColumn = DateColumnRead(file.table, file.columns);
  // Steps are counted before the shard is taken because the default calendar is the union of all
  // firms' dates in the file. Counted after it, the steps, and so the estimates, would depend on
  // how the panel was split.
  CountSteps(file, o.columns, run.settings.dt, panel, run.record);
  RefuseMonthsWithoutDates(file, settings.windows, o.window);
  const std::vector<FirmSeries> firms = TakeShard(file, run.record.shard, o.data, panel, run.settings.dt);
  // Computed once, after the record is complete: the same fields end each row and also go to the
  // journal, which uses them to tell this run from a different command.
  const std::vector<Field> settingFields = SettingFields(kEstimateRecords, run.record);
  const PartColumns partColumns(file, firms, panel, settings.windows);
  // A null result gives a row with the right names and no values. A failed result passes a null
  // estimate but keeps its observation count and error text, so its row has the same columns as
  // the others.
  const auto rowFields = [&](const PanelFirmResult* r) {
    std::vector<Field> fields = partColumns.Of(r);
    Append(fields, ResultFields(nullptr, r != nullptr ? r->observations() : 0,
                                r != nullptr && r->ok ? &r->estimate : nullptr, r != nullptr ? &r->lastCredit : nullptr,
                                r != nullptr ? &r->lastIntervals : nullptr, r != nullptr ? r->error : ""));
    Append(fields, settingFields);
    return fields;
  };
  // The header comes from the function that builds the rows, so names and cells stay aligned. It
  // needs no result, which lets a clash of names be refused before any firm is estimated.
  const std::vector<std::string> header = Names(rowFields(nullptr));
  partColumns.RefuseClash(header);
  const std::unique_ptr<Journal> journal =
      PanelJournal(out, o.journal, settingFields, o.columns, o.rateUnit, o.restart);

  const PartCount count = CountParts(firms, settings.windows, settings.minObservations);
  // The journal may be null, when the run keeps none; journal.get() passes that on, and the
  // removal below tests for it.
  const PanelRecord record = RecordOf(journal.get(), count, settings.windows);
  Progress progress;
  const std::string unit = windowed ? "window" : "firm";
  const std::vector<PanelFirmResult> results = EstimatePanel(
      firms, settings,
      [&](std::size_t done, std::size_t total) {
        progress.Show("estimating: " + std::to_string(done) + " of " + Counted(total, unit) + " done");
      },
      record, o.data);
  // The progress line has to go before ReportPart writes its messages for the results.
  progress.Clear();

  std::string csv;
  AppendCsvRecord(csv, header);
  Json json = Json::array();
  int failed = 0;
  // CSV and JSON are both gathered in the order of the results, whichever is printed later,
  // because --out writes CSV even when --json prints the other.
  for (const PanelFirmResult& r : results) {
    ReportPart(partColumns.Name(r), r.console, !r.ok, r.error);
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
      // Removed only after the results are written: if Write throws, the journal stays and the
      // same command can pick up the finished parts.
      journal->Remove();
    }
  }
  // The exact opposite of the case that prints the tally below. The tally already counts the
  // skipped windows, so they are told exactly once in each case.
  if (o.json || !out.isFile()) {
    TellSkipped(results.size(), count, unit, settings.minObservations);
  }
  if (o.json) {
    WriteStdout(json.dump(2) + "\n");
  } else if (out.isFile()) {
    WriteStdout(PanelTally(results.size(), static_cast<std::size_t>(failed), count, unit, "estimated",
                           settings.minObservations) +
                "; results in " + o.out + "\n");
  } else {
    WriteStdout(csv);
  }
  // One failed part is enough for 1, though its row and all others have been written: 3 failures
  // among 100 firms still give 100 rows.
  return failed > 0 ? 1 : 0;
}

}  // namespace

// Binds each flag to a member of o, which CLI11 fills while parsing, so o must outlive the parse.
// Numbers arrive as text and are checked in RunEstimateCommand, which can then name the flag and
// the expected form in its message.
CLI::App* AddEstimateCommand(CLI::App& app, EstimateOptions& o) {
  CLI::App* cmd = app.add_subcommand("estimate", "Maximum-likelihood estimates of sigma, mu and delta");
  cmd->add_option("DATA", o.data, "CSV file with columns equity, debt, maturity")->type_name("FILE")->required();
  AddColumnFlags(*cmd, o.columns);
  AddGivenFlags(*cmd, o.r, o.rateUnit, o.dt);
  // The last argument makes --particles and --seed required, so this command has no default for
  // either.
  AddEstimationFlags(*cmd, o.particles, o.seed, true);
  cmd->add_option("--start", o.start, "start values, any of sigma=S,mu=MU,delta=D (default: computed from the data)")
      ->type_name("LIST");
  cmd->add_option("--out", o.out, "also write the results as CSV to this file, one row per firm")->type_name("FILE");
  AddFirmFlags(*cmd, o.firmColumn, o.oneFirm, "the column naming each row's firm: a panel of firms");
  AddPanelFlags(*cmd, o.threads, o.shard);
  AddMinObservationsFlag(*cmd, o.minObservations);
  AddDrawsFlag(*cmd, o.draws);
  cmd->add_option("--horizon", o.horizon,
                  "horizon of the last observation's dd and pd, > 0 (default: its maturity)")
      ->type_name("NUMBER");
  AddWindowFlags(*cmd, o.window, o.step, "estimate");
  cmd->add_flag("--warm-start", o.warmStart,
                "start each window's search from the previous window's estimate, not from values computed from "
                "its own data");
  AddJournalFlags(*cmd, o.journal, o.restart);
  cmd->add_flag("--json", o.json, "print the results as JSON");
  // Plain text, not built from the constants or the code it describes: a change to the exit code,
  // the journal's handling or the column names has to be repeated here by hand.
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

// Reads the flags in an order where later ones can use earlier ones, fills the record, and picks
// the path. The input file is opened only after these checks, so a mistyped flag is refused
// without reading a large panel.
int RunEstimateCommand(const EstimateOptions& o) {
  // With a column of rates, each observation's takes the place of the one.
  const double r = GivenRate(o.r, o.columns.rate, o.rateUnit);
  CheckStepFlags(o.columns);
  EstimateSettings settings{r, PositiveFlag("--dt", o.dt), ParticlesFlag(o.particles), 0};
  const Seed seed = SeedFlag("--seed", o.seed);
  // The seed is kept in two forms: AsInt for the estimation and bits for the record, which the
  // results show.
  settings.seed = seed.AsInt();
  // An empty override leaves the start values to be computed from the data.
  const StartOverride given = o.start.empty() ? StartOverride{} : StartFlag("--start", o.start);
  const double horizon = HorizonFlag(o.horizon);
  const int threads = ThreadsFlag(o.threads, 0);
  const int minObservations = MinObservationsFlag(o.minObservations);
  // Comes after --min-observations because a window shorter than that minimum is refused here.
  const Windows windows = WindowFlags(o.window, o.step, minObservations, o.warmStart);
  const int draws = DrawsFlag(o.draws);
  CheckFirmFlags(o.firmColumn, o.oneFirm);
  const Shard shard = ShardFlag(o.shard, o.firmColumn);
  RunRecord record;
  // With --r-column this is NaN, and rColumn names where the rates came from instead.
  record.model.r = settings.r;
  record.rColumn = o.columns.rate;
  record.model.dt = settings.dt;
  record.particles = settings.particles;
  record.seed = seed.bits;
  record.horizon = horizon;
  record.draws = draws;
  record.start = o.start;
  record.windows = windows;
  record.shard = shard;
  record.minObservations = minObservations;
  record.firmColumn = o.firmColumn;
  record.sortByDate = o.columns.sort;
  record.input = o.data;
  // A window length of 0 means no --window was given. With a window, even a file of one firm goes
  // to the panel path, since it yields several rows.
  if (o.firmColumn.empty() && windows.length == 0) {
    if (!o.journal.empty()) {
      throw UsageError("--journal: needs --firm-column or --window; a single firm's estimate keeps no journal");
    }
    // One firm leaves nothing to run side by side, so the threads go to the filter runs
    // themselves; a panel gets the plain number and shares it out.
    settings.threads = RunThreads(threads, 1);
    return EstimateOneFirm(Run{o, settings, record, minObservations}, given);
  }
  // Takes a copy of settings, so a later change to settings would not reach the panel.
  PanelSettings panel{settings, given, threads, windows, horizon};
  panel.minObservations = minObservations;
  panel.draws = draws;
  return EstimatePanelFirms(Run{o, settings, record, minObservations}, panel);
}

}  // namespace structpf::cli
