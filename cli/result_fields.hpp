#pragma once

#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "estimation/estimate.hpp"
#include "estimation/likelihood.hpp"
#include "estimation/panel.hpp"
#include "fields.hpp"
#include "output.hpp"

// What the commands that estimate (estimate, study) share, written once in
// estimate_command.cpp: one firm's result as named fields (the CSV columns,
// the JSON objects and their names) and the flags of the estimation.

namespace structpf::cli {

// The library's row (EstimateRow), with each cell's JSON and exact CSV text.
std::vector<Field> ResultFields(const std::string* firm, int nObs, const FirmEstimate* e, const CreditValues* last,
                                const std::string& error);

// "[LOWER, UPPER]", "profile" after a profile interval, "(edge)" beside an
// end that is only the search box's edge; "none" without an interval.
std::string IntervalText(const Interval& ci);

// Registers --particles and --seed, required or with the options' present
// texts as defaults, and --threads and --shard.
void AddEstimationFlags(CLI::App& cmd, std::string& particles, std::string& seed, bool required);
void AddPanelFlags(CLI::App& cmd, std::string& threads, std::string& shard);

// --threads (empty: 0, one per core) and --shard (empty: the whole panel).
int ThreadsFlag(const std::string& text);
Shard ShardFlag(const std::string& text);

}  // namespace structpf::cli
