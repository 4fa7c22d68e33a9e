#pragma once

#include <string>

#include <CLI/CLI.hpp>

#include "data/firm_table.hpp"

// The flags that say how to read a firm's file (filter and estimate): the
// delimiter and the names of the three columns the model reads.

namespace structpf::cli {

struct ColumnFlags {
  std::string equity, debt, maturity, delimiter;
};

// Registers --equity-column, --debt-column, --maturity-column and
// --delimiter, each optional.
void AddColumnFlags(CLI::App& cmd, ColumnFlags& flags);

// The format they give: a flag not given (or given empty) leaves the usual
// name; the three columns (and `firmColumn`, where given) must differ; the
// delimiter is ',', ';' or a tab.
FirmFormat ColumnFlagValues(const ColumnFlags& flags, const std::string& firmColumn = "");

}  // namespace structpf::cli
