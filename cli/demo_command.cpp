#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "commands.hpp"
#include "data/atomic_file.hpp"
#include "data/csv.hpp"
#include "data/number_text.hpp"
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
constexpr ModelParams kTruth{0.25, 0.03, 0.08, 1.0 / 250.0, 0.01};
constexpr double kV0 = 100.0;
constexpr double kDebt = 80.0;
constexpr double kMaturity = 1.0;
constexpr int kObservations = 500;
constexpr std::uint32_t kFirmSeed = 42;
// 500 particles: the estimation takes about 10 s on one core of a 2020s
// machine (about 140 filter runs of 500 observations), well inside a minute.
constexpr int kParticles = 500;
constexpr int kFilterSeed = 7;

constexpr char kCsvName[] = "demo.csv";
constexpr char kPngName[] = "demo.png";

std::string InDir(const std::string& dir, const char* name) {
  if (dir.empty() || dir == ".") {
    return name;
  }
  return dir.back() == '/' ? dir + name : dir + "/" + name;
}

// Two panels over time: the values above, the default probability below.
std::string PlotScript(const std::string& csvPath, const std::string& pngPath) {
  return "set terminal pngcairo size 1000,800 noenhanced\n"
         "set output " + GnuplotQuoted(pngPath) + "\n"
         "set datafile separator comma\n"
         "set datafile columnheaders\n"
         "set multiplot layout 2,1 title 'structpf demo: a simulated firm, filtered at the estimated parameters'\n"
         "set xlabel 'time (years)'\n"
         "set ylabel 'value'\n"
         "set key top left\n"
         "set grid\n"
         "plot " + GnuplotQuoted(csvPath) + " using 1:2 with lines lw 1 title 'observed equity', \\\n"
         "     '' using 1:5 with lines lw 2 title 'true asset value', \\\n"
         "     '' using 1:7 with lines lw 1 dt 2 title 'filtered asset value'\n"
         "set ylabel 'probability'\n"
         "set yrange [0:1]\n"
         "set key bottom right\n"
         "plot " + GnuplotQuoted(csvPath) + " using 1:8 with lines lw 1 title 'default probability within the maturity (pd)'\n"
         "unset multiplot\n"
         "set output\n";
}

std::string ZScore(double estimate, double truth, double se) {
  return Short((estimate - truth) / se, 2);
}

}  // namespace

CLI::App* AddDemoCommand(CLI::App& app, DemoOptions& o) {
  CLI::App* cmd = app.add_subcommand("demo", "Simulate a firm, estimate its parameters and filter it");
  cmd->add_option("--output-dir", o.outputDir, "directory for demo.csv and demo.png (default: the current one)")
      ->type_name("DIR");
  cmd->add_flag("--json", o.json, "print the results as JSON");
  cmd->footer(
      "The firm: 500 daily observations (dt = 1/250), V0 = 100, debt 80 due in 1 year,\n"
      "sigma 0.25, mu 0.08, r 0.03, delta 0.01. Estimated with 500 particles, then filtered\n"
      "at the estimate. Writes demo.csv (t, equity, debt, maturity, asset_value, loglik,\n"
      "mean_asset_value, pd: the default probability within the maturity) and, where gnuplot\n"
      "is installed, demo.png: the values over time, and pd below them.\n\n"
      "Example:\n"
      "  structpf demo");
  return cmd;
}

