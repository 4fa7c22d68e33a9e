#pragma once

#include <array>
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "dates.hpp"
#include "rates.hpp"

// From the raw data researchers start from to the panel the estimation
// reads: daily equity rows (an equity value, or a price and a number of
// shares), quarterly balance sheets and a series of riskless rates, joined
// firm by firm as of each equity row's date. Written once for every front
// end: each reads its own input (files, data frames) into the rows below,
// with its own places for messages, and the checks of the values, the join
// and the count of what could not be completed happen here.
//
// The conventions:
// - equity = |price| x shares x equity scale (a negative price marks the
//   midpoint of bid and ask), or the equity column x equity scale;
// - the default point = (short-term debt + w x long-term debt) x debt scale,
//   w = 0.5 unless given;
// - a balance sheet dated D is known from D + lag on (calendar days, 90
//   unless given), and each equity row takes the latest one known on its
//   date;
// - each equity row takes the latest rate dated on or before it, a decimal
//   per year, continuously compounded (a percent divided by 100).

namespace structpf {

// The columns read unless the caller names others.
inline const char* const kPrepareFirmColumn = "firm";
inline const char* const kPrepareDateColumn = "date";
inline const char* const kPrepareEquityColumn = "equity";
inline const char* const kPrepareShortDebtColumn = "short_debt";
inline const char* const kPrepareLongDebtColumn = "long_debt";
inline const char* const kPrepareRateColumn = "rate";

// The columns of the panel written, in order; the last only with rates.
inline constexpr const char* kPreparedColumns[] = {"firm", "date", "equity", "debt", "maturity", "r"};

struct PrepareSettings {
  bool fromPrice = false;  // equity from a price and shares, not an equity column
  double equityScale = 1.0;
  double longDebtWeight = 0.5;
  double debtScale = 1.0;
  int reportingLag = 90;  // days
  RateUnit rateUnit = RateUnit::kDecimal;
  double maturity = 1.0;  // years, of every row
};

// How a front end names the places of its input and its own ways of asking
// for things, for messages.
struct PrepareSource {
  // Where a cell is ("equity.csv: line 5, column 3 (price)"), its row being
  // the number the front end gave the row below. One per input: equity,
  // balance sheets, rates.
  std::function<std::string(std::size_t row, const std::string& column)> equityCell, sheetCell, rateCell;
  // Where a row is ("line 5", "row 4"), for a firm's two rows of one date.
  std::function<std::string(std::size_t row)> equityRow, sheetRow, rateRow;
  // Put before a message about the rows of a file as a whole: "PATH: ".
  std::string equityPrefix, sheetPrefix, ratePrefix;
  // The names of the columns read, for those messages.
  std::string equity, price, shares, shortDebt, longDebt, rate;
  // How the user reads a rate as a percent: "--rate-unit percent".
  std::string percentBy;
};

// An equity row as read: its value (the equity column's, or the price) and
// the shares (with fromPrice), NaN where the cell is empty.
struct EquityRow {
  Date date;
  double value;
  double shares;
  std::size_t row;
};

// A balance sheet as read, NaN where a cell is empty.
struct BalanceSheetRow {
  Date date;
  double shortDebt;
  double longDebt;
  std::size_t row;
};

// A rate as read (a row with an empty cell is no rate at all, left out).
struct RateRow {
  Date date;
  double rate;
  std::size_t row;
};

// One firm's balance sheets, checked and in the order of the day each is
// known from, with its default point (NaN for a missing cell).
struct SheetHistory {
  std::vector<Date> knownFrom;
  std::vector<double> debt;
};

// Checks the debts (finite and not negative) and the dates (one sheet per
// date) and puts the sheets in date order, in any order given; `firm` names
// the firm in messages ("firm 'A'").
SheetHistory MakeSheetHistory(std::vector<BalanceSheetRow> rows, const PrepareSettings& settings,
                              const PrepareSource& source, const std::string& firm);

// The rates, checked (finite, and a decimal rate no larger than 1 in
// absolute value, which would be a percent) and in date order, one per
// date, as decimals.
struct RateHistory {
  std::vector<Date> dates;
  std::vector<double> rates;
};
RateHistory MakeRateHistory(std::vector<RateRow> rows, const PrepareSettings& settings, const PrepareSource& source);

// Why an equity row was left out, judged in this order.
enum class DropReason {
  kNoValue,           // the equity value or the price is missing or zero (or the shares)
  kNoBalanceSheet,    // the firm has no balance sheet at all
  kBeforeSheet,       // no balance sheet is known yet on the row's date
  kMissingDebt,       // the balance sheet in force lacks a debt cell
  kZeroDebt,          // its default point is zero
  kNoRate,            // no rate is dated on or before the row's
};
inline constexpr std::size_t kDropReasons = 6;

// "with a missing or zero price", "before the firm's first balance sheet is
// known", ...: what follows a count of rows.
std::string DropReasonText(DropReason reason, const PrepareSettings& settings);

// One firm's panel rows, in date order, and the count of its rows left out
// by reason.
struct PreparedFirm {
  std::vector<Date> dates;
  std::vector<double> equity;
  std::vector<double> debt;
  std::vector<double> rate;  // empty without rates
  std::array<std::size_t, kDropReasons> dropped{};
};

// Joins one firm's equity rows (in any order: they are put in date order,
// and two on one date are refused, naming both) with its balance sheets
// (null: none) and the rates (null: no rates asked for). Refuses an equity
// value, price or shares that is infinite or negative (a price may be
// negative) and a product that overflows.
PreparedFirm PrepareFirm(std::vector<EquityRow> rows, const SheetHistory* sheets, const RateHistory* rates,
                         const PrepareSettings& settings, const PrepareSource& source, const std::string& firm);

// What a run of prepare did, firm by firm, for its summary.
struct PrepareOutcome {
  struct Firm {
    std::string name;  // as messages name it: "firm 'A'"
    std::size_t written = 0;
    std::array<std::size_t, kDropReasons> dropped{};
  };
  std::vector<Firm> firms;  // in the order of the panel
  std::size_t unmatchedSheetFirms = 0;  // firms with balance sheets and no equity rows

  void Add(const std::string& name, const PreparedFirm& firm);
};

// The summary for standard error: the rows written and dropped by reason,
// each firm that lost rows with its counts, and each firm left with nothing
// named as such.
std::string PrepareSummary(const PrepareOutcome& outcome, const PrepareSettings& settings);

}  // namespace structpf
