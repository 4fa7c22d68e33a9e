#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "csv.hpp"
#include "csv_rows.hpp"
#include "firm.hpp"

// The input format of firm data: a CSV file (csv.hpp) with a header row and
// the columns `equity`, `debt` and `maturity` (or others the caller names)
// found by name, in any order; every cell of those three a positive finite
// number. Every cell is checked before anything is computed, and the first
// fault is refused with an InputError naming the file, the line and the
// column.

namespace structpf {

// The names of the three columns the model reads, unless the caller names
// others.
inline const char* const kEquityColumn = "equity";
inline const char* const kDebtColumn = "debt";
inline const char* const kMaturityColumn = "maturity";

// A column looked for by its name in the header, and how the caller's user
// names another one (e.g. "--equity-column NAME"), for the message that
// refuses a header without it; empty when there is no way.
struct ColumnName {
  std::string name;
  std::string otherBy;
};

struct FirmFormat {
  CsvFormat csv;
  ColumnName equity{kEquityColumn, ""};
  ColumnName debt{kDebtColumn, ""};
  ColumnName maturity{kMaturityColumn, ""};
};

// Where the three columns stand in the header, 0-based.
struct ModelColumns {
  std::size_t equity;
  std::size_t debt;
  std::size_t maturity;
};

// One firm's file: its series, and every record's cells for an output that
// carries every input column: observation k's are cells.Text(k).
struct FirmFile {
  FirmSeries series;
  CsvTable table;  // the path, the header and the hash; its rows are in cells
  CsvRows cells;
  ModelColumns columns;
};

// Reads one firm. `reservedNames` are names the caller writes into its own
// output; an input column of that name is refused rather than duplicated.
// Needs at least one observation.
FirmFile ReadFirmFile(const std::string& path, const FirmFormat& format = {},
                      const std::vector<std::string>& reservedNames = {});

// Reads a panel: the firm of each row is named in the column `firm` (any
// non-empty text). Firms come in the order of their first row, each with its
// rows in file order; a firm whose rows are not together (two runs of rows
// with others between) is refused, naming the lines of both runs.
std::vector<FirmSeries> ReadPanelFile(const std::string& path, const FirmFormat& format, const ColumnName& firm);

// A panel with every record's cells, for outputs that carry the input's
// columns: observation k of firms[f] is record rows[f][k] of cells. Without
// the rows (keepRows false) only the header and the hash are kept, and rows
// and cells are empty.
struct PanelFile {
  CsvTable table;  // the path, the header and the hash; its rows are in cells
  CsvRows cells;
  ModelColumns columns;
  std::size_t firmColumn;  // where the firm column stands, 0-based
  std::vector<FirmSeries> firms;
  std::vector<std::vector<std::size_t>> rows;
};

// Reads a panel as ReadPanelFile does, keeping the table when keepRows;
// `reservedNames` as for ReadFirmFile.
PanelFile ReadPanelTable(const std::string& path, const FirmFormat& format, const ColumnName& firm,
                         const std::vector<std::string>& reservedNames = {}, bool keepRows = true);

// Reads initial particles: one finite log asset value per line, blank lines
// at the end allowed.
std::vector<double> ReadParticleFile(const std::string& path);

}  // namespace structpf
