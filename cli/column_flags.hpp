#pragma once

#include <string>

#include <CLI/CLI.hpp>

#include "data/firm_table.hpp"

// The flags that say how to read a firm's file (filter and estimate): the
// delimiter, the names of the three columns the model reads, and the column
// of rates, where each observation has its own.

namespace structpf::cli {

struct ColumnFlags {
  std::string equity, debt, maturity, rate, delimiter;
};

// Registers --equity-column, --debt-column, --maturity-column, --r-column
// and --delimiter, each optional.
void AddColumnFlags(CLI::App& cmd, ColumnFlags& flags);

// The format they give: a flag not given (or given empty) leaves the usual
// name, and no rates without --r-column (or `rateColumn`, a column named
// otherwise, such as the one an estimates file records); the columns (and
// `firmColumn`, where given) must differ; the delimiter is ',', ';' or a
// tab; the rates are in `rateUnit`.
FirmFormat ColumnFlagValues(const ColumnFlags& flags, const std::string& firmColumn = "",
                            RateUnit rateUnit = RateUnit::kDecimal, const std::string& rateColumn = "");

}  // namespace structpf::cli
