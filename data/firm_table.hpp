#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "csv.hpp"
#include "csv_rows.hpp"
#include "firm.hpp"
#include "rates.hpp"

// The input format of firm data: a CSV file (csv.hpp) with a header row and
// the columns `equity`, `debt` and `maturity` (or others the caller names)
// found by name, in any order; every cell of those three a positive finite
// number. A column of dates, where there is one, gives each observation's
// date, and each firm's dates must then increase (or are sorted, when the
// caller asks); without one, the rows' order is the order in time. Every
// cell is checked before anything is computed, and the first fault is
// refused with an InputError naming the file, the line and the column.

namespace structpf {

// The names of the three columns the model reads, unless the caller names
// others.
inline const char* const kEquityColumn = "equity";
inline const char* const kDebtColumn = "debt";
inline const char* const kMaturityColumn = "maturity";
// The column of dates read when there is one and the caller names none.
inline const char* const kDateColumn = "date";

// A column looked for by its name in the header, and how the caller's user
// names another one (e.g. "--equity-column NAME"), for the message that
// refuses a header without it; empty when there is no way.
struct ColumnName {
  std::string name;
  std::string otherBy;
};

// The position of the column named column.name in the header, 0-based, or
// an InputError naming the columns there are, one that differs only in case,
// and column.otherBy.
std::size_t NamedColumn(const CsvTable& table, const ColumnName& column);

struct FirmFormat {
  CsvFormat csv;
  ColumnName equity{kEquityColumn, ""};
  ColumnName debt{kDebtColumn, ""};
  ColumnName maturity{kMaturityColumn, ""};
  // The column of each observation's riskless rate, read into the series'
  // r (as a decimal) where its name is given; no name: no rates are read.
  // Each cell a finite number that RateFault takes as a rate in rateUnit,
  // percentBy saying how the user gives percents.
  ColumnName rate{"", ""};
  RateUnit rateUnit = RateUnit::kDecimal;
  std::string percentBy;
  // The dates: read from this column when the header has it (refused without
  // it when dateRequired); an empty name reads none.
  ColumnName date{kDateColumn, ""};
  bool dateRequired = false;
  // Each firm's rows sorted by date instead of refused when out of order,
  // and how the user asks for that, for the message that refuses them.
  bool sortByDate = false;
  std::string sortBy;
  // Read as one firm (ReadFirmFile): a file whose column of a firm-like name
  // holds several firms (ChainedFirms, firm_checks.hpp) is refused before its
  // dates are checked, unless oneFirm; firmBy is how the user names a firm
  // column ("--firm-column", followed by the column's name in the message)
  // and oneFirmBy how the rows are said to be one firm's ("--one-firm").
  // Without firmBy nothing is checked.
  bool oneFirm = false;
  std::string firmBy;
  std::string oneFirmBy;
};

// A column that is not there.
inline constexpr std::size_t kNoColumn = static_cast<std::size_t>(-1);

// Where the columns stand in the header, 0-based; date is kNoColumn for a
// file without dates, rate for one whose rates are not read.
struct ModelColumns {
  std::size_t equity;
  std::size_t debt;
  std::size_t maturity;
  std::size_t date;
  std::size_t rate = kNoColumn;

  // Whether column c is one the model reads.
  bool Reads(std::size_t c) const { return c == equity || c == debt || c == maturity || c == rate; }
};

// One firm's file: its series, and every record's cells for an output that
// carries every input column: observation k's are cells.Text(rows[k]) (rows
// in file order unless they were sorted by date).
struct FirmFile {
  FirmSeries series;
  CsvTable table;  // the path, the header and the hash; its rows are in cells
  CsvRows cells;
  ModelColumns columns;
  std::vector<std::size_t> rows;
};

// Reads one firm. `reservedNames` are names the caller writes into its own
// output; an input column of that name is refused rather than duplicated.
// Needs at least one observation. A panel taken for one firm is refused
// (format.firmBy) before its dates are checked: they would otherwise be
// refused as repeated, which hides the mistake.
FirmFile ReadFirmFile(const std::string& path, const FirmFormat& format = {},
                      const std::vector<std::string>& reservedNames = {});

// Reads a panel: the firm of each row is named in the column `firm` (any
// non-empty text). Firms come in the order of their first row, each with its
// rows in file order; without dates a firm whose rows are not together (two
// runs of rows with others between) is refused, naming the lines of both
// runs, while with dates its rows may stand anywhere (a file sorted by date,
// then firm) and are put in date order.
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
