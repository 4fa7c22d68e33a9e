#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "data/shard.hpp"
#include "data/steps.hpp"
#include "estimation/panel.hpp"
#include "estimation/prior.hpp"
#include "fields.hpp"
#include "filter/run_options.hpp"
#include "model/params.hpp"

// The settings columns of a command's rows (kSettingColumns of
// data/run_settings.hpp): which of them a command writes, in which order,
// and each one's text, written once for filter, estimate and sample.

namespace structpf::cli {

// How a run was made: each command fills in what it records.
struct RunRecord {
  ModelParams model{};  // filter: all five; estimate: r and dt
  std::string rColumn;  // the input's column of rates, in place of model.r; empty: none
  int particles = 0;  // sample: kAutoParticles for auto
  std::uint32_t seed = 0;  // the generator's 32 bits
  double horizon = kMaturityHorizon;
  int draws = 0;  // of the intervals of V and pd; 0: none
  std::string start;  // --start as given
  // sample: the chains and their priors
  int chains = 0;
  int iterations = 0;
  int burnIn = 0;
  int thin = 0;
  Priors priors{};
  Windows windows;
  Shard shard;
  int minObservations = 0;
  std::string firmColumn;
  std::string dateColumn;  // the column of dates read, or empty for none
  bool sortByDate = false;
  StepRule steps = StepRule::kRows;
  std::string calendar;  // the path of --calendar, or empty
  std::string calendarSha256;
  std::string params;  // the path of --params, or empty
  std::string input;   // the input's path as given
  std::string inputSha256;

  // The steps a run counted, with the calendar it took (none: the input's).
  void RecordSteps(StepRule rule, const TradingCalendar* given) {
    steps = rule;
    calendar = given != nullptr ? given->path : std::string();
    calendarSha256 = given != nullptr ? given->sha256 : std::string();
  }
};

// The names of the settings `command` records (kFilterRecords,
// kEstimateRecords or kSampleRecords), in the order of kSettingColumns.
std::vector<std::string> SettingNames(unsigned command);

// Those settings of the run, in that order.
std::vector<Field> SettingFields(unsigned command, const RunRecord& run);

}  // namespace structpf::cli
