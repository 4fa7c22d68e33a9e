/*
 * Runs the whole method once on a firm whose true parameters are known, and shows how close it
 * comes. SimulateAndEstimate fills a DemoRun, which is then only read: DemoCsv, PlotDemo and
 * DemoJson or DemoReport each render the same results. RunDemoCommand fixes the order, with the
 * CSV written before the plot is tried, and the plot's outcome deciding both what the report says
 * was written and the exit code. Seeds and sizes are constants here, so the options change only
 * where the output goes and how it looks.
 */
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "commands.hpp"
#include "data/csv.hpp"
#include "data/number_text.hpp"
#include "data/output_file.hpp"
#include "demo_plot.hpp"
#include "estimation/estimate.hpp"
#include "estimation/likelihood.hpp"
#include "estimation/simulate.hpp"
#include "gnuplot.hpp"
#include "output.hpp"
#include "terminal.hpp"

namespace structpf::cli {
namespace {

// The demo's firm: two years of daily observations of a firm with assets of
// 100 against debt of 80 due in one year (a constant maturity, as for debt
// that is rolled over), 25 % asset volatility, 8 % drift, a 3 % rate and 1 %
// pricing noise on the equity.
constexpr int kDaysPerYear = 250;
// In the order sigma, r, mu, dt, delta. The 1.0 keeps the division in floating point, giving dt =
// 0.004; an integer 1 would give 0.
constexpr ModelParams kTruth{0.25, 0.03, 0.08, 1.0 / kDaysPerYear, 0.01};
constexpr double kV0 = 100.0;
constexpr double kDebt = 80.0;
constexpr double kMaturity = 1.0;
// Observation k lies at k * dt, so the last one is at 499 * 0.004 = 1.996 years.
constexpr int kObservations = 500;
constexpr std::uint32_t kFirmSeed = 42;
// Enough particles for standard errors that say something, few enough for an
// estimation well inside a minute on one core.
constexpr int kParticles = 500;
constexpr int kFilterSeed = 7;

constexpr char kCsvName[] = "demo.csv";
constexpr char kPngName[] = "demo.png";
// demo.csv's columns: the firm, then at the estimate the filter's results,
// the default probability within the maturity and the filter's 90 % band.
const std::vector<std::string> kCsvColumns{"t", "equity", "debt", "maturity", "asset_value", "loglik",
                                           "mean_asset_value", "pd", "asset_value_q05", "asset_value_q95"};

// "500 daily observations (dt = 1/250), V0 = 100,\ndebt 80 due in 1 year":
// the firm as the help and the report describe it, from the constants.
std::string FirmText(const char* lineBreak) {
  return std::to_string(kObservations) + " daily observations (dt = 1/" + std::to_string(kDaysPerYear) +
         "), V0 = " + ShortNumber(kV0) + "," + lineBreak + "debt " + ShortNumber(kDebt) + " due in " +
         ShortNumber(kMaturity) + (kMaturity == 1.0 ? " year" : " years");
}

// An empty directory and "." both give the bare name, and a trailing slash is not doubled: "out"
// and "out/" both give "out/demo.csv".
std::string InDir(const std::string& dir, const char* name) {
  if (dir.empty() || dir == ".") {
    return name;
  }
  return dir.back() == '/' ? dir + name : dir + "/" + name;
}

// What the demo computes: the firm, the estimate, and the filter at the
// estimate and at the truth.
struct DemoRun {
  SimulatedFirm firm;
  FirmEstimate estimate;
  FilteredSeries filtered;
  FilteredSeries filteredAtTruth;
  // Relative errors as fractions; the report multiplies them by 100, the JSON gives them as they
  // are.
  double tracking;
  double trackingAtTruth;
  // Of `filtered`: a credit measure, such as pd, the default probability
  // within the maturity.
  const std::vector<double>& credit(const char* name) const {
    // Looks the measure up by name and returns a reference into `filtered`, valid as long as the
    // run is. `filteredAtTruth` is run without the extras and is read only for its log-likelihood
    // and its mean values.
    return filtered.credit[static_cast<std::size_t>(CreditMeasureIndex(name))];
  }
  const std::vector<double>& pd() const { return credit("pd"); }
};

DemoRun SimulateAndEstimate() {
  DemoRun run;
  run.firm = SimulateFirm(kTruth, kV0, kDebt, kMaturity, kObservations, kFirmSeed);
  // Points into the vectors of run.firm, so the firm must be simulated first and its vectors left
  // unchanged while the view is in use.
  const FirmView view{run.firm.equity.data(), run.firm.debt.data(), run.firm.maturity.data(), kObservations};
  // The estimation is given the true r and dt, but not sigma, mu or delta: its start comes from
  // the series alone, with r and dt.
  const EstimateSettings settings{kTruth.r, kTruth.dt, kParticles, kFilterSeed};
  Progress progress;
  RunWithConsoleLog(progress, [&] {
    const FreeParams start = DefaultStart(view, settings.r, settings.dt);
    run.estimate = EstimateFirm(view, settings, start, [&](int evaluation, double logLik) {
      progress.Show("demo: estimating, evaluation " + std::to_string(evaluation) + ", log-likelihood " +
                    ShortNumber(logLik, 10));
    });
    // The progress display is cleared once the last evaluation is over, before the two filter
    // runs, which report none.
    progress.Clear();
    // Both filter runs use the same particle count and seed, so their tracking errors differ
    // through the parameters and not through different random draws. The extras ask for the credit
    // measures, with the maturity as the horizon of pd.
    run.filtered = FilterFirm(view, ToModelParams(run.estimate.estimate, settings.r, settings.dt), kParticles,
                              kFilterSeed, {}, FilterExtras{true, kMaturityHorizon});
    run.filteredAtTruth = FilterFirm(view, kTruth, kParticles, kFilterSeed);
  });
  // Measured against the simulated asset value, which the estimation never sees: its view holds
  // equity, debt and maturity only.
  run.tracking = RelativeTrackingError(run.filtered.meanV, run.firm.assetValue);
  run.trackingAtTruth = RelativeTrackingError(run.filteredAtTruth.meanV, run.firm.assetValue);
  return run;
}

std::string DemoCsv(const DemoRun& run) {
  std::string csv;
  AppendCsvRecord(csv, kCsvColumns);
  for (int k = 0; k < kObservations; ++k) {
    const auto i = static_cast<std::size_t>(k);
    // The fields must stay in the order of kCsvColumns, since nothing ties a value to its heading
    // but its position. The estimate's filter gives all the filtered columns; the run at the truth
    // is not written.
    AppendCsvRecord(csv, {FormatNumber(k * kTruth.dt), FormatNumber(run.firm.equity[i]),
                          FormatNumber(run.firm.debt[i]), FormatNumber(run.firm.maturity[i]),
                          FormatNumber(run.firm.assetValue[i]), FormatNumber(run.filtered.logLik[i]),
                          FormatNumber(run.filtered.meanV[i]), FormatNumber(run.pd()[i]),
                          FormatNumber(run.credit("asset_value_q05")[i]),
                          FormatNumber(run.credit("asset_value_q95")[i])});
  }
  return csv;
}

// `image` is used only when the outcome is kDone, and `error` only when it is kFailed.
struct Plot {
  PlotOutcome outcome;
  std::string image;
  std::string error;
};

// The maturity the demo's pd is within, as the plot names it.
std::string HorizonText() {
  return "the maturity (" + ShortNumber(kMaturity) + (kMaturity == 1.0 ? " year)" : " years)");
}

// The plot, from the series given inline (the CSV output may be a stream
// that cannot be read back), written by gnuplot to its standard output: the
// values over time above, the default probability below.
Plot PlotDemo(const DemoRun& run, PdScale scale) {
  DemoPlotSeries series;
  for (int k = 0; k < kObservations; ++k) {
    // Multiplied out rather than summed step by step, so rounding does not build up and the times
    // equal those in the CSV.
    series.t.push_back(k * kTruth.dt);
  }
  series.equity = run.firm.equity;
  series.debt = run.firm.debt;
  series.trueValue = run.firm.assetValue;
  series.meanValue = run.filtered.meanV;
  series.q05 = run.credit("asset_value_q05");
  series.q95 = run.credit("asset_value_q95");
  series.pd = run.pd();
  Plot plot;
  // RunGnuplot returns the outcome and fills the image or the error text through its last two
  // arguments.
  plot.outcome = RunGnuplot(DemoPlotScript(series, scale, HorizonText()), plot.image, plot.error);
  return plot;
}

// A null `pngPath` means no image was written and becomes a JSON null, so the key "png" is present
// either way.
Json DemoJson(const DemoRun& run, const std::string& csvPath, const std::string* pngPath) {
  const FirmEstimate& e = run.estimate;
  return {{"observations", kObservations},
          {"particles", kParticles},
          {"sigma_true", kTruth.sigma},
          {"sigma", JsonNumber(e.estimate.sigma)},
          {"sigma_se", JsonNumber(e.stdError.sigma)},
          {"mu_true", kTruth.mu},
          {"mu", JsonNumber(e.estimate.mu)},
          {"mu_se", JsonNumber(e.stdError.mu)},
          {"delta_true", kTruth.delta},
          {"delta", JsonNumber(e.estimate.delta)},
          {"delta_se", JsonNumber(e.stdError.delta)},
          {"loglik", JsonNumber(e.logLik)},
          {"loglik_at_truth", JsonNumber(run.filteredAtTruth.logLikGivenFirst)},
          {"tracking_error", JsonNumber(run.tracking)},
          {"tracking_error_at_truth", JsonNumber(run.trackingAtTruth)},
          {"last_pd", JsonNumber(run.pd().back())},
          {"evaluations", e.evaluations},
          {"hessian_evaluations", e.hessianEvaluations},
          {"elapsed_seconds", JsonNumber(e.elapsedSeconds)},
          {"note", e.note},
          {"csv", csvPath},
          {"png", pngPath != nullptr ? Json(*pngPath) : Json(nullptr)}};
}

// The error in units of its standard error: an estimate of 0.26 against a truth of 0.25 with a
// standard error of 0.005 gives 2. The sign is kept, so a negative value is an estimate below the
// truth.
std::string ZScore(double estimate, double truth, double se) { return ShortNumber((estimate - truth) / se, 2); }

std::string DemoReport(const DemoRun& run, const std::string& csvPath, const std::string* pngPath) {
  const FirmEstimate& e = run.estimate;
  std::string t = "A firm simulated from the model: " + FirmText("\n") + ", r = " + ShortNumber(kTruth.r) +
                  "; estimated with " + std::to_string(kParticles) + " particles, seed " +
                  std::to_string(kFilterSeed) + ".\n\n";
  // The widths 10, 8, 12 and 12 are repeated in `row` below and must change together, or the
  // columns no longer line up.
  t += Pad("", 10) + Pad("true", 8) + Pad("estimate", 12) + Pad("std. error", 12) + "(estimate - true) / s.e.\n";
  const auto row = [&](const char* name, double truth, double x, double se) {
    t += Pad(name, 10) + Pad(ShortNumber(truth), 8) + Pad(ShortNumber(x, 4), 12) + Pad(ShortNumber(se, 3), 12) +
         ZScore(x, truth, se) + "\n";
  };
  row("sigma", kTruth.sigma, e.estimate.sigma, e.stdError.sigma);
  row("mu", kTruth.mu, e.estimate.mu, e.stdError.mu);
  row("delta", kTruth.delta, e.estimate.delta, e.stdError.delta);
  // Sets the estimate's log-likelihood beside logLikGivenFirst of the run at the truth, the same
  // pair as in the JSON; the CSV's loglik column comes from another field, logLik.
  t += "\nlog-likelihood " + ShortNumber(e.logLik, 8) + " at the estimate, " +
       ShortNumber(run.filteredAtTruth.logLikGivenFirst, 8) + " at the truth\n";
  t += "tracking error of the filtered asset value (RMS of filtered / true - 1): " +
       ShortNumber(run.tracking * 100.0, 3) + " % at the estimate, " + ShortNumber(run.trackingAtTruth * 100.0, 3) +
       " % at the truth\n";
  t += "default probability within the maturity at the last observation: " + ShortNumber(run.pd().back(), 4) +
       " (at the estimate)\n";
  // The two counts are the evaluations of the estimation and those for the Hessian; the demo's own
  // two filter runs are not among them.
  t += std::to_string(e.evaluations) + " + " + std::to_string(e.hessianEvaluations) + " filter runs in " +
       ShortNumber(e.elapsedSeconds, 3) + " s\n";
  if (!e.note.empty()) {
    t += "note: " + e.note + "\n";
  }
  t += "\nwrote " + csvPath + (pngPath != nullptr ? " and " + *pngPath : std::string()) + "\n";
  return t;
}

// A plot that could not be made: a word on standard error, and the exit code.
int ReportPlot(const Plot& plot, const std::string& pngPath) {
  // A missing gnuplot is only mentioned and leaves the exit code at 0, as the CSV and the results
  // are complete without it. A gnuplot that ran and failed gives 1.
  if (plot.outcome == PlotOutcome::kNotInstalled) {
    WriteStderr("structpf: gnuplot is not installed, so there is no " + pngPath +
                " (Debian package gnuplot-nox)\n");
  } else if (plot.outcome == PlotOutcome::kFailed) {
    WriteStderr("structpf: " + pngPath + " was not written: " + plot.error + "\n");
    return 1;
  }
  return 0;
}

std::string Joined(const std::vector<std::string>& names) {
  std::string text;
  for (const std::string& name : names) {
    // The separator goes before each name but the first, so "t" and "equity" give "t, equity" and
    // an empty list gives an empty text.
    text += (text.empty() ? "" : ", ") + name;
  }
  return text;
}

}  // namespace

CLI::App* AddDemoCommand(CLI::App& app, DemoOptions& o) {
  CLI::App* cmd = app.add_subcommand("demo", "Simulate a firm, estimate its parameters and filter it");
  cmd->add_option("--output-dir", o.outputDir, "directory for demo.csv and demo.png (default: the current one)")
      ->type_name("DIR");
  cmd->add_option("--pd-scale", o.pdScale, "the plot's scale of the default probability: linear (0 to 1) or log")
      ->type_name("linear|log")
      ->check(CLI::IsMember({"linear", "log"}));
  cmd->add_flag("--json", o.json, "print the results as JSON");
  // Built from the same constants the run uses, so the help follows a change to the firm or the
  // columns. The line breaks are placed by hand, and longer values can upset them.
  cmd->footer("The firm: " + FirmText(" ") + ",\nsigma " + ShortNumber(kTruth.sigma) + ", mu " +
              ShortNumber(kTruth.mu) + ", r " + ShortNumber(kTruth.r) + ", delta " + ShortNumber(kTruth.delta) +
              ". Estimated with " + std::to_string(kParticles) + " particles, then filtered\nat the estimate. Writes " +
              kCsvName + " with the columns\n  " + Joined(kCsvColumns) +
              "\n(pd: the default probability within the maturity; asset_value_q05 to _q95: the\n"
              "filter's 90 % band of the asset value at the estimate, which leaves out the\n"
              "estimate's own uncertainty) and, where gnuplot is installed, " + kPngName + ": the\n"
              "values over time (equity, the true and filtered asset value with the band, the\n"
              "debt as the default point), and pd below them.\n\n"
              "Example:\n"
              "  structpf demo");
  return cmd;
}

int RunDemoCommand(const DemoOptions& o) {
  const std::string csvPath = InDir(o.outputDir, kCsvName);
  const std::string pngPath = InDir(o.outputDir, kPngName);
  OutputFile csvFile(csvPath);
  OutputFile pngFile(pngPath);

  const DemoRun run = SimulateAndEstimate();
  const std::string csv = DemoCsv(run);
  // Committed before gnuplot is started, so the CSV is there whatever becomes of the plot.
  csvFile.Commit(csv);
  // The option's check admits only "linear" and "log", so anything but "log" is linear here.
  const Plot plot = PlotDemo(run, o.pdScale == "log" ? PdScale::kLog : PdScale::kLinear);
  if (plot.outcome == PlotOutcome::kDone) {
    pngFile.Commit(plot.image);
  }
  // Null unless the image was committed, so neither form of the report claims a plot that is not
  // there.
  const std::string* png = plot.outcome == PlotOutcome::kDone ? &pngPath : nullptr;
  WriteStdout(o.json ? DemoJson(run, csvPath, png).dump(2) + "\n" : DemoReport(run, csvPath, png));
  // Comes last, so the results are already on standard output when a failed plot turns the exit
  // code to 1.
  return ReportPlot(plot, pngPath);
}

}  // namespace structpf::cli
