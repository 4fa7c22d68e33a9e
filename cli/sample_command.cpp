#include <algorithm>
#include <climits>
#include <memory>
#include <stdexcept>
#include <tuple>
#include <string>
#include <vector>

#include "commands.hpp"
#include "data/csv.hpp"
#include "data/firm_table.hpp"
#include "data/input_error.hpp"
#include "data/number_text.hpp"
#include "data/run_settings.hpp"
#include "estimation/result_columns.hpp"
#include "estimation/mcmc_diagnostics.hpp"
#include "estimation/sample.hpp"
#include "filter/run_filter.hpp"
#include "fields.hpp"
#include "flags.hpp"
#include "gnuplot.hpp"
#include "output.hpp"
#include "result_fields.hpp"
#include "terminal.hpp"

namespace structpf::cli {
namespace {

struct Run {
  const SampleOptions& o;
  SampleSettings settings;
  StartOverride start;
  Windows windows;
  Shard shard;
  int threads;
  std::string inputSha256;
};

Prior PriorFlag(const std::string& flag, const std::string& text, int i, const Prior& otherwise) {
  if (text.empty()) {
    return otherwise;
  }
  try {
    return ParsePrior(text, i);
  } catch (const std::invalid_argument& e) {
    throw UsageError(flag + ": " + e.what());
  }
}

std::vector<Field> SettingFields(const Run& run) {
  const SampleSettings& s = run.settings;
  return {Num(kSettingR, s.r),
          Num(kSettingDt, s.dt),
          Text(kSettingParticles, s.particles == kAutoParticles ? "auto" : std::to_string(s.particles)),
          Int(kSettingSeed, s.seed),
          Text(kSettingHorizon, IsHorizon(s.horizon) ? FormatNumber(s.horizon) : "maturity"),
          Text(kSettingStart, run.o.start),
          Int(kSettingChains, s.chains),
          Int(kSettingIterations, s.iterations),
          Int(kSettingBurnIn, s.burnIn),
          Int(kSettingThin, s.thin),
          Text(kSettingPriorSigma, PriorText(s.priors[0])),
          Text(kSettingPriorMu, PriorText(s.priors[1])),
          Text(kSettingPriorDelta, PriorText(s.priors[2])),
          Int(kSettingWindow, run.windows.length),
          Int(kSettingStep, run.windows.step),
          Text(kSettingWarmStart, "no"),
          Text(kSettingShard, std::to_string(run.shard.index) + "/" + std::to_string(run.shard.count)),
          Text(kSettingFirmColumn, run.o.firmColumn),
          Text(kSettingInput, BaseName(run.o.data)),
          Text(kSettingInputSha256, run.inputSha256),
          Text(kSettingVersion, STRUCTPF_VERSION)};
}

void Append(std::vector<Field>& fields, const std::vector<Field>& more) {
  fields.insert(fields.end(), more.begin(), more.end());
}

// The part's name in messages and tables.
std::string PartName(const PanelPosterior& r, bool panel, bool windowed) {
  std::string name = panel ? "firm '" + r.id + "'" : "the firm";
  if (windowed) {
    name += ", window at observations " + std::to_string(r.first + 1) + " to " + std::to_string(r.last + 1);
  }
  return name;
}

// The columns that say which part a row belongs to.
std::vector<Field> PartFields(const PanelPosterior* r, bool panel, bool windowed) {
  std::vector<Field> fields;
  if (panel) {
    fields.push_back(Text(kResultFirm, r != nullptr ? r->id : ""));
  }
  if (windowed) {
    fields.push_back(Int("first_obs", r != nullptr ? r->first + 1 : 0));
    fields.push_back(Int("last_obs", r != nullptr ? r->last + 1 : 0));
  }
  return fields;
}

std::vector<Field> DrawFields(const Draw* d) {
  const double nan = std::nan("");
  std::vector<Field> fields{Int("chain", d != nullptr ? d->chain + 1 : 0),
                            Int("iteration", d != nullptr ? d->iteration : 0),
                            Num(kResultSigma, d != nullptr ? d->theta.sigma : nan),
                            Num(kResultMu, d != nullptr ? d->theta.mu : nan),
                            Num(kResultDelta, d != nullptr ? d->theta.delta : nan),
                            Num(kLogLikColumn, d != nullptr ? d->logLik : nan),
                            Int("accepted", d != nullptr && d->accepted ? 1 : 0)};
  for (int m = 0; m < kPosteriorCreditCount; ++m) {
    fields.push_back(Num(std::string("last_") + kPosteriorCredit[m], d != nullptr ? d->last[static_cast<std::size_t>(m)] : nan));
  }
  return fields;
}

std::vector<Field> StatusFields(const PanelPosterior* r) {
  return {Text(kResultStatus, r == nullptr || r->ok ? kStatusOk : kStatusFailed), Text(kResultNote, r != nullptr && !r->ok ? r->error : "")};
}

double Mean(const std::vector<double>& x) {
  double sum = 0.0;
  for (const double v : x) {
    sum += v;
  }
  return sum / static_cast<double>(x.size());
}

std::vector<Field> SummaryFields(const PosteriorSummary* s, const PanelPosterior* r) {
  const double nan = std::nan("");
  const bool has = s != nullptr;
  const FirmPosterior* p = r != nullptr && r->ok ? &r->posterior : nullptr;
  return {Text("quantity", has ? s->name : ""),
          Num("mean", has ? s->mean : nan),
          Num("sd", has ? s->sd : nan),
          Num("q2.5", has ? s->q025 : nan),
          Num("q50", has ? s->q50 : nan),
          Num("q97.5", has ? s->q975 : nan),
          Num("rhat", has ? s->rhat : nan),
          Num("ess_bulk", has ? s->bulkEss : nan),
          Num("ess_tail", has ? s->tailEss : nan),
          Num("acceptance", p != nullptr ? Mean(p->acceptance) : nan),
          Int("particles_used", p != nullptr ? p->particles : 0),
          Num("loglik_sd", p != nullptr ? p->logLikSd : nan)};
}

std::string Table(const PanelPosterior& r, const SampleSettings& s, const std::string& name) {
  const FirmPosterior& p = r.posterior;
  std::string t = name + ": " + Counted(static_cast<std::size_t>(r.observations()), "observation") + ", " +
                  Counted(static_cast<std::size_t>(s.chains), "chain") + " of " + std::to_string(s.iterations) +
                  " iterations after " + std::to_string(s.burnIn) + " of burn-in, thinned by " +
                  std::to_string(s.thin) + "; " + std::to_string(p.particles) + " particles" +
                  (p.particlesChosen ? " (auto)" : "") + ", log-likelihood sd " + ShortNumber(p.logLikSd, 3) + "\n";
  t += Pad("", 24) + Pad("mean", 12) + Pad("sd", 12) + Pad("2.5 %", 12) + Pad("50 %", 12) + Pad("97.5 %", 12) +
       Pad("R-hat", 8) + Pad("bulk ESS", 10) + "tail ESS\n";
  for (const PosteriorSummary& q : p.summary) {
    t += Pad(q.name, 24) + Pad(ShortNumber(q.mean), 12) + Pad(ShortNumber(q.sd, 3), 12) +
         Pad(ShortNumber(q.q025), 12) + Pad(ShortNumber(q.q50), 12) + Pad(ShortNumber(q.q975), 12) +
         Pad(ShortNumber(q.rhat, 4), 8) + Pad(ShortNumber(q.bulkEss, 4), 10) + ShortNumber(q.tailEss, 4) + "\n";
  }
  double lo = 1.0;
  double hi = 0.0;
  for (const double a : p.acceptance) {
    lo = std::min(lo, a);
    hi = std::max(hi, a);
  }
  t += "acceptance " + ShortNumber(Mean(p.acceptance), 3) + " (chains " + ShortNumber(lo, 3) + " to " +
       ShortNumber(hi, 3) + "); start at the maximum-likelihood estimate sigma " +
       ShortNumber(p.estimate.estimate.sigma) + ", mu " + ShortNumber(p.estimate.estimate.mu) + ", delta " +
       ShortNumber(p.estimate.estimate.delta) + "; " + ShortNumber(p.elapsedSeconds, 3) + " s\n";
  if (p.failedRuns > 0) {
    t += "note: " + Counted(static_cast<std::size_t>(p.failedRuns), "proposal") +
         " where an inversion failed, rejected\n";
  }
  return t;
}

// Trace and density of sigma, mu and delta, one firm's kept draws.
void Plot(const std::string& path, const FirmPosterior& p, int chains) {
  std::string data;
  for (int c = 0; c < chains; ++c) {
    data += "$chain" + std::to_string(c + 1) + " << EOD\n";
    for (const Draw& d : p.draws) {
      if (d.chain == c) {
        data += std::to_string(d.iteration) + " " + FormatNumber(d.theta.sigma) + " " + FormatNumber(d.theta.mu) +
                " " + FormatNumber(d.theta.delta) + "\n";
      }
    }
    data += "EOD\n";
  }
  std::string script = "set terminal pngcairo size 1200,900 noenhanced\nset output\n" + data +
                       "set multiplot layout 3,2 title 'structpf sample: trace and density of the kept draws'\n"
                       "set grid\nset key off\n";
  const char* names[] = {"sigma", "mu", "delta"};
  for (int q = 0; q < 3; ++q) {
    const std::string column = std::to_string(q + 2);
    script += "set xlabel 'iteration'\nset ylabel '" + std::string(names[q]) + "'\nplot ";
    for (int c = 0; c < chains; ++c) {
      script += std::string(c > 0 ? ", " : "") + "$chain" + std::to_string(c + 1) + " using 1:" + column +
                " with lines lw 1";
    }
    script += "\nset xlabel '" + std::string(names[q]) + "'\nset ylabel 'density'\nplot ";
    for (int c = 0; c < chains; ++c) {
      script += std::string(c > 0 ? ", " : "") + "$chain" + std::to_string(c + 1) + " using " + column +
                ":(1.0 / " + std::to_string(p.draws.size() / static_cast<std::size_t>(chains)) +
                ") smooth kdensity with lines lw 1";
    }
    script += "\n";
  }
  script += "unset multiplot\nset output\n";
  std::string image;
  std::string error;
  switch (RunGnuplot(script, image, error)) {
    case PlotOutcome::kDone: {
      Destination png(path);
      png.Write(image);
      break;
    }
    case PlotOutcome::kNotInstalled:
      WriteStderr("structpf: no plot: gnuplot is not installed (Debian gnuplot-nox)\n");
      break;
    default:
      throw std::runtime_error("the plot failed: " + error);
  }
}

// Every observation's posterior of the credit measures: one row per part,
// observation and measure.
std::string CreditCsv(const std::vector<PanelPosterior>& results, bool panel, bool windowed,
                      const std::vector<Field>& settingFields) {
  std::string csv;
  const auto fields = [&](const PanelPosterior* r, int k, const char* measure, const std::vector<double>* x) {
    const double nan = std::nan("");
    std::vector<Field> f = PartFields(r, panel, windowed);
    f.push_back(Int("observation", r != nullptr ? r->first + k + 1 : 0));
    f.push_back(Text("quantity", measure != nullptr ? measure : ""));
    f.push_back(Num("mean", x != nullptr ? Mean(*x) : nan));
    f.push_back(Num("q2.5", x != nullptr ? Quantile(*x, 0.025) : nan));
    f.push_back(Num("q50", x != nullptr ? Quantile(*x, 0.5) : nan));
    f.push_back(Num("q97.5", x != nullptr ? Quantile(*x, 0.975) : nan));
    Append(f, settingFields);
    return f;
  };
  AppendCsvRecord(csv, Names(fields(nullptr, 0, nullptr, nullptr)));
  for (const PanelPosterior& r : results) {
    if (!r.ok) {
      continue;
    }
    for (int k = 0; k < r.observations(); ++k) {
      for (int m = 0; m < kPosteriorCreditCount; ++m) {
        AppendCsvRecord(csv, Cells(fields(&r, k, kPosteriorCredit[m],
                                          &r.posterior.everyCredit[static_cast<std::size_t>(m)]
                                                                  [static_cast<std::size_t>(k)])));
      }
    }
  }
  return csv;
}

int SampleFirms(Run run) {
  const SampleOptions& o = run.o;
  const bool panel = !o.firmColumn.empty();
  const bool windowed = run.windows.length > 0;
  std::vector<FirmSeries> firms;
  if (panel) {
    PanelFile file =
        ReadPanelTable(o.data, ColumnFlagValues(o.columns, o.firmColumn), ColumnName{o.firmColumn, "--firm-column NAME"},
                       {}, false);
    run.inputSha256 = file.table.sha256;
    for (const std::size_t i : ShardMembers(file.firms.size(), run.shard)) {
      firms.push_back(std::move(file.firms[i]));
    }
  } else {
    FirmFile one = ReadFirmFile(o.data, ColumnFlagValues(o.columns));
    run.inputSha256 = one.table.sha256;
    firms.push_back(std::move(one.series));
  }
  Destination out(o.out);
  std::unique_ptr<Destination> summaryOut = o.summary.empty() ? nullptr : std::make_unique<Destination>(o.summary);
  std::unique_ptr<Destination> creditOut =
      o.creditOut.empty() ? nullptr : std::make_unique<Destination>(o.creditOut);
  const std::vector<Field> settingFields = SettingFields(run);
  RunIdentity identity;
  for (const Field& f : settingFields) {
    identity.emplace_back(f.name, f.text);
  }
  identity.emplace_back("every_observation", creditOut ? "yes" : "no");
  identity.emplace_back("equity_column", o.columns.equity);
  identity.emplace_back("debt_column", o.columns.debt);
  identity.emplace_back("maturity_column", o.columns.maturity);
  identity.emplace_back("delimiter", o.columns.delimiter);
  const std::unique_ptr<Journal> journal = JournalBeside(o.out, identity, o.restart);

  Progress progress;
  const std::string unit = windowed ? "window" : "firm";
  const std::vector<PanelPosterior> results = SamplePanel(
      firms, run.settings, run.start, run.windows, run.threads,
      [&](std::size_t done, std::size_t total) {
        progress.Show("sampling: " + std::to_string(done) + " of " + Counted(total, unit) + " done");
      },
      RecordIn(journal.get()), o.data);
  progress.Clear();

  std::string csv;
  std::string summary;
  const auto drawRow = [&](const PanelPosterior* r, const Draw* d) {
    std::vector<Field> f = PartFields(r, panel, windowed);
    Append(f, DrawFields(d));
    Append(f, StatusFields(r));
    Append(f, settingFields);
    return f;
  };
  const auto summaryRow = [&](const PanelPosterior* r, const PosteriorSummary* s) {
    std::vector<Field> f = PartFields(r, panel, windowed);
    Append(f, SummaryFields(s, r));
    Append(f, StatusFields(r));
    Append(f, settingFields);
    return f;
  };
  AppendCsvRecord(csv, Names(drawRow(nullptr, nullptr)));
  AppendCsvRecord(summary, Names(summaryRow(nullptr, nullptr)));
  std::string tables;
  int failed = 0;
  for (const PanelPosterior& r : results) {
    const std::string name = PartName(r, panel, windowed);
    ReportPart(name, r.console, !r.ok, r.error);
    if (!r.ok) {
      ++failed;
      AppendCsvRecord(csv, Cells(drawRow(&r, nullptr)));
      AppendCsvRecord(summary, Cells(summaryRow(&r, nullptr)));
      continue;
    }
    for (const Draw& d : r.posterior.draws) {
      AppendCsvRecord(csv, Cells(drawRow(&r, &d)));
    }
    for (const PosteriorSummary& s : r.posterior.summary) {
      AppendCsvRecord(summary, Cells(summaryRow(&r, &s)));
    }
    tables += Table(r, run.settings, name);
    for (const std::string& w : SummaryWarnings(r.posterior.summary)) {
      WriteStderr("structpf: warning: " + name + ": " + w + "\n");
    }
  }
  if (!o.plot.empty() && !results.empty() && results.front().ok) {
    Plot(o.plot, results.front().posterior, run.settings.chains);
  }
  if (summaryOut) {
    summaryOut->Write(summary);
  }
  if (creditOut) {
    creditOut->Write(CreditCsv(results, panel, windowed, settingFields));
  }
  std::string priorLine = "prior: sigma " + PriorText(run.settings.priors[0]) + ", mu " +
                          PriorText(run.settings.priors[1]) + ", delta " + PriorText(run.settings.priors[2]) + "\n";
  if (out.isFile()) {
    out.Write(csv);
    if (journal) {
      journal->Remove();
    }
    WriteStdout(tables + priorLine + Counted(results.size(), unit) + " sampled, " + std::to_string(failed) +
                " failed; draws in " + o.out + "\n");
  } else {
    WriteStderr(tables + priorLine);
    WriteStdout(csv);
  }
  return failed > 0 ? 1 : 0;
}

}  // namespace

CLI::App* AddSampleCommand(CLI::App& app, SampleOptions& o) {
  CLI::App* cmd = app.add_subcommand("sample", "The posterior of sigma, mu and delta by particle marginal Metropolis-Hastings");
  cmd->add_option("DATA", o.data, "CSV file with columns equity, debt, maturity")->type_name("FILE")->required();
  AddColumnFlags(*cmd, o.columns);
  cmd->add_option("--r", o.r, "riskless rate, continuously compounded (given)")->type_name("NUMBER")->required();
  cmd->add_option("--dt", o.dt, "time between two observations, > 0 (given)")->type_name("NUMBER")->required();
  cmd->add_option("--particles", o.particles,
                  "particles M of every filter run, >= 3, or auto: chosen so that the log-likelihood estimate's "
                  "standard deviation at the start is about 1.1")
      ->type_name("INT|auto")
      ->required();
  cmd->add_option("--seed", o.seed, "the seed every draw derives from, by chain and iteration")
      ->type_name("INT")
      ->required();
  cmd->add_option("--chains", o.chains, "chains, >= 1")->type_name("INT")->capture_default_str();
  cmd->add_option("--iterations", o.iterations, "iterations of each chain after the burn-in")
      ->type_name("INT")
      ->capture_default_str();
  cmd->add_option("--burn-in", o.burnIn, "iterations of each chain first, adapting the proposal, not kept")
      ->type_name("INT")
      ->capture_default_str();
  cmd->add_option("--thin", o.thin, "keep every K-th iteration after the burn-in")->type_name("K")->capture_default_str();
  for (const auto& [flag, text, example] :
       {std::tuple{"--prior-sigma", &o.priorSigma, "loguniform:0.0001,10"},
        std::tuple{"--prior-mu", &o.priorMu, "uniform:-10,10"},
        std::tuple{"--prior-delta", &o.priorDelta, "loguniform:1e-06,1"}}) {
    cmd->add_option(flag, *text,
                    std::string("prior FAMILY:A,B (uniform, loguniform, normal, lognormal), truncated to the search "
                                "box; default ") + example)
        ->type_name("PRIOR");
  }
  cmd->add_option("--start", o.start, "the maximum-likelihood search's start values, any of sigma=S,mu=MU,delta=D")
      ->type_name("LIST");
  cmd->add_option("--out", o.out, "write the kept draws as CSV to this file (default: standard output)")
      ->type_name("FILE");
  cmd->add_option("--summary", o.summary, "write the summary as CSV to this file, one row per firm and quantity")
      ->type_name("FILE");
  cmd->add_option("--every-observation", o.creditOut,
                  "write every observation's posterior of the mean asset value, dd, pd and pd_rn to this CSV file")
      ->type_name("FILE");
  cmd->add_option("--plot", o.plot, "trace and density of sigma, mu and delta as a PNG (one firm; gnuplot)")
      ->type_name("FILE");
  cmd->add_option("--firm-column", o.firmColumn, "the column naming each row's firm: a panel of firms")
      ->type_name("NAME");
  AddPanelFlags(*cmd, o.threads, o.shard);
  cmd->add_option("--horizon", o.horizon, "horizon of the credit measures, > 0 (default: each maturity)")
      ->type_name("NUMBER");
  cmd->add_option("--window", o.window, "rolling windows of N observations: one posterior per firm and window")
      ->type_name("N");
  cmd->add_option("--step", o.step, "observations between the starts of two windows, >= 1 (with --window)")
      ->type_name("S");
  cmd->add_flag("--restart", o.restart, "discard the journal of an interrupted run of --out and start afresh");
  cmd->footer(
      "Particle marginal Metropolis-Hastings: a random walk in (ln sigma, mu, ln delta) from the\n"
      "maximum-likelihood estimate, its covariance 2.38^2/3 times the estimate's inverse observed\n"
      "information, adapted during the burn-in only (adaptive Metropolis); the target is the prior\n"
      "times the filter's estimate of the likelihood given the first observation, a fresh filter\n"
      "run (a seed of its own from the seed, the chain and the iteration) at every proposal. At\n"
      "each kept draw a run of its own gives the last observation's mean asset value, dd, pd and\n"
      "pd_rn. The summary gives each quantity's mean, sd, 2.5/50/97.5 % quantiles, rank-normalised\n"
      "split R-hat and bulk and tail ESS, and warns where R-hat > 1.01 or an ESS < 400.\n"
      "Every draw is the same on any number of threads and shards; panels, shards, merge and\n"
      "the journal of --out work as for estimate.\n\n"
      "Examples:\n"
      "  structpf sample firm.csv --r 0.03 --dt 0.004 --particles auto --seed 7 --out draws.csv\n"
      "  structpf sample panel.csv --firm-column id --r 0.03 --dt 0.004 --particles 100 --seed 7 \\\n"
      "      --chains 4 --iterations 2000 --burn-in 500 --thin 2 --shard 0/4 --out part0.csv");
  return cmd;
}

int RunSampleCommand(const SampleOptions& o) {
  SampleSettings s{FiniteFlag("--r", o.r), PositiveFlag("--dt", o.dt), kAutoParticles,
                   SeedFlag("--seed", o.seed).bits};
  if (o.particles != "auto") {
    s.particles = WholeFlag("--particles", o.particles, kMinParticles, INT_MAX, "particles");
  }
  s.chains = WholeFlag("--chains", o.chains, 1, 1000, "chains");
  s.burnIn = WholeFlag("--burn-in", o.burnIn, 0, INT_MAX / 2, "iterations");
  s.thin = WholeFlag("--thin", o.thin, 1, INT_MAX / 8, "iterations");
  s.iterations = WholeFlag("--iterations", o.iterations, 4 * s.thin, INT_MAX / 2, "iterations (4 kept draws at the least)");
  const Priors defaults = DefaultPriors();
  s.priors = {PriorFlag("--prior-sigma", o.priorSigma, 0, defaults[0]), PriorFlag("--prior-mu", o.priorMu, 1, defaults[1]),
              PriorFlag("--prior-delta", o.priorDelta, 2, defaults[2])};
  s.horizon = HorizonFlag(o.horizon);
  s.everyObservation = !o.creditOut.empty();
  const StartOverride start = o.start.empty() ? StartOverride{} : StartFlag("--start", o.start);
  Windows windows;
  if (!o.window.empty()) {
    windows.length = WholeFlag("--window", o.window, kMinEstimationObservations, INT_MAX, "observations");
    if (o.step.empty()) {
      throw UsageError("--window: needs --step S, the observations between the starts of two windows");
    }
    windows.step = WholeFlag("--step", o.step, 1, INT_MAX, "observations");
  } else if (!o.step.empty()) {
    throw UsageError("--step: needs --window N");
  }
  if (o.firmColumn.empty() && !o.shard.empty()) {
    throw UsageError("--shard: needs --firm-column; a file without a firm column holds one firm");
  }
  if (!o.plot.empty() && (!o.firmColumn.empty() || windows.length > 0)) {
    throw UsageError("--plot: draws one firm's chains; expected a file of one firm without --window");
  }
  return SampleFirms(Run{o, s, start, windows, ShardFlag(o.shard), ThreadsFlag(o.threads), ""});
}

}  // namespace structpf::cli
