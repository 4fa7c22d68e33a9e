#pragma once

#include <optional>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "data/firm_table.hpp"
#include "data/steps.hpp"

// The flags that say how to read a firm's file (filter and estimate): the
// delimiter, the names of the three columns the model reads and of the
// dates, the column of rates, where each observation has its own, whether
// to sort each firm by date, how dates count steps, and whether the file is
// a panel.

namespace structpf::cli {

struct ColumnFlags {
  std::string equity, debt, maturity, rate, date, delimiter, steps, calendar;
  bool sort = false;
};

// Registers --equity-column, --debt-column, --maturity-column, --r-column,
// --date-column, --delimiter, --sort, --steps and --calendar, each optional.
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

// --steps checked before the input is read: a rule's name, and --calendar
// only for trading days.
void CheckStepFlags(const ColumnFlags& flags);

// The steps of the run: the rule of --steps, or trading days when the file
// has dates and rows otherwise (a rule of dates without them refused), and
// the calendar of --calendar where given.
struct StepChoice {
  StepRule rule = StepRule::kRows;
  std::optional<TradingCalendar> calendar;
};
StepChoice StepFlagValues(const ColumnFlags& flags, bool dated, const std::string& path);

// StepFlagValues applied: each firm's step lengths of `dt` (SetStepLengths),
// its firms computed together, before any is left out (a shard), so that a
// firm's steps do not depend on which others are run. Returns the choice,
// for the run's settings.
StepChoice SetStepsOfFlags(const ColumnFlags& flags, std::vector<FirmSeries>& firms, bool dated, double dt,
                           const std::string& path, bool panel);

// Registers --firm-column (with the command's `help`) and --one-firm.
void AddFirmFlags(CLI::App& cmd, std::string& firmColumn, bool& oneFirm, const std::string& help);

// --one-firm is for a file read without --firm-column.
void CheckFirmFlags(const std::string& firmColumn, bool oneFirm);

// The format of a file read as one firm (no --firm-column): `format`, the
// one ColumnFlagValues gave, with the refusal of a file whose column of a
// firm-like name holds several firms, unless --one-firm says it is one.
FirmFormat OneFirmFormat(FirmFormat format, bool oneFirm);

}  // namespace structpf::cli
