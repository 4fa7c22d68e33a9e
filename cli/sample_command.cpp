/*
 * Adds the sample subcommand and runs it: it draws from the posterior of sigma, mu and delta for
 * each firm or window and writes draws, summaries, credit quantiles and a plot. RunSampleCommand
 * checks the flags and builds the settings and the RunRecord; SampleFirms then opens the outputs,
 * reads the input, samples and prints. The row builders take pointers, and a null one yields the
 * same columns without values, which serves for headers and failed parts. The record must be
 * complete before its fields are made, as they are repeated on draw, summary and credit rows.
 */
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
#include "estimation/sample_panel.hpp"
#include "estimation/search_coordinates.hpp"
#include "filter/run_filter.hpp"
#include "estimation_flags.hpp"
#include "fields.hpp"
#include "flags.hpp"
#include "gnuplot.hpp"
#include "output.hpp"
#include "panel_input.hpp"
#include "result_fields.hpp"
#include "setting_fields.hpp"
#include "terminal.hpp"

namespace structpf::cli {
namespace {

// Bundles what SampleFirms needs. The options are held by reference and must outlive the run; the
// settings and the record are copies, so SampleFirms can fill in the record without changing the
// caller's.
struct Run {
  const SampleOptions& o;
  SamplePanelSettings settings;
  RunRecord record;
};

// --prior-sigma, --prior-mu, --prior-delta.
std::string PriorFlagName(std::size_t i) { return std::string("--prior-") + Name(static_cast<int>(i)); }

// An empty text keeps the prior passed as otherwise. A text that ParsePrior refuses becomes a
// UsageError that starts with the flag, so the user sees which of the three priors was wrong.
Prior PriorFlag(const std::string& text, std::size_t i, const Prior& otherwise) {
  if (text.empty()) {
    return otherwise;
  }
  try {
    return ParsePrior(text, static_cast<int>(i));
  } catch (const std::invalid_argument& e) {
    throw UsageError(PriorFlagName(i) + ": " + e.what());
  }
}

void Append(std::vector<Field>& fields, const std::vector<Field>& more) {
  fields.insert(fields.end(), more.begin(), more.end());
}

// One draw as named fields, with the chain counted from 1 in the output though Draw counts it from
// 0. Without a draw the names and their order stay the same, with 0 for the whole numbers and NaN
// for the others, so header, failed and normal rows line up.
std::vector<Field> DrawFields(const Draw* d) {
  const double nan = std::nan("");
  std::vector<Field> fields{Int(kDrawChain, d != nullptr ? d->chain + 1 : 0),
                            Int(kDrawIteration, d != nullptr ? d->iteration : 0),
                            Num(kResultSigma, d != nullptr ? d->theta.sigma : nan),
                            Num(kResultMu, d != nullptr ? d->theta.mu : nan),
                            Num(kResultDelta, d != nullptr ? d->theta.delta : nan),
                            Num(kLogLikColumn, d != nullptr ? d->logLik : nan),
                            Int(kDrawAccepted, d != nullptr && d->accepted ? 1 : 0)};
  for (int m = 0; m < kPosteriorCreditCount; ++m) {
    fields.push_back(Num(LastCreditColumn(m), d != nullptr ? d->last[static_cast<std::size_t>(m)] : nan));
  }
  return fields;
}

// A null result, as used for headers, counts as ok with an empty note; only a result that failed
// carries its error text.
std::vector<Field> StatusFields(const PanelPosterior* r) {
  return {Text(kResultStatus, r == nullptr || r->ok ? kStatusOk : kStatusFailed), Text(kResultNote, r != nullptr && !r->ok ? r->error : "")};
}

// Divides by the size without a test, so an empty vector gives 0/0, which is NaN.
double Mean(const std::vector<double>& x) {
  double sum = 0.0;
  for (const double v : x) {
    sum += v;
  }
  return sum / static_cast<double>(x.size());
}

// Joins one quantity's statistics with figures of the whole run. Acceptance, particles and the
// log-likelihood sd do not depend on the quantity, so they repeat on each summary row of the same
// part. A failed part has no posterior to read, hence p stays null and the row gets NaN and 0.
std::vector<Field> SummaryFields(const PosteriorSummary* s, const PanelPosterior* r) {
  const double nan = std::nan("");
  const FirmPosterior* p = r != nullptr && r->ok ? &r->posterior : nullptr;
  std::vector<Field> fields{Text(kSummaryQuantity, s != nullptr ? s->name : "")};
  for (std::size_t c = 0; c < kSummaryColumnCount; ++c) {
    // The names and the values are matched by index alone, so kSummaryColumns and SummaryValues
    // must keep the same order.
    fields.push_back(Num(kSummaryColumns[c], s != nullptr ? SummaryValues(*s)[c] : nan));
  }
  fields.push_back(Num("acceptance", p != nullptr ? Mean(p->acceptance) : nan));
  fields.push_back(Int("particles_used", p != nullptr ? p->particles : 0));
  fields.push_back(Num("loglik_sd", p != nullptr ? p->logLikSd : nan));
  return fields;
}

// The readable report of one part that succeeded: a line on the run, one line per quantity, then
// acceptance and the starting estimate. The numbers are shortened for reading here, while the full
// values go to the CSV and JSON fields.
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
  // Acceptance rates lie between 0 and 1, so starting at the opposite ends lets the first chain
  // replace both. Rates of 0.25 and 0.31 leave lo at 0.25 and hi at 0.31.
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
void Plot(Destination& png, const FirmPosterior& p, int chains) {
  std::string data;
  // Writes one inline data block per chain, named from $chain1 on to match the chain numbers of
  // the draws CSV. The draws are filtered by chain, so they need not be grouped, but the lines of
  // a trace follow their order in p.draws.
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
  // The blocks come before the plot commands because gnuplot must know a block before it is used.
  // An output set without a name sends the PNG to standard output, and the layout of three rows by
  // two columns fits a trace and a density for each parameter.
  std::string script = "set terminal pngcairo size 1200,900 noenhanced\nset output\n" + data +
                       "set multiplot layout 3,2 title 'structpf sample: trace and density of the kept draws'\n"
                       "set grid\nset key off\n";
  const char* names[] = {"sigma", "mu", "delta"};
  for (int q = 0; q < 3; ++q) {
    // Column 1 of a block is the iteration, so sigma, mu and delta sit in columns 2, 3 and 4,
    // which is q + 2.
    const std::string column = std::to_string(q + 2);
    script += "set xlabel 'iteration'\nset ylabel '" + std::string(names[q]) + "'\nplot ";
    for (int c = 0; c < chains; ++c) {
      script += std::string(c > 0 ? ", " : "") + "$chain" + std::to_string(c + 1) + " using 1:" + column +
                " with lines lw 1";
    }
    script += "\nset xlabel '" + std::string(names[q]) + "'\nset ylabel 'density'\nplot ";
    for (int c = 0; c < chains; ++c) {
      // The weight is one over the draws of a chain, so that each density has an area of 1. With
      // 4000 draws in 4 chains each point weighs 1/1000; this relies on every chain keeping the
      // same number of draws.
      script += std::string(c > 0 ? ", " : "") + "$chain" + std::to_string(c + 1) + " using " + column +
                ":(1.0 / " + std::to_string(p.draws.size() / static_cast<std::size_t>(chains)) +
                ") smooth kdensity with lines lw 1";
    }
    script += "\n";
  }
  script += "unset multiplot\nset output\n";
  std::string image;
  std::string error;
  // A missing gnuplot costs only the picture: the message is printed and the run goes on to its
  // other outputs. Any other failure throws and ends the command.
  switch (RunGnuplot(script, image, error)) {
    case PlotOutcome::kDone:
      png.Write(image);
      break;
    case PlotOutcome::kNotInstalled:
      WriteStderr("structpf: no plot: gnuplot is not installed (Debian gnuplot-nox)\n");
      break;
    default:
      throw std::runtime_error("the plot failed: " + error);
  }
}

// Every observation's posterior of the credit measures: one row per part,
// observation and measure.
std::string CreditCsv(const std::vector<PanelPosterior>& results, const PartColumns& parts,
                      const std::vector<Field>& settingFields) {
  std::string csv;
  // Builds both the header and the data rows, so the two cannot drift apart. The observation is
  // numbered from 1 and shifted by the start of the part: with first 10 and k 2 the cell says 13.
  const auto fields = [&](const PanelPosterior* r, int k, const char* measure, const std::vector<double>* x) {
    const double nan = std::nan("");
    std::vector<Field> f = parts.Of(r);
    f.push_back(Int("observation", r != nullptr ? r->first + k + 1 : 0));
    f.push_back(Text(kSummaryQuantity, measure != nullptr ? measure : ""));
    f.push_back(Num("mean", x != nullptr ? Mean(*x) : nan));
    f.push_back(Num("q2.5", x != nullptr ? Quantile(*x, 0.025) : nan));
    f.push_back(Num("q50", x != nullptr ? Quantile(*x, 0.5) : nan));
    f.push_back(Num("q97.5", x != nullptr ? Quantile(*x, 0.975) : nan));
    Append(f, settingFields);
    return f;
  };
  AppendCsvRecord(csv, Names(fields(nullptr, 0, nullptr, nullptr)));
  for (const PanelPosterior& r : results) {
    // A failed part has no draws to summarise and leaves no row here; it still shows up in the
    // draws and the summary with its failed status.
    if (!r.ok) {
      continue;
    }
    for (int k = 0; k < r.observations(); ++k) {
      for (int m = 0; m < kPosteriorCreditCount; ++m) {
        // everyCredit is indexed by measure and then by observation, and each entry is the vector
        // of draws that the mean and the quantiles are taken over. It is filled for this purpose
        // only when everyObservation is set, which RunSampleCommand does when --every-observation
        // is given.
        AppendCsvRecord(csv, Cells(fields(&r, k, kPosteriorCredit[m],
                                          &r.posterior.everyCredit[static_cast<std::size_t>(m)]
                                                                  [static_cast<std::size_t>(k)])));
      }
    }
  }
  return csv;
}

// Carries one run from opened outputs to printed results. It returns 1 when at least one part
// failed, even though the parts that succeeded are still written, and 0 otherwise.
int SampleFirms(Run run) {
  const SampleOptions& o = run.o;
  const SampleSettings& s = run.settings.sample;
  const bool panel = !o.firmColumn.empty();
  const bool windowed = run.settings.windows.length > 0;
  // The outputs first: one that is refused (another run writing it) is
  // refused before the input is read.
  Destination out(o.out, {o.data});
  // An output whose flag was not given stays a null pointer, and the later writes test for that.
  const auto another = [&](const std::string& path) {
    return path.empty() ? nullptr : std::make_unique<Destination>(path, std::vector<std::string>{o.data});
  };
  const std::unique_ptr<Destination> summaryOut = another(o.summary);
  const std::unique_ptr<Destination> creditOut = another(o.creditOut);
  const std::unique_ptr<Destination> plotOut = another(o.plot);
  PanelFile file = ReadFirms(o.data, o.columns, RateUnitFlag(o.rateUnit), o.firmColumn, o.oneFirm, windowed);
  // The checksum and the date column are known only once the input is read. They have to be in the
  // record before SettingFields below turns it into the cells that each row repeats.
  run.record.inputSha256 = file.table.sha256;
  run.record.dateColumn = DateColumnRead(file.table, file.columns);
  CountSteps(file, o.columns, s.dt, panel, run.record);
  RefuseMonthsWithoutDates(file, run.settings.windows, o.window);
  const std::vector<FirmSeries> firms = TakeShard(file, run.record.shard, o.data, panel, s.dt);
  const std::vector<Field> settingFields = SettingFields(kSampleRecords, run.record);
  const PartColumns parts(file, firms, panel, run.settings.windows);
  const auto drawRow = [&](const PanelPosterior* r, const Draw* d) {
    std::vector<Field> f = parts.Of(r);
    Append(f, DrawFields(d));
    Append(f, StatusFields(r));
    Append(f, settingFields);
    return f;
  };
  const auto summaryRow = [&](const PanelPosterior* r, const PosteriorSummary* q) {
    std::vector<Field> f = parts.Of(r);
    Append(f, SummaryFields(q, r));
    Append(f, StatusFields(r));
    Append(f, settingFields);
    return f;
  };
  // Calling the row builders with null pointers gives the headers before any result exists, so a
  // clash of column names can be refused before the sampling rather than after it.
  const std::vector<std::string> drawHeader = Names(drawRow(nullptr, nullptr));
  const std::vector<std::string> summaryHeader = Names(summaryRow(nullptr, nullptr));
  parts.RefuseClash(drawHeader);
  parts.RefuseClash(summaryHeader);
  const std::unique_ptr<Journal> journal =
      PanelJournal(out, o.journal, settingFields, o.columns, o.rateUnit, o.restart,
                   {{"every_observation", creditOut ? "yes" : "no"}});

  const PartCount count = CountParts(firms, run.settings.windows, run.settings.minObservations);
  Progress progress;
  const std::string unit = windowed ? "window" : "firm";
  const std::vector<PanelPosterior> results = SamplePanel(
      firms, run.settings,
      [&](std::size_t done, std::size_t total) {
        progress.Show("sampling: " + std::to_string(done) + " of " + Counted(total, unit) + " done");
      },
      RecordOf(journal.get(), count, run.settings.windows), o.data);
  // Takes the progress line away before the loop below prints warnings and failures to the
  // terminal.
  progress.Clear();

  std::string csv;
  std::string summary;
  Json drawsJson = Json::array();
  Json summaryJson = Json::array();
  // Adds the same fields to the CSV text and to the JSON array, so both forms hold the same rows
  // in the same order.
  const auto keep = [&](std::string& to, Json& json, const std::vector<Field>& fields) {
    AppendCsvRecord(to, Cells(fields));
    json.push_back(ToJson(fields));
  };
  AppendCsvRecord(csv, drawHeader);
  AppendCsvRecord(summary, summaryHeader);
  std::string tables;
  int failed = 0;
  for (const PanelPosterior& r : results) {
    const std::string name = parts.Name(r);
    ReportPart(name, r.console, !r.ok, r.error);
    if (!r.ok) {
      ++failed;
      // A failed part still gets one row in each table, with its names, empty statistics, the
      // failed status and the error as its note, so that no part disappears from the output
      // without a trace.
      keep(csv, drawsJson, drawRow(&r, nullptr));
      keep(summary, summaryJson, summaryRow(&r, nullptr));
      continue;
    }
    for (const Draw& d : r.posterior.draws) {
      keep(csv, drawsJson, drawRow(&r, &d));
    }
    for (const PosteriorSummary& q : r.posterior.summary) {
      keep(summary, summaryJson, summaryRow(&r, &q));
    }
    tables += Table(r, s, name);
    for (const std::string& w : SummaryWarnings(r.posterior.summary)) {
      WriteStderr("structpf: warning: " + name + ": " + w + "\n");
    }
  }
  // Plots the first result only. That is the whole run, because RunSampleCommand refuses --plot
  // together with a firm column or windows.
  if (plotOut && !results.empty() && results.front().ok) {
    Plot(*plotOut, results.front().posterior, s.chains);
  }
  if (summaryOut) {
    summaryOut->Write(summary);
  }
  if (creditOut) {
    creditOut->Write(CreditCsv(results, parts, settingFields));
  }
  const std::string priorLine = "prior: sigma " + PriorText(s.priors[0]) + ", mu " + PriorText(s.priors[1]) +
                                ", delta " + PriorText(s.priors[2]) + "\n";
  const std::string done = PanelTally(results.size(), static_cast<std::size_t>(failed), count, unit, "sampled",
                                      run.settings.minObservations);
  Json json = {{"summary", std::move(summaryJson)}};
  // The tally in done is printed only in the text report beside an output file. The other ways of
  // printing leave it out, so the skipped parts are reported separately here.
  if (o.json || !out.isFile()) {
    TellSkipped(results.size(), count, unit, run.settings.minObservations);
  }
  if (out.isFile()) {
    out.Write(csv);
    // The journal goes only after the draws have been written; an exception before this point
    // leaves it in place.
    if (journal) {
      journal->Remove();
    }
    WriteStdout(o.json ? json.dump(2) + "\n" : tables + priorLine + done + "; draws in " + o.out + "\n");
  } else if (o.json) {
    json["draws"] = std::move(drawsJson);
    WriteStdout(json.dump(2) + "\n");
  } else {
    // Here standard output carries the draws as CSV, so the tables and the priors go to standard
    // error and a pipe receives nothing but the data.
    WriteStderr(tables + priorLine);
    WriteStdout(csv);
  }
  return failed > 0 ? 1 : 0;
}

}  // namespace

// Binds the flags to o by reference, so o must live until the command has run. Where
// capture_default_str is called, the help shows the value that o holds at that moment, so its
// defaults must be set before this call.
CLI::App* AddSampleCommand(CLI::App& app, SampleOptions& o) {
  CLI::App* cmd =
      app.add_subcommand("sample", "The posterior of sigma, mu and delta by particle marginal Metropolis-Hastings");
  cmd->add_option("DATA", o.data, "CSV file with columns equity, debt, maturity")->type_name("FILE")->required();
  AddColumnFlags(*cmd, o.columns);
  AddGivenFlags(*cmd, o.r, o.rateUnit, o.dt);
  AddEstimationFlags(*cmd, o.particles, o.seed, true, RunsFor::kPosterior);
  cmd->add_option("--chains", o.chains, "chains, >= 1")->type_name("INT")->capture_default_str();
  cmd->add_option("--iterations", o.iterations, "iterations of each chain after the burn-in")
      ->type_name("INT")
      ->capture_default_str();
  cmd->add_option("--burn-in", o.burnIn, "iterations of each chain first, adapting the proposal, not kept")
      ->type_name("INT")
      ->capture_default_str();
  cmd->add_option("--thin", o.thin, "keep every K-th iteration after the burn-in")->type_name("K")->capture_default_str();
  const Priors defaults = DefaultPriors();
  // The order has to match the indices of DefaultPriors and PriorFlagName, which is sigma, mu,
  // delta; RunSampleCommand repeats the same order when it reads the texts back.
  std::string* const priors[] = {&o.priorSigma, &o.priorMu, &o.priorDelta};
  for (std::size_t i = 0; i < defaults.size(); ++i) {
    cmd->add_option(PriorFlagName(i), *priors[i],
                    "prior FAMILY:A,B (uniform, loguniform, normal, lognormal), truncated to the search box; "
                    "default " + PriorText(defaults[i]))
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
  AddFirmFlags(*cmd, o.firmColumn, o.oneFirm, "the column naming each row's firm: a panel of firms");
  AddPanelFlags(*cmd, o.threads, o.shard);
  AddMinObservationsFlag(*cmd, o.minObservations);
  cmd->add_option("--horizon", o.horizon, "horizon of the credit measures, > 0 (default: each maturity)")
      ->type_name("NUMBER");
  AddWindowFlags(*cmd, o.window, o.step, "posterior");
  AddJournalFlags(*cmd, o.journal, o.restart);
  cmd->add_flag("--json", o.json,
                "print the summary as JSON in place of the tables, and the draws too when there is no --out");
  cmd->footer(
      "Particle marginal Metropolis-Hastings: a random walk in (ln sigma, mu, ln delta) from the\n"
      "maximum-likelihood estimate, its covariance 2.38^2/3 times the estimate's inverse observed\n"
      "information, adapted during the burn-in only (adaptive Metropolis); the target is the prior\n"
      "times the filter's estimate of the likelihood given the first observation, a fresh filter\n"
      "run (a seed of its own from the seed, the chain and the iteration) at every proposal. At\n"
      "each kept draw a run of its own gives the last observation's mean asset value, dd, pd and\n"
      "pd_rn. The summary gives each quantity's mean, sd, 2.5/50/97.5 % quantiles, rank-normalised\n"
      "split R-hat and bulk and tail ESS, and warns where R-hat > 1.01 or an ESS < 400.\n"
      "Every draw is the same on any number of threads and shards; panels, shards, merge, the\n"
      "journal of --out, dates and --sort work as for estimate; windows are cold (each from its\n"
      "own data).\n\n"
      "Examples:\n"
      "  structpf sample firm.csv --r 0.03 --dt 0.004 --particles auto --seed 7 --out draws.csv\n"
      "  structpf sample panel.csv --firm-column id --r 0.03 --dt 0.004 --particles 100 --seed 7 \\\n"
      "      --chains 4 --iterations 2000 --burn-in 500 --thin 2 --shard 0/4 --out part0.csv");
  return cmd;
}

// Turns the option texts into checked settings, copies them into the record that the outputs
// repeat, and hands both to SampleFirms. Flag errors found here are raised before an output is
// opened or the input is read.
int RunSampleCommand(const SampleOptions& o) {
  const Seed seed = SeedFlag("--seed", o.seed);
  // The braces fill the settings by position: rate, time step, particles, seed. The remaining
  // members keep their defaults until they are set below.
  SampleSettings s{GivenRate(o.r, o.columns.rate, o.rateUnit), PositiveFlag("--dt", o.dt), PosteriorParticlesFlag(o.particles),
                   seed.bits};
  CheckStepFlags(o.columns);
  s.chains = WholeFlag("--chains", o.chains, 1, 1000, "chains");
  s.burnIn = WholeFlag("--burn-in", o.burnIn, 0, INT_MAX / 2, "iterations");
  s.thin = WholeFlag("--thin", o.thin, 1, INT_MAX / 8, "iterations");
  // The lower bound depends on thin, which must therefore be parsed first: thin 2 asks for at
  // least 8 iterations, enough for 4 kept draws. Capping thin at INT_MAX / 8 keeps 4 * thin from
  // overflowing and below the upper bound; with a 32-bit int that is 1073741820 against
  // 1073741823. Halving the limits of burn-in and iterations likewise lets their sum fit in an
  // int.
  s.iterations =
      WholeFlag("--iterations", o.iterations, 4 * s.thin, INT_MAX / 2, "iterations (4 kept draws at the least)");
  const std::string* const priors[] = {&o.priorSigma, &o.priorMu, &o.priorDelta};
  for (std::size_t i = 0; i < s.priors.size(); ++i) {
    // The settings already hold a default prior at this index, which is passed along and comes
    // back unchanged when the flag is empty.
    s.priors[i] = PriorFlag(*priors[i], i, s.priors[i]);
  }
  s.horizon = HorizonFlag(o.horizon);
  s.everyObservation = !o.creditOut.empty();
  const StartOverride start = o.start.empty() ? StartOverride{} : StartFlag("--start", o.start);
  const int threads = ThreadsFlag(o.threads, 0);
  const int minObservations = MinObservationsFlag(o.minObservations);
  // The minimum number of observations is parsed first because the window flags are checked with
  // it.
  const Windows windows = WindowFlags(o.window, o.step, minObservations);
  CheckFirmFlags(o.firmColumn, o.oneFirm);
  const Shard shard = ShardFlag(o.shard, o.firmColumn);
  if (!o.plot.empty() && (!o.firmColumn.empty() || windows.length > 0)) {
    throw UsageError("--plot: draws one firm's chains; expected a file of one firm without --window");
  }
  // A setting that influences the draws belongs here as well as in the sampler's settings, since
  // the record is what the output columns and the journal are given to describe the run.
  RunRecord record;
  record.model.r = s.r;
  record.rColumn = o.columns.rate;
  record.model.dt = s.dt;
  record.particles = s.particles;
  record.seed = seed.bits;
  record.horizon = s.horizon;
  record.start = o.start;
  record.chains = s.chains;
  record.iterations = s.iterations;
  record.burnIn = s.burnIn;
  record.thin = s.thin;
  record.priors = s.priors;
  record.windows = windows;
  record.shard = shard;
  record.minObservations = minObservations;
  record.firmColumn = o.firmColumn;
  record.sortByDate = o.columns.sort;
  record.input = o.data;
  // Copies s, so each change to the sampling settings has to come before this line.
  SamplePanelSettings panel{s, start, threads, windows};
  panel.minObservations = minObservations;
  return SampleFirms(Run{o, panel, record});
}

}  // namespace structpf::cli
