#pragma once

#include <string>

#include <CLI/CLI.hpp>

#include "data/shard.hpp"

// The flags of the commands that estimate (estimate, study): registered here
// once, with their help, and turned into values here.

namespace structpf::cli {

// Registers --particles and --seed, required or with the options' present
// texts as defaults.
void AddEstimationFlags(CLI::App& cmd, std::string& particles, std::string& seed, bool required);

// Registers --threads and --shard.
void AddPanelFlags(CLI::App& cmd, std::string& threads, std::string& shard);

// Registers --draws, with the options' present text as its default.
void AddDrawsFlag(CLI::App& cmd, std::string& draws);

// --draws: a whole number from 0 (no intervals of V and pd) to kMaxDraws.
int DrawsFlag(const std::string& text);

// Registers --min-observations.
void AddMinObservationsFlag(CLI::App& cmd, std::string& minObservations);

// --min-observations: a whole number from kMinEstimationObservations up, or,
// when not given (empty), kDefaultMinObservations.
int MinObservationsFlag(const std::string& text);

// Registers --journal and --restart, of a panel run's journal.
void AddJournalFlags(CLI::App& cmd, std::string& journal, bool& restart);

// --shard (empty: the whole panel).
Shard ShardFlag(const std::string& text);

}  // namespace structpf::cli
