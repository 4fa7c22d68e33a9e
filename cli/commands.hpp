#pragma once

#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "column_flags.hpp"
#include "estimation/state_intervals.hpp"
#include "model_flags.hpp"

// The subcommands of structpf. Each registers its flags with CLI11 (all as
// text; flags.hpp turns them into values) and runs from the parsed options,
// returning the exit code: 0 success, 1 a run that failed. Bad usage and bad
// input leave through UsageError and InputError (exit code 2, main.cpp).

namespace structpf::cli {

struct FilterOptions {
  std::string data;
  ColumnFlags columns;
  ModelFlags model;
  std::string particles, seed, x0, out, threads, horizon, firmColumn, params;
  std::string draws;  // empty: the draws --params records, or none without its covariance
  bool oneFirm = false, json = false;
};
CLI::App* AddFilterCommand(CLI::App& app, FilterOptions& options);
int RunFilterCommand(const FilterOptions& options);

struct SimulateOptions {
  ModelFlags model;
  FirmShapeFlags shape;
  std::string seed, out;
};
CLI::App* AddSimulateCommand(CLI::App& app, SimulateOptions& options);
int RunSimulateCommand(const SimulateOptions& options);

struct EstimateOptions {
  std::string data;
  ColumnFlags columns;
  std::string r, rateUnit, dt, particles, seed, start, out, journal, firmColumn, threads, shard, horizon, window,
      step, minObservations, draws = std::to_string(kDefaultDraws);
  bool oneFirm = false, warmStart = false, restart = false, json = false;
};
CLI::App* AddEstimateCommand(CLI::App& app, EstimateOptions& options);
int RunEstimateCommand(const EstimateOptions& options);

// The defaults: the moderate-leverage firm of the study in docs/inference.md.
struct StudyOptions {
  ModelFlags model{"0.25", "0.03", "0.08", "0.004", "0.01", "decimal"};
  FirmShapeFlags shape{"100", "60", "1", "500"};
  std::string firms = "100", firmSeed = "1", particles = "500", seed = "7", threads, shard, out, journal,
      minObservations, draws = std::to_string(kDefaultDraws);
  bool restart = false, json = false;
};
CLI::App* AddStudyCommand(CLI::App& app, StudyOptions& options);
int RunStudyCommand(const StudyOptions& options);

struct SampleOptions {
  std::string data;
  ColumnFlags columns;
  std::string r, rateUnit, dt, particles, seed, start, out, summary, creditOut, plot, firmColumn, threads, shard,
      horizon, window, step, journal, minObservations;
  // SampleSettings' defaults.
  std::string chains = "4", iterations = "20000", burnIn = "1000", thin = "10";
  std::string priorSigma, priorMu, priorDelta;
  bool oneFirm = false, restart = false, json = false;
};
CLI::App* AddSampleCommand(CLI::App& app, SampleOptions& options);
int RunSampleCommand(const SampleOptions& options);

struct PrepareOptions {
  std::string equity, balanceSheet, rates, out;
  std::string firmColumn, dateColumn, equityColumn, priceColumn, sharesColumn, equityScale;
  std::string balanceDateColumn, shortDebtColumn, longDebtColumn, longDebtWeight, debtScale, reportingLag;
  std::string rateDateColumn, rateColumn, rateUnit, maturity;
};
CLI::App* AddPrepareCommand(CLI::App& app, PrepareOptions& options);
int RunPrepareCommand(const PrepareOptions& options);

struct MergeOptions {
  std::vector<std::string> parts;
  std::string out;
};
CLI::App* AddMergeCommand(CLI::App& app, MergeOptions& options);
int RunMergeCommand(const MergeOptions& options);

struct DemoOptions {
  std::string outputDir = ".";
  std::string pdScale = "linear";
  bool json = false;
};
CLI::App* AddDemoCommand(CLI::App& app, DemoOptions& options);
int RunDemoCommand(const DemoOptions& options);

}  // namespace structpf::cli