int RunDemoCommand(const DemoOptions& o) {
  const std::string csvPath = InDir(o.outputDir, kCsvName);
  const std::string pngPath = InDir(o.outputDir, kPngName);
  AtomicFile csvFile(csvPath);
  AtomicFile pngFile(pngPath);

  const SimulatedFirm firm = SimulateFirm(kTruth, kV0, kDebt, kMaturity, kObservations, kFirmSeed);
  const FirmView view{firm.equity.data(), firm.debt.data(), firm.maturity.data(), kObservations};
  const EstimateSettings settings{kTruth.r, kTruth.dt, kParticles, kFilterSeed};

  Progress progress;
  FirmEstimate e;
  FilteredSeries filtered;
  FilteredSeries filteredAtTruth;
  RunWithConsoleLog(progress, [&] {
    const FreeParams start = DefaultStart(view, settings.r, settings.dt);
    e = EstimateFirm(view, settings, start, [&](int evaluation, double logLik) {
      progress.Show("demo: estimating, evaluation " + std::to_string(evaluation) + ", log-likelihood " +
                    Short(logLik, 10));
    });
    progress.Clear();
    filtered = FilterFirm(view, ToModelParams(e.estimate, settings.r, settings.dt), kParticles, kFilterSeed, {},
                          FilterExtras{true, kMaturityHorizon});
    filteredAtTruth = FilterFirm(view, kTruth, kParticles, kFilterSeed);
  });
  const double tracking = RelativeTrackingError(filtered.meanV, firm.assetValue);
  const double trackingAtTruth = RelativeTrackingError(filteredAtTruth.meanV, firm.assetValue);
  const double logLikAtTruth = filteredAtTruth.sumLogLik;
  const std::vector<double>& pd = filtered.credit[static_cast<std::size_t>(CreditMeasureIndex("pd"))];

  std::string csv;
  AppendCsvRecord(csv, {"t", "equity", "debt", "maturity", "asset_value", "loglik", "mean_asset_value", "pd"});
  for (int k = 0; k < kObservations; ++k) {
    const auto i = static_cast<std::size_t>(k);
    AppendCsvRecord(csv, {FormatNumber(k * kTruth.dt), FormatNumber(firm.equity[i]), FormatNumber(firm.debt[i]),
                          FormatNumber(firm.maturity[i]), FormatNumber(firm.assetValue[i]),
                          FormatNumber(filtered.logLik[i]), FormatNumber(filtered.meanV[i]), FormatNumber(pd[i])});
  }
  csvFile.Commit(csv);

  std::string plotError;
  const PlotOutcome plot = RunGnuplot(PlotScript(csvPath, pngFile.temporaryPath()), plotError);
  if (plot == PlotOutcome::kDone) {
    pngFile.CommitWritten();
  }

  if (o.json) {
    const Json doc = {
        {"observations", kObservations},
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
        {"loglik_at_truth", JsonNumber(logLikAtTruth)},
        {"tracking_error", JsonNumber(tracking)},
        {"tracking_error_at_truth", JsonNumber(trackingAtTruth)},
        {"last_pd", JsonNumber(pd.back())},
        {"evaluations", e.evaluations},
        {"hessian_evaluations", e.hessianEvaluations},
        {"elapsed_seconds", JsonNumber(e.elapsedSeconds)},
        {"note", e.note},
        {"csv", csvPath},
        {"png", plot == PlotOutcome::kDone ? Json(pngPath) : Json(nullptr)}};
    WriteStdout(doc.dump(2) + "\n");
  } else {
    std::string t;
    t += "A firm simulated from the model: " + std::to_string(kObservations) +
         " daily observations (dt = 1/250), V0 = 100,\n"
         "debt 80 due in 1 year, r = 0.03; estimated with " + std::to_string(kParticles) +
         " particles, seed " + std::to_string(kFilterSeed) + ".\n\n";
    t += Pad("", 10) + Pad("true", 8) + Pad("estimate", 12) + Pad("std. error", 12) + "(estimate - true) / s.e.\n";
    const auto row = [&](const char* name, double truth, double x, double se) {
      t += Pad(name, 10) + Pad(Short(truth), 8) + Pad(Short(x, 4), 12) + Pad(Short(se, 3), 12) +
           ZScore(x, truth, se) + "\n";
    };
    row("sigma", kTruth.sigma, e.estimate.sigma, e.stdError.sigma);
    row("mu", kTruth.mu, e.estimate.mu, e.stdError.mu);
    row("delta", kTruth.delta, e.estimate.delta, e.stdError.delta);
    t += "\nlog-likelihood " + Short(e.logLik, 8) + " at the estimate, " + Short(logLikAtTruth, 8) +
         " at the truth\n";
    t += "tracking error of the filtered asset value (RMS of filtered / true - 1): " +
         Short(tracking * 100.0, 3) + " % at the estimate, " + Short(trackingAtTruth * 100.0, 3) +
         " % at the truth\n";
    t += "default probability within the maturity at the last observation: " + Short(pd.back(), 4) +
         " (at the estimate)\n";
    t += std::to_string(e.evaluations) + " + " + std::to_string(e.hessianEvaluations) + " filter runs in " +
         Short(e.elapsedSeconds, 3) + " s\n";
    if (!e.note.empty()) {
      t += "note: " + e.note + "\n";
    }
    t += "\nwrote " + csvPath;
    if (plot == PlotOutcome::kDone) {
      t += " and " + pngPath;
    }
    t += "\n";
    WriteStdout(t);
  }
  if (plot == PlotOutcome::kNotInstalled) {
    WriteStderr("structpf: gnuplot is not installed, so there is no " + pngPath +
                " (Debian package gnuplot-nox)\n");
  } else if (plot == PlotOutcome::kFailed) {
    WriteStderr("structpf: " + pngPath + " was not written: " + plotError + "\n");
    return 1;
  }
  return 0;
}

}  // namespace structpf::cli
