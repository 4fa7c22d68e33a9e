/*
 * Runs a simulation study: it simulates every firm of the design at known parameters, keeps those
 * of the requested shard, estimates them as a panel and compares the results with the truth.
 * Firms, seeds, truths and results are matched by position alone, so their order has to stay the
 * same from the shard selection to the CSV rows and the summaries. An optional journal records the
 * run so that it can be resumed, and is removed only after the CSV has been written. The summary
 * goes to standard output as a table or as JSON.
 */
#include <chrono>
#include <memory>
#include <cmath>
#include <string>
#include <vector>

#include "commands.hpp"
#include "data/csv.hpp"
#include "data/journal.hpp"
#include "data/number_text.hpp"
#include "data/shard.hpp"
#include "estimation/panel.hpp"
#include "estimation/study.hpp"
#include "filter/run_filter.hpp"
#include "estimation_flags.hpp"
#include "flags.hpp"
#include "model_flags.hpp"
#include "output.hpp"
#include "result_fields.hpp"
#include "terminal.hpp"

namespace structpf::cli {
namespace {

// The most firms a study simulates at once, each held in memory with its
// series; far beyond any study's needs.
constexpr int kMaxFirms = 1000000;

// Paired by index with the three ParameterSummary entries, so the order here must be the order in
// which SummariseStudy returns them.
const char* const kNames[] = {"sigma", "mu", "delta"};

// A share as "95.5 % (191/200)", or "-" when there is nothing to share.
std::string Share(int part, int whole) {
  // Without this test 0 of 0 would be computed as a floating-point 0 / 0, which is NaN and not a
  // share.
  if (whole == 0) {
    return "-";
  }
  return ShortNumber(100.0 * part / whole, 3) + " % (" + std::to_string(part) + "/" + std::to_string(whole) + ")";
}

// Taking doubles makes the division of two counts a real one: Ratio(191, 200) is 0.955, where the
// int division would give 0. A zero divisor is not caught here, so 0 of 0 passes NaN on to the
// caller.
double Ratio(double a, double b) { return a / b; }

// The number of firms in the heading is estimated plus failed, that is the firms this run handled.
// With a shard this is less than the design's d.firms.
std::string Table(const StudyDesign& d, int M, const Seed& seed, const std::array<ParameterSummary, 3>& summary,
                  const LastIntervalSummary& last, std::size_t estimated, int failed, double seconds) {
  std::string t = "study: " + std::to_string(estimated + static_cast<std::size_t>(failed)) + " firms of " +
                  std::to_string(d.observations) + " observations (sigma " + ShortNumber(d.truth.sigma) + ", mu " +
                  ShortNumber(d.truth.mu) + ", delta " + ShortNumber(d.truth.delta) + ", r " + ShortNumber(d.truth.r) + ", dt " +
                  ShortNumber(d.truth.dt) + "; V0 " + ShortNumber(d.assetValue) + ", debt " + ShortNumber(d.debt) + ", maturity " +
                  ShortNumber(d.maturity) + "), " + std::to_string(M) + " particles, seed " + std::to_string(seed.bits) +
                  "\n";
  // Each width here must equal the width of the same column in the rows below, or the headings
  // drift away from their numbers.
  t += Pad("", 8) + Pad("true", 10) + Pad("mean", 11) + Pad("bias", 12) + Pad("RMSE", 11) + Pad("spread", 11) +
       Pad("mean se", 11) + Pad("spread/se", 11) + Pad("95 % coverage", 20) + Pad("profile", 9) + "on edge\n";
  for (std::size_t i = 0; i < 3; ++i) {
    const ParameterSummary& s = summary[i];
    // The bias gets the widest of the numeric columns. Coverage is counted over the firms that
    // have an interval, so a firm without one does not count as a miss.
    t += Pad(kNames[i], 8) + Pad(ShortNumber(s.truth, 4), 10) + Pad(ShortNumber(s.mean, 4), 11) + Pad(ShortNumber(s.bias, 3), 12) +
         Pad(ShortNumber(s.rmse, 3), 11) + Pad(ShortNumber(s.spread, 3), 11) + Pad(ShortNumber(s.meanStdError, 3), 11) +
         Pad(ShortNumber(Ratio(s.spread, s.meanStdError), 3), 11) + Pad(Share(s.covered, s.withInterval), 20) +
         Pad(std::to_string(s.profileIntervals), 9) + std::to_string(s.onEdge) + "\n";
  }
  // No firm has intervals with --draws 0.
  if (last.withInterval > 0) {
    t += "last observation: the true V in its 95 % interval " + Share(last.assetValueCovered, last.withInterval) +
         ", the pd at the true V and parameters in its interval " + Share(last.pdCovered, last.withInterval) +
         ", pd_rn " + Share(last.pdRnCovered, last.withInterval) + "\n";
  }
  t += Tally(estimated + static_cast<std::size_t>(failed), "firm", "estimated", static_cast<std::size_t>(failed)) +
       ", in " +
       ShortNumber(seconds, 3) + " s\n";
  return t;
}

// Carries the figures of Table for programs to read, with two differences: coverage is a fraction
// (0.955) and not a percentage, and the design's "firms" is the whole study's count, while
// "estimated" and "failed" cover only the firms of this run.
Json SummaryJson(const StudyDesign& d, int M, const Seed& seed, const std::array<ParameterSummary, 3>& summary,
                 const LastIntervalSummary& last, std::size_t estimated, int failed, double seconds) {
  Json design = {{"sigma", JsonNumber(d.truth.sigma)}, {"mu", JsonNumber(d.truth.mu)},
                 {"delta", JsonNumber(d.truth.delta)}, {"r", JsonNumber(d.truth.r)},
                 {"dt", JsonNumber(d.truth.dt)},       {"asset_value", JsonNumber(d.assetValue)},
                 {"debt", JsonNumber(d.debt)},         {"maturity", JsonNumber(d.maturity)},
                 {"observations", d.observations},     {"firms", d.firms},
                 {"firm_seed", d.seed},                {"particles", M},
                 {"seed", seed.bits}};
  Json parameters = Json::array();
  for (std::size_t i = 0; i < 3; ++i) {
    const ParameterSummary& s = summary[i];
    parameters.push_back({{"name", kNames[i]},
                          {"true", JsonNumber(s.truth)},
                          {"estimated", s.firms},
                          {"mean", JsonNumber(s.mean)},
                          {"bias", JsonNumber(s.bias)},
                          {"rmse", JsonNumber(s.rmse)},
                          {"spread", JsonNumber(s.spread)},
                          {"with_se", s.withStdError},
                          {"mean_se", JsonNumber(s.meanStdError)},
                          {"spread_over_se", JsonNumber(Ratio(s.spread, s.meanStdError))},
                          {"intervals", s.withInterval},
                          {"profile_intervals", s.profileIntervals},
                          {"covered", s.covered},
                          {"coverage", JsonNumber(Ratio(s.covered, s.withInterval))},
                          {"on_edge", s.onEdge}});
  }
  return Json{{"design", design},
              {"estimated", estimated},
              {"failed", failed},
              {"elapsed_seconds", JsonNumber(seconds)},
              {"parameters", parameters},
              {"last_intervals",
               {{"intervals", last.withInterval},
                {"asset_value_covered", last.assetValueCovered},
                {"asset_value_coverage", JsonNumber(Ratio(last.assetValueCovered, last.withInterval))},
                {"pd_covered", last.pdCovered},
                {"pd_coverage", JsonNumber(Ratio(last.pdCovered, last.withInterval))},
                {"pd_rn_covered", last.pdRnCovered},
                {"pd_rn_coverage", JsonNumber(Ratio(last.pdRnCovered, last.withInterval))}}}};
}

// A firm's row: the estimate's fields with the firm's simulation seed after
// its name, and the truth of its last observation at its end.
std::vector<Field> StudyFields(const PanelFirmResult& r, std::uint32_t firmSeed, int nObs, const LastTruth& truth) {
  // A failed firm passes no estimate but still gets its row, with its error. The header is made by
  // this same function from an empty result, so the set of columns must not depend on whether the
  // firm succeeded.
  std::vector<Field> fields = ResultFields(&r.id, nObs, r.ok ? &r.estimate : nullptr, &r.lastCredit, &r.lastIntervals, r.error);
  // The position counts on the firm's name being the first field; if ResultFields put another
  // field in front, the seed would land in the wrong place.
  fields.insert(fields.begin() + 1, Field{"firm_seed", firmSeed, std::to_string(firmSeed)});
  fields.push_back(Field{"last_asset_value_true", JsonNumber(truth.assetValue), FormatNumber(truth.assetValue)});
  fields.push_back(Field{"last_pd_true", JsonNumber(truth.pd), FormatNumber(truth.pd)});
  fields.push_back(Field{"last_pd_rn_true", JsonNumber(truth.pdRn), FormatNumber(truth.pdRn)});
  return fields;
}

// What makes two studies the same run, for resuming one from its journal:
// the design, the filter's settings, the shard and the version.
RunIdentity StudyIdentity(const StudyDesign& d, int M, const Seed& seed, const Shard& shard, int draws) {
  // The number of threads is left out, so an interrupted study can be resumed with another
  // --threads. A new setting that changes the firms' results has to be added here, or a journal
  // made under the old value would pass as the same run.
  return {{"sigma", FormatNumber(d.truth.sigma)},
          {"r", FormatNumber(d.truth.r)},
          {"mu", FormatNumber(d.truth.mu)},
          {"dt", FormatNumber(d.truth.dt)},
          {"delta", FormatNumber(d.truth.delta)},
          {"asset_value", FormatNumber(d.assetValue)},
          {"debt", FormatNumber(d.debt)},
          {"maturity", FormatNumber(d.maturity)},
          {"observations", std::to_string(d.observations)},
          {"firms", std::to_string(d.firms)},
          {"firm_seed", std::to_string(d.seed)},
          {"particles", std::to_string(M)},
          {"seed", std::to_string(seed.bits)},
          {"draws", std::to_string(draws)},
          {"shard", ShardText(shard)},
          {"structpf_version", STRUCTPF_VERSION}};
}

}  // namespace

CLI::App* AddStudyCommand(CLI::App& app, StudyOptions& o) {
  CLI::App* cmd = app.add_subcommand(
      "study", "Simulate firms at known parameters, estimate them and set the estimates against the truth");
  AddModelFlags(*cmd, o.model, false);
  AddFirmShapeFlags(*cmd, o.shape, false);
  cmd->add_option("--firms", o.firms, "number of firms N, >= 1")->type_name("INT")->capture_default_str();
  cmd->add_option("--firm-seed", o.firmSeed, "seed of the first firm's simulation; firm i takes this + i - 1")
      ->type_name("INT")
      ->capture_default_str();
  AddEstimationFlags(*cmd, o.particles, o.seed, false);
  AddPanelFlags(*cmd, o.threads, o.shard);
  AddMinObservationsFlag(*cmd, o.minObservations);
  AddDrawsFlag(*cmd, o.draws);
  cmd->add_option("--out", o.out, "also write every firm's result as CSV to this file, one row per firm")
      ->type_name("FILE");
  AddJournalFlags(*cmd, o.journal, o.restart);
  cmd->add_flag("--json", o.json, "print the summary as JSON");
  cmd->footer(
      "Each firm is simulated as 'structpf simulate' does (debt and maturity constant) and\n"
      "estimated as 'structpf estimate' does, with start values from its data. The table\n"
      "gives per parameter the true value, the mean estimate, its bias and RMSE, the spread\n"
      "(standard deviation) of the estimates against the mean standard error, the share of\n"
      "the 95 % intervals that cover the truth, how many of them are profile intervals, and\n"
      "the estimates on the edge of the search box. If the method works for such firms,\n"
      "spread/se is near 1 and coverage near 95 %.\n\n"
      "With --out, each finished firm is recorded as it finishes in OUT.journal (or the file\n"
      "--journal names), flushed to the disk; the same command run again after an\n"
      "interruption (a kill, a lost machine) skips the firms recorded and ends with the rows\n"
      "of an uninterrupted run. A journal of another study is refused until --restart. The\n"
      "journal is removed once OUT is written. While a run writes OUT or its journal,\n"
      "another is refused.\n\n"
      "Examples:\n"
      "  structpf study --firms 200 --threads 8\n"
      "  structpf study --debt 90 --maturity 0.5 --firms 200 --threads 8 --out firms.csv");
  return cmd;
}

// Reads and checks the flags first, then simulates, estimates, writes the CSV and prints the
// summary. A firm that fails does not stop the study: it is reported and counted, and the exit
// code becomes 1.
int RunStudyCommand(const StudyOptions& o) {
  const ModelParams truth = ModelFlagValues(o.model);
  const FirmShape shape = FirmShapeValues(o.shape);
  const int minObservations = MinObservationsFlag(o.minObservations);
  // All firms share one length, so a length below the minimum would affect the whole study; it is
  // refused here, before time is spent on simulating. With 20 observations and a minimum of 30,
  // the message suggests --min-observations 20.
  if (shape.observations < minObservations) {
    throw UsageError("--observations: " + TooFewObservations(shape.observations, minObservations) +
                     "; expected more, or --min-observations " + o.shape.observations);
  }
  const int nFirms = WholeFlag("--firms", o.firms, 1, kMaxFirms, "firms");
  const Seed firmSeed = SeedFlag("--firm-seed", o.firmSeed);
  const int M = ParticlesFlag(o.particles);
  const Seed seed = SeedFlag("--seed", o.seed);
  const int threads = ThreadsFlag(o.threads, 0);
  const Shard shard = ShardFlag(o.shard);
  const int draws = DrawsFlag(o.draws);
  const StudyDesign design{truth, shape.assetValue, shape.debt, shape.maturity, shape.observations, nFirms,
                           firmSeed.bits};
  Destination out(o.out, {});

  // A steady clock, since the system time may be set while a long study runs. The time covers
  // simulation and estimation, but not the writing of the results.
  const auto began = std::chrono::steady_clock::now();
  std::vector<LastTruth> allTruth;
  // The whole design is simulated even when only a shard is wanted, so the index i below is a
  // firm's place in the full study.
  std::vector<FirmSeries> all = SimulateStudyFirms(design, &allTruth);
  std::vector<FirmSeries> firms;
  std::vector<std::uint32_t> seeds;
  std::vector<LastTruth> truths;
  // The three vectors grow together, so that position k in each of them belongs to the same firm.
  for (const std::size_t i : ShardMembers(all.size(), shard)) {
    // Moved to avoid a second copy of the series; all[i] must not be read after this.
    firms.push_back(std::move(all[i]));
    truths.push_back(allTruth[i]);
    // The seed comes from the place in the whole design, not in the shard, so a firm keeps its
    // seed however the study is split.
    seeds.push_back(StudyFirmSeed(design, static_cast<int>(i)));
  }
  PanelSettings settings;
  // Only r and dt are handed over from the truth, as known inputs. Sigma, mu and delta are what
  // the estimation has to find, and passing them on would defeat the comparison.
  settings.estimate = EstimateSettings{truth.r, truth.dt, M, seed.AsInt()};
  settings.threads = threads;
  settings.minObservations = minObservations;
  settings.draws = draws;
  // May be null, as the test before Remove shows. The pointer stays the owner while the record
  // below works with the bare Journal, so it has to live until the panel is done.
  const std::unique_ptr<Journal> journal =
      out.OpenJournal(o.journal, StudyIdentity(design, M, seed, shard, draws), o.restart);
  const PanelRecord record = RecordIn(journal.get(), firms.size(), "firm");
  Progress progress;
  // The loop below takes seeds[i] and truths[i] for results[i], which relies on the results coming
  // back in the order of firms, whichever firm finishes first.
  const std::vector<PanelFirmResult> results = EstimatePanel(
      firms, settings,
      [&](std::size_t done, std::size_t total) {
        progress.Show("study: " + std::to_string(done) + " of " + std::to_string(total) + " firms estimated");
      },
      record);
  // Cleared before the firms' reports, which go to standard error too and would otherwise start on
  // the progress line.
  progress.Clear();
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();

  std::string csv;
  // An empty result and truth serve only to get the column names, so header and rows cannot differ
  // in their columns.
  AppendCsvRecord(csv, Names(StudyFields(PanelFirmResult{}, 0, 0, LastTruth{})));
  int failed = 0;
  for (std::size_t i = 0; i < results.size(); ++i) {
    const PanelFirmResult& r = results[i];
    ReportPart("firm '" + r.id + "'", r.console, !r.ok, r.error);
    if (!r.ok) {
      ++failed;
    }
    AppendCsvRecord(csv, Cells(StudyFields(r, seeds[i], shape.observations, truths[i])));
  }
  // Without a file the rows are dropped: standard output belongs to the summary, and CSV in
  // between would spoil the JSON.
  if (out.isFile()) {
    out.Write(csv);
    // Only after Write has returned. If it throws, the journal stays, and the same command can
    // pick up the firms already estimated.
    if (journal) {
      journal->Remove();
    }
  }
  const std::array<ParameterSummary, 3> summary = SummariseStudy(truth, results);
  const LastIntervalSummary last = SummariseLastIntervals(results, truths);
  const std::size_t estimated = results.size() - static_cast<std::size_t>(failed);
  // The JSON dump does not end in a newline, so one is added.
  WriteStdout(o.json ? SummaryJson(design, M, seed, summary, last, estimated, failed, seconds).dump(2) + "\n"
                     : Table(design, M, seed, summary, last, estimated, failed, seconds));
  // One failed firm is enough for exit code 1, although the summary and the CSV have been written
  // by then.
  return failed > 0 ? 1 : 0;
}

}  // namespace structpf::cli
