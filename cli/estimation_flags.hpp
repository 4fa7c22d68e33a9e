#pragma once

#include <string>

#include <CLI/CLI.hpp>

#include "data/shard.hpp"
#include "estimation/panel.hpp"

// The flags of the commands that estimate (estimate, sample, study):
// registered here once, with their help, and turned into values here.

namespace structpf::cli {

// What --particles and --seed serve: an estimate's runs (one count and one
// seed for all of them, common random numbers), or a posterior's chains (a
// count or auto, and the seed each chain's streams derive from).
enum class RunsFor { kEstimate, kPosterior };

// Registers --particles and --seed, required or with the options' present
// texts as defaults.
void AddEstimationFlags(CLI::App& cmd, std::string& particles, std::string& seed, bool required,
                        RunsFor runs = RunsFor::kEstimate);

// A posterior's --particles: a count as ParticlesFlag takes, or auto
// (kAutoParticles).
int PosteriorParticlesFlag(const std::string& text);

// Registers --r (or else --r-column, a column flag), --rate-unit and --dt,
// required: given, not estimated.
void AddGivenFlags(CLI::App& cmd, std::string& r, std::string& rateUnit, std::string& dt);

// The one rate of --r in --rate-unit's unit, or NaN, never read, where
// --r-column (`rateColumn`) gives each observation's: one of the two, not
// both.
double GivenRate(const std::string& r, const std::string& rateColumn, const std::string& rateUnit);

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

// --shard (empty: the whole panel); with one needs a firm column.
Shard ShardFlag(const std::string& text);
Shard ShardFlag(const std::string& text, const std::string& firmColumn);

// Registers --window and --step; `each` names what a window gets, such as
// "estimate".
void AddWindowFlags(CLI::App& cmd, std::string& window, std::string& step, const std::string& each);

// --window N and --step S (in observations, or Nm and Sm in calendar
// months, both in one unit), and --warm-start where the command has it (false
// otherwise); neither given: the whole series. A window of fewer observations
// than minObservations (MinObservationsFlag) is refused: every one would
// fail.
Windows WindowFlags(const std::string& window, const std::string& step, int minObservations,
                    bool warmStart = false);

}  // namespace structpf::cli
