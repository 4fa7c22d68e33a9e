#pragma once

#include <string>

#include <CLI/CLI.hpp>

#include "data/firm_table.hpp"

// The flags that say how to read a firm's file (filter and estimate): the
// delimiter, the names of the three columns the model reads, and whether the
// file is a panel.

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

// Registers --firm-column (with the command's `help`) and --one-firm.
void AddFirmFlags(CLI::App& cmd, std::string& firmColumn, bool& oneFirm, const std::string& help);

// --one-firm is for a file read without --firm-column.
void CheckFirmFlags(const std::string& firmColumn, bool oneFirm);

// A file read as one firm (no --firm-column) is refused when a column of a
// firm-like name holds several firms, unless --one-firm says it is one.
void RefuseChainedFirms(const FirmFile& file, bool oneFirm);

}  // namespace structpf::cli
