/*
 * Turns a run's record into the settings columns that go with a command's rows. SettingFields asks
 * SettingNames for the names whose bits match the command, then has SettingField look each one up
 * in the RunRecord. Because both steps walk the same filtered table, names and values come out in
 * the same order. SettingField compares names one after another and throws when none matches, so
 * the table and this chain of branches have to grow together.
 */
#include "setting_fields.hpp"

#include <stdexcept>

#include "data/number_text.hpp"
#include "data/path.hpp"
#include "data/run_settings.hpp"
#include "estimation/sample.hpp"

namespace structpf::cli {
namespace {

// A file is recorded by its name without its folder: shards run on other
// machines, from other folders, still record the same name (and its hash,
// the same data).
Field SettingField(const std::string& name, const RunRecord& run) {
  if (name == kResultSigma) {
    return Num(name, run.model.sigma);
  }
  if (name == kResultMu) {
    return Num(name, run.model.mu);
  }
  if (name == kResultDelta) {
    return Num(name, run.model.delta);
  }
  if (name == kSettingR) {
    // With a column of rates there is no single r to record, so the cell is left empty and
    // kSettingRColumn names the source instead.
    return run.rColumn.empty() ? Num(name, run.model.r) : Text(name, "");
  }
  if (name == kSettingRColumn) {
    return Text(name, run.rColumn);
  }
  if (name == kSettingDt) {
    return Num(name, run.model.dt);
  }
  if (name == kSettingParticles) {
    return run.particles == kAutoParticles ? Text(name, "auto") : Int(name, run.particles);
  }
  if (name == kSettingSeed) {
    return Int(name, run.seed);
  }
  if (name == kSettingHorizon) {
    return Text(name, IsHorizon(run.horizon) ? FormatNumber(run.horizon) : "maturity");
  }
  if (name == kSettingDraws) {
    return Int(name, run.draws);
  }
  if (name == kSettingStart) {
    return Text(name, run.start);
  }
  if (name == kSettingChains) {
    return Int(name, run.chains);
  }
  if (name == kSettingIterations) {
    return Int(name, run.iterations);
  }
  if (name == kSettingBurnIn) {
    return Int(name, run.burnIn);
  }
  if (name == kSettingThin) {
    return Int(name, run.thin);
  }
  // The names stand in the order of run.priors and the loop below runs to that container's size,
  // so adding or reordering a prior means changing this list too.
  const char* const priors[] = {kSettingPriorSigma, kSettingPriorMu, kSettingPriorDelta};
  for (std::size_t i = 0; i < run.priors.size(); ++i) {
    if (name == priors[i]) {
      return Text(name, PriorText(run.priors[i]));
    }
  }
  // Months as Nm, the form --window takes them in.
  const bool months = run.windows.length > 0 && run.windows.unit == WindowUnit::kMonths;
  if (name == kSettingWindow) {
    // A window of 6 months gives "6m", one of 250 observations the integer 250. The step follows
    // the unit of the length.
    return months ? Text(name, std::to_string(run.windows.length) + "m") : Int(name, run.windows.length);
  }
  if (name == kSettingStep) {
    return months ? Text(name, std::to_string(run.windows.step) + "m") : Int(name, run.windows.step);
  }
  if (name == kSettingWarmStart) {
    // A warm start has meaning only between windows, so without a window length the record says
    // "no" even if the flag is set.
    return Text(name, run.windows.length > 0 && run.windows.warmStart ? "yes" : "no");
  }
  if (name == kSettingMinObservations) {
    return Int(name, run.minObservations);
  }
  if (name == kSettingShard) {
    return Text(name, ShardText(run.shard));
  }
  if (name == kSettingFirmColumn) {
    return Text(name, run.firmColumn);
  }
  if (name == kSettingDateColumn) {
    return Text(name, run.dateColumn);
  }
  if (name == kSettingSort) {
    return Text(name, run.sortByDate ? "yes" : "no");
  }
  if (name == kSettingSteps) {
    return Text(name, StepRuleName(run.steps));
  }
  if (name == kSettingCalendar) {
    return Text(name, BaseName(run.calendar));
  }
  if (name == kSettingCalendarSha256) {
    return Text(name, run.calendarSha256);
  }
  if (name == kSettingParams) {
    return Text(name, BaseName(run.params));
  }
  if (name == kSettingInput) {
    return Text(name, BaseName(run.input));
  }
  if (name == kSettingInputSha256) {
    return Text(name, run.inputSha256);
  }
  if (name == kSettingVersion) {
    return Text(name, STRUCTPF_VERSION);
  }
  // Reached when a name in the table has no branch above, which is a mistake in the program and
  // not in the user's input.
  throw std::logic_error("the setting '" + name + "' has no text");
}

}  // namespace

std::vector<std::string> SettingNames(unsigned command) {
  std::vector<std::string> names;
  for (const SettingColumn& setting : kSettingColumns) {
    // A bit mask: a setting with recordedBy 6 is kept for command 2 (6 & 2 = 2), one with
    // recordedBy 4 is not (4 & 2 = 0).
    if ((setting.recordedBy & command) != 0) {
      names.emplace_back(setting.name);
    }
  }
  return names;
}

std::vector<Field> SettingFields(unsigned command, const RunRecord& run) {
  std::vector<Field> fields;
  for (const std::string& name : SettingNames(command)) {
    fields.push_back(SettingField(name, run));
  }
  return fields;
}

}  // namespace structpf::cli
