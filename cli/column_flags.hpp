#pragma once

#include <string>

#include <CLI/CLI.hpp>

#include "data/firm_table.hpp"

// The flags that say how to read a firm's file (filter and estimate): the
// delimiter, the names of the three columns the model reads and of the
// dates, and whether to sort each firm by date.

namespace structpf::cli {

struct ColumnFlags {
  std::string equity, debt, maturity, date, delimiter;
  bool sort = false;
};

// Registers --equity-column, --debt-column, --maturity-column,
// --date-column, --delimiter and --sort, each optional.
void AddColumnFlags(CLI::App& cmd, ColumnFlags& flags);

// The format they give: a flag not given (or given empty) leaves the usual
// name; the columns named (and `firmColumn`, where given) must differ; the
// delimiter is ',', ';' or a tab. Without --date-column the dates are read
// from a column named date where there is one that is not another role's;
// --date-column and --sort need the column.
FirmFormat ColumnFlagValues(const ColumnFlags& flags, const std::string& firmColumn = "");

}  // namespace structpf::cli
