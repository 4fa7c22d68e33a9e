#pragma once

#include <string>
#include <vector>

#include "estimation/firm.hpp"

// The input format of firm data: a CSV file (csv.hpp) with a header row and
// the columns `equity`, `debt` and `maturity` by name, in any order; every
// cell of those three a positive finite number. Other columns are carried
// through untouched. Every cell is checked before anything is computed, and
// the first fault is refused with an InputError naming the file, the line and
// the column.

namespace structpf {

// The names of the three columns the model reads.
inline const char* const kEquityColumn = "equity";
inline const char* const kDebtColumn = "debt";
inline const char* const kMaturityColumn = "maturity";

// One firm's file, with the other columns kept for the output.
struct FirmFile {
  FirmSeries series;
  std::vector<std::string> carriedNames;              // the other columns, in file order
  std::vector<std::vector<std::string>> carriedRows;  // their text, one row per observation
};

// Reads one firm. `reservedNames` are names the caller writes into its own
// output; an input column of that name is refused rather than duplicated.
// Needs at least one observation.
FirmFile ReadFirmFile(const std::string& path, const std::vector<std::string>& reservedNames = {});

// Reads a panel: the firm of each row is named in the column `firmColumn`
// (any non-empty text). Firms come in the order of their first row, each with
// its rows in file order.
std::vector<FirmSeries> ReadPanelFile(const std::string& path, const std::string& firmColumn);

// Reads initial particles: one finite log asset value per line, blank lines
// at the end allowed.
std::vector<double> ReadParticleFile(const std::string& path);

}  // namespace structpf
