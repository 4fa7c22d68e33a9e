#pragma once

#include <string>

#include "firm_table.hpp"
#include "output_file.hpp"
#include "prepare.hpp"

// The join of prepare.hpp on CSV files: the equity rows, the balance sheets
// and the rates read and checked cell by cell (a cell that is not a date or
// a number refused with its file, line, column and text; an empty number
// cell read as missing), the panel written as CSV.

namespace structpf {

struct PrepareFiles {
  std::string equity, balanceSheet, rates;  // paths; rates empty: no rates
  // The firm column of both the equity file and the balance sheets.
  ColumnName firm;
  // Of the equity file: the dates, and the equity value or (with
  // PrepareSettings::fromPrice) the price and the shares.
  ColumnName date, equityValue, price, shares;
  ColumnName sheetDate, shortDebt, longDebt;
  ColumnName rateDate, rate;
  std::string percentBy;  // how the user reads rates as percents, for the refusal of a rate above 1
};

// Reads the three files, joins them firm by firm and writes the panel to
// `out` (the caller commits it): the header firm,date,equity,debt,maturity
// (and r, with rates), then each firm of the equity file, in the order of
// its first row, its rows in date order. The equity file is read as a
// stream, one firm after another, while each firm's rows stand together,
// and the firms are joined and formatted on `threads` threads beside the
// reader and a writer (0: as many as keep up with them, at most 4) as they
// come, so that memory holds a few firms at a time. A firm
// whose rows come back after another firm's makes the file be read again
// with every row held, grouped by firm, when both the file and `out` can
// start again (regular files); otherwise it is refused. Returns what was
// written and dropped, firm by firm, for PrepareSummary.
PrepareOutcome PrepareFromFiles(const PrepareFiles& files, const PrepareSettings& settings, OutputFile& out,
                                int threads = 0);

}  // namespace structpf
