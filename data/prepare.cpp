/*
 * Turns rows of equity, balance sheets and rates into a firm's dated series of equity, debt and,
 * if wanted, rate. MakeSheetHistory and MakeRateHistory check and sort their rows first;
 * PrepareFirm then walks both histories forward beside the firm's equity rows, pairing a row with
 * the latest sheet and rate known on its date. An impossible value ends the work with an
 * InputError, while a row that only lacks something is dropped and counted by reason.
 * PrepareOutcome gathers those counts for PrepareSummary.
 */
#include "prepare.hpp"

#include <cmath>
#include <numeric>
#include <utility>

#include "input_error.hpp"
#include "number_text.hpp"

namespace structpf {
namespace {

// The message puts `x` before `what`, so `what` must read on from a number, as in "-3 is negative;
// ...".
[[noreturn]] void Refuse(const std::string& place, double x, const std::string& what) {
  throw InputError(place + ": " + FormatNumber(x) + " " + what);
}

// The order by date of one set of rows, refusing a date twice.
template <class Row>
std::vector<std::size_t> DateOrder(const std::vector<Row>& rows, const std::string& prefix, const std::string& firm,
                                   const std::function<std::string(std::size_t)>& place, const std::string& onePer) {
  std::vector<Date> dates;
  dates.reserve(rows.size());
  for (const Row& row : rows) {
    dates.push_back(row.date);
  }
  DateCheck check;
  check.sort = true;
  check.prefix = prefix;
  // k is a position in `rows`, while a message needs the row number that the row itself carries.
  // The series index is ignored because only one series is passed.
  check.place = [&](std::size_t, std::size_t k) { return place(rows[k].row); };
  if (!firm.empty()) {
    check.firmName = [&](std::size_t) { return firm; };
  }
  check.onePer = onePer;
  return std::move(OrderByDate({dates}, check)[0]);
}

}  // namespace

SheetHistory MakeSheetHistory(std::vector<BalanceSheetRow> rows, const PrepareSettings& settings,
                              const PrepareSource& source, const std::string& firm) {
  // A NaN stands for an empty cell and passes both tests, since comparisons with it are false.
  // Infinity is tested first, so that -inf is called not finite rather than negative.
  for (const BalanceSheetRow& row : rows) {
    for (const auto& [x, name] : {std::pair<double, const std::string&>{row.shortDebt, source.shortDebt},
                                  {row.longDebt, source.longDebt}}) {
      if (std::isinf(x)) {
        Refuse(source.sheetCell(row.row, name), x, "is not finite; expected a debt of 0 or more, or an empty cell");
      }
      if (x < 0) {
        Refuse(source.sheetCell(row.row, name), x, "is negative; expected a debt of 0 or more, or an empty cell");
      }
    }
  }
  const std::vector<std::size_t> order =
      DateOrder(rows, source.sheetPrefix, firm, source.sheetRow, "one balance sheet per firm and date");
  SheetHistory history;
  history.knownFrom.reserve(rows.size());
  history.debt.reserve(rows.size());
  for (const std::size_t k : order) {
    const BalanceSheetRow& row = rows[k];
    // One lag is added to every date, so the order by date is also the order by knownFrom, which
    // PrepareFirm's forward walk relies on.
    history.knownFrom.push_back(row.date + settings.reportingLag);
    // With a weight of 0 the long-term debt is left out, not multiplied: 0 times NaN is NaN, and
    // an empty cell that does not count would make the debt missing.
    const bool longCounts = settings.longDebtWeight != 0.0;
    double debt = std::nan("");
    if (!std::isnan(row.shortDebt) && !(longCounts && std::isnan(row.longDebt))) {
      // Short 100, long 60, weight 0.5 and scale 1000 give (100 + 30) * 1000 = 130000. Finite
      // cells can still overflow here, hence the check that follows.
      debt = (row.shortDebt + (longCounts ? settings.longDebtWeight * row.longDebt : 0.0)) * settings.debtScale;
      if (!std::isfinite(debt)) {
        Refuse(source.sheetCell(row.row, source.shortDebt), row.shortDebt,
               "and the long-term debt give a default point that is not finite");
      }
    }
    // A missing debt is stored as NaN, not skipped: it keeps the two vectors in step, and the
    // sheet still supersedes the one before it, so that PrepareFirm drops the rows instead of
    // using older debt.
    history.debt.push_back(debt);
  }
  return history;
}

RateHistory MakeRateHistory(std::vector<RateRow> rows, const PrepareSettings& settings, const PrepareSource& source) {
  for (const RateRow& row : rows) {
    // This refuses NaN as well as infinity, so rows with an empty rate cell have to be left out by
    // the caller.
    if (!std::isfinite(row.rate)) {
      Refuse(source.rateCell(row.row, source.rate), row.rate, "is not finite; expected a rate, or an empty cell");
    }
    const std::string fault = RateFault(row.rate, settings.rateUnit, source.percentBy);
    if (!fault.empty()) {
      Refuse(source.rateCell(row.row, source.rate), row.rate, fault);
    }
  }
  const std::vector<std::size_t> order = DateOrder(rows, source.ratePrefix, "", source.rateRow, "one rate per date");
  RateHistory history;
  for (const std::size_t k : order) {
    history.dates.push_back(rows[k].date);
    history.rates.push_back(DecimalRate(rows[k].rate, settings.rateUnit));
  }
  return history;
}

// Each text follows a count in PrepareSummary, as in "2 with zero debt in the balance sheet
// known".
std::string DropReasonText(DropReason reason, const PrepareSettings& settings) {
  switch (reason) {
    case DropReason::kNoValue:
      return settings.fromPrice ? "with a missing or zero price or shares" : "with a missing or zero equity value";
    case DropReason::kNoBalanceSheet:
      return "of a firm without balance sheets";
    case DropReason::kBeforeSheet:
      return "before the firm's first balance sheet is known";
    case DropReason::kMissingDebt:
      return "with a missing debt cell in the balance sheet known";
    case DropReason::kZeroDebt:
      return "with zero debt in the balance sheet known";
    case DropReason::kNoRate:
      return "before the first rate";
  }
  return {};
}

// A null `rates` means that no rate is wanted and leaves out.rate empty; a history without entries
// instead drops the rows that get as far as the rate. The tests run in a fixed order and stop at
// the first that fails, so a dropped row counts under one reason only.
PreparedFirm PrepareFirm(std::vector<EquityRow> rows, const SheetHistory* sheets, const RateHistory* rates,
                         const PrepareSettings& settings, const PrepareSource& source, const std::string& firm) {
  const std::string& valueName = settings.fromPrice ? source.price : source.equity;
  for (const EquityRow& row : rows) {
    if (std::isinf(row.value)) {
      Refuse(source.equityCell(row.row, valueName), row.value, "is not finite; expected a number, or an empty cell");
    }
    // A negative price is let through, because its absolute value is used below.
    if (!settings.fromPrice && row.value < 0) {
      Refuse(source.equityCell(row.row, valueName), row.value,
             "is negative; expected an equity value of 0 or more, or an empty cell");
    }
    if (settings.fromPrice && (std::isinf(row.shares) || row.shares < 0)) {
      Refuse(source.equityCell(row.row, source.shares), row.shares,
             std::string(std::isinf(row.shares) ? "is not finite" : "is negative") +
                 "; expected a number of shares of 0 or more, or an empty cell");
    }
  }
  const std::vector<std::size_t> order =
      DateOrder(rows, source.equityPrefix, firm, source.equityRow, "one row per firm and date");

  PreparedFirm out;
  out.dates.reserve(rows.size());
  out.equity.reserve(rows.size());
  out.debt.reserve(rows.size());
  if (rates != nullptr) {
    out.rate.reserve(rows.size());
  }
  const bool hasSheets = sheets != nullptr && !sheets->knownFrom.empty();
  std::size_t sheet = 0;  // while known: the latest known on the row's date
  std::size_t rate = 0;
  const auto drop = [&](DropReason reason) { ++out.dropped[static_cast<std::size_t>(reason)]; };
  for (const std::size_t k : order) {
    const EquityRow& row = rows[k];
    const bool missing = std::isnan(row.value) || row.value == 0.0 ||
                         (settings.fromPrice && (std::isnan(row.shares) || row.shares == 0.0));
    if (missing) {
      drop(DropReason::kNoValue);
      continue;
    }
    if (!hasSheets) {
      drop(DropReason::kNoBalanceSheet);
      continue;
    }
    // With sheets known from days 10, 20 and 30, a row of day 20 moves to the second, as a sheet
    // counts from its own day. The index never goes back, which is right only because rows and
    // sheets both ascend.
    while (sheet + 1 < sheets->knownFrom.size() && sheets->knownFrom[sheet + 1] <= row.date) {
      ++sheet;
    }
    // The walk starts at the first sheet whether or not it is known yet, so a row before it has to
    // be caught here.
    if (row.date < sheets->knownFrom[sheet]) {
      drop(DropReason::kBeforeSheet);
      continue;
    }
    const double debt = sheets->debt[sheet];
    if (std::isnan(debt)) {
      drop(DropReason::kMissingDebt);
      continue;
    }
    if (debt == 0.0) {
      drop(DropReason::kZeroDebt);
      continue;
    }
    if (rates != nullptr) {
      while (rate + 1 < rates->dates.size() && rates->dates[rate + 1] <= row.date) {
        ++rate;
      }
      if (rates->dates.empty() || row.date < rates->dates[rate]) {
        drop(DropReason::kNoRate);
        continue;
      }
      // Pushed only once no reason to drop the row is left. The equity check below throws rather
      // than skips, so the series returned have equal lengths.
      out.rate.push_back(rates->rates[rate]);
    }
    // A price of -20 with 1000 shares and a scale of 0.001 gives an equity of 20.
    const double equity = settings.fromPrice ? std::fabs(row.value) * row.shares * settings.equityScale
                                             : row.value * settings.equityScale;
    if (!std::isfinite(equity)) {
      Refuse(source.equityCell(row.row, valueName), row.value,
             settings.fromPrice ? "gives an equity value (|price| x shares x scale) that is not finite"
                                : "gives an equity value (x scale) that is not finite");
    }
    out.dates.push_back(row.date);
    out.equity.push_back(equity);
    out.debt.push_back(debt);
  }
  return out;
}

void PrepareOutcome::Add(const std::string& name, const PreparedFirm& firm) {
  firms.push_back(Firm{name, firm.dates.size(), firm.dropped});
}

std::string PrepareSummary(const PrepareOutcome& outcome, const PrepareSettings& settings) {
  std::size_t written = 0;
  std::array<std::size_t, kDropReasons> dropped{};
  for (const PrepareOutcome::Firm& firm : outcome.firms) {
    written += firm.written;
    for (std::size_t r = 0; r < kDropReasons; ++r) {
      dropped[r] += firm.dropped[r];
    }
  }
  // "63 before the firm's first balance sheet is known, 2 with ..."
  const auto counts = [&](const std::array<std::size_t, kDropReasons>& n) {
    std::string text;
    for (std::size_t r = 0; r < kDropReasons; ++r) {
      if (n[r] > 0) {
        text += (text.empty() ? "" : ", ") + std::to_string(n[r]) + " " +
                DropReasonText(static_cast<DropReason>(r), settings);
      }
    }
    return text;
  };
  const std::size_t total = std::accumulate(dropped.begin(), dropped.end(), std::size_t{0});
  std::string summary = Counted(written, "row") + " of " + Counted(outcome.firms.size(), "firm") + " written, " +
                        std::to_string(total) + " dropped" + (total > 0 ? ": " + counts(dropped) : "") + "\n";
  for (const PrepareOutcome::Firm& firm : outcome.firms) {
    // A firm that lost all its rows is named with the reasons, one that lost some gets its counts,
    // and one that lost none gets no line.
    if (firm.written == 0) {
      summary += "  " + firm.name + ": no rows left (" + counts(firm.dropped) + ")\n";
    } else if (std::accumulate(firm.dropped.begin(), firm.dropped.end(), std::size_t{0}) > 0) {
      summary += "  " + firm.name + ": " + counts(firm.dropped) + "\n";
    }
  }
  if (outcome.unmatchedSheetFirms > 0) {
    summary += "  " + Counted(outcome.unmatchedSheetFirms, "firm") + " of the balance sheets without equity rows\n";
  }
  return summary;
}

}  // namespace structpf
