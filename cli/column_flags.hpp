#pragma once

#include <string>

#include <CLI/CLI.hpp>

#include "data/firm_table.hpp"

// The flags that say how to read a firm's file (filter and estimate): the
// delimiter, the names of the three columns the model reads and of the
// dates, the column of rates, where each observation has its own, whether
// to sort each firm by date, and whether the file is a panel.

namespace structpf::cli {

struct ColumnFlags {
  std::string equity, debt, maturity, rate, date, delimiter;
  bool sort = false;
};

// Registers --equity-column, --debt-column, --maturity-column, --r-column,
// --date-column, --delimiter and --sort, each optional.
void AddColumnFlags(CLI::App& cmd, ColumnFlags& flags);

// The format they give: a flag not given (or given empty) leaves the usual
// name, and no rates without --r-column (or `rateColumn`, a column named
// otherwise, such as the one an estimates file records); the columns named
// (and `firmColumn`, where given) must differ; the delimiter is ',', ';' or
// a tab; the rates are in `rateUnit`. Without --date-column the dates are
// read from a column named date where there is one that is not another
// role's; --date-column and --sort need the column.
FirmFormat ColumnFlagValues(const ColumnFlags& flags, const std::string& firmColumn = "",
                            RateUnit rateUnit = RateUnit::kDecimal, const std::string& rateColumn = "");

// Registers --firm-column (with the command's `help`) and --one-firm.
void AddFirmFlags(CLI::App& cmd, std::string& firmColumn, bool& oneFirm, const std::string& help);

// --one-firm is for a file read without --firm-column.
void CheckFirmFlags(const std::string& firmColumn, bool oneFirm);

// The format of a file read as one firm (no --firm-column): `format`, the
// one ColumnFlagValues gave, with the refusal of a file whose column of a
// firm-like name holds several firms, unless --one-firm says it is one.
FirmFormat OneFirmFormat(FirmFormat format, bool oneFirm);

}  // namespace structpf::cli
