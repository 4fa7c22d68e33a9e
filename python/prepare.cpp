// The compiled half of prepare_panel() (structpf/_panel.py): the library's
// join (data/prepare.hpp) on the columns of three data frames, which the
// Python half finds, checks for type and hands here as arrays, each frame's
// firms as codes of one factorization so that a firm is the same value in
// both.

#include <pybind11/numpy.h>
#include <pybind11/stl.h>

#include <climits>
#include <cmath>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "arguments.hpp"
#include "data/dates.hpp"
#include "data/input_error.hpp"
#include "data/prepare.hpp"
#include "definitions.hpp"
#include "text.hpp"

namespace py = pybind11;

namespace structpf::python {
namespace {

// Forcecast lets numpy convert the elements to T, and c_style lays them out contiguously in row
// order, which is what makes reading data() .. data() + size() as one flat run valid. The result
// is a copy, so it does not depend on the lifetime of the Python array.
template <class T>
std::vector<T> Values(const py::handle& array) {
  const auto a = py::array_t<T, py::array::c_style | py::array::forcecast>::ensure(array);
  if (!a) {
    throw py::error_already_set();
  }
  return std::vector<T>(a.data(), a.data() + a.size());
}

// The settings as the keywords give them, checked.
PrepareSettings SettingsArgument(const py::dict& k) {
  PrepareSettings s;
  s.fromPrice = k["from_price"].cast<bool>();
  s.equityScale = PositiveArgument(k["equity_scale"], "equity_scale");
  s.debtScale = PositiveArgument(k["debt_scale"], "debt_scale");
  s.longDebtWeight = FiniteArgument(k["long_debt_weight"], "long_debt_weight");
  // Zero is allowed and gives long-term debt no weight; FiniteArgument lets negative numbers
  // through, so the sign is tested here.
  if (s.longDebtWeight < 0) {
    ThrowValueError("long_debt_weight must not be negative, got " + Repr(k["long_debt_weight"]));
  }
  s.reportingLag = static_cast<int>(IntegerArgument(k["reporting_lag"], "reporting_lag", 0, 3660));
  s.maturity = PositiveArgument(k["maturity"], "maturity");
  // The type test has to come before the casts: a number given as rate_unit would otherwise fail
  // in cast<std::string>() instead of reaching the message that names the two allowed words.
  const py::object unit = k["rate_unit"];
  if (!py::isinstance<py::str>(unit) ||
      (unit.cast<std::string>() != "percent" && unit.cast<std::string>() != "decimal")) {
    ThrowValueError("rate_unit must be 'percent' or 'decimal', got " + Repr(unit));
  }
  s.rateUnit = unit.cast<std::string>() == "percent" ? RateUnit::kPercent : RateUnit::kDecimal;
  return s;
}

// The join of every firm of the equity frame, firm codes 0 .. nFirms-1 in
// the order of their first rows; balance sheets of other codes have no
// equity rows. place(frame, position, column) names a cell (column None: the
// row) for messages.
py::dict Prepare(const py::dict& equity, const py::dict& sheets, const py::object& rates,
                 const std::vector<std::string>& firmNames, std::int64_t nFirms, const py::dict& settingsGiven,
                 const py::dict& names, const py::object& place) {
  // Settings are checked before any column is converted, so a bad keyword is the first thing
  // reported.
  const PrepareSettings settings = SettingsArgument(settingsGiven);
  PrepareSource source;
  // The callbacks built here and by rowOf hold place by reference, which is valid because source
  // is local to this call. They run Python code, so the join below must keep the interpreter lock;
  // it must not be moved into RunUnlocked as it stands.
  const auto cell = [&place](const char* frame) {
    return [&place, frame](std::size_t row, const std::string& column) {
      return place(frame, row, column).cast<std::string>();
    };
  };
  const auto rowOf = [&place](const char* frame) {
    return [&place, frame](std::size_t row) { return place(frame, row, py::none()).cast<std::string>(); };
  };
  source.equityCell = cell("equity");
  source.sheetCell = cell("balance_sheet");
  source.rateCell = cell("rates");
  source.equityRow = rowOf("equity");
  source.sheetRow = rowOf("balance_sheet");
  source.rateRow = rowOf("rates");
  source.equityPrefix = "equity: ";
  source.sheetPrefix = "balance_sheet: ";
  source.ratePrefix = "rates: ";
  // Pairs each field of source with its key in names, so that messages can use the caller's own
  // column names: names["short_debt"], for example, ends up in source.shortDebt.
  for (const auto& [field, key] : {std::pair<std::string*, const char*>{&source.equity, "equity"},
                                   {&source.price, "price"},
                                   {&source.shares, "shares"},
                                   {&source.shortDebt, "short_debt"},
                                   {&source.longDebt, "long_debt"},
                                   {&source.rate, "rate"}}) {
    *field = names[key].cast<std::string>();
  }
  source.percentBy = "rate_unit='percent'";

  const std::vector<std::int64_t> eFirm = Values<std::int64_t>(equity["firm"]);
  const std::vector<std::int32_t> eDays = Values<std::int32_t>(equity["date"]);
  const std::vector<double> eValue = Values<double>(equity["value"]);
  // The shares entry is looked up only when equity comes from price. Otherwise a column of NaN of
  // the same length stands in, so that eShares[i] can be read for every row below.
  const std::vector<double> eShares =
      settings.fromPrice ? Values<double>(equity["shares"]) : std::vector<double>(eFirm.size(), std::nan(""));
  const std::vector<std::int64_t> sFirm = Values<std::int64_t>(sheets["firm"]);
  const std::vector<std::int32_t> sDays = Values<std::int32_t>(sheets["date"]);
  const std::vector<double> sShort = Values<double>(sheets["short_debt"]);
  const std::vector<double> sLong = Values<double>(sheets["long_debt"]);

  PreparedFirm all;
  std::vector<std::int64_t> firmOfRow;
  PrepareOutcome outcome;
  try {
    // One list per firm code, including the codes from nFirms up that have no equity rows. Codes
    // index the lists directly, so each must lie in 0 .. firmNames.size() - 1. Every row also
    // carries its position i in the frame, which grouping by firm would otherwise lose.
    std::vector<std::vector<BalanceSheetRow>> sheetRows(firmNames.size());
    for (std::size_t i = 0; i < sFirm.size(); ++i) {
      sheetRows[static_cast<std::size_t>(sFirm[i])].push_back(
          BalanceSheetRow{Date::FromDays(sDays[i]), sShort[i], sLong[i], i});
    }
    // Position f in histories is firm code f, an alignment the equity loop relies on when it looks
    // up histories[f].
    std::vector<SheetHistory> histories;
    for (std::size_t f = 0; f < sheetRows.size(); ++f) {
      histories.push_back(MakeSheetHistory(std::move(sheetRows[f]), settings, source, firmNames[f]));
      // Counts firms that have a usable balance sheet but no equity. With nFirms = 3 and five
      // names, codes 3 and 4 are candidates; if the history of code 4 came out empty, the count
      // rises by one only.
      if (static_cast<std::int64_t>(f) >= nFirms && !histories.back().knownFrom.empty()) {
        ++outcome.unmatchedSheetFirms;
      }
    }
    RateHistory rateHistory;
    const bool withRates = !rates.is_none();
    if (withRates) {
      const py::dict r = rates.cast<py::dict>();
      const std::vector<std::int32_t> days = Values<std::int32_t>(r["date"]);
      const std::vector<double> values = Values<double>(r["rate"]);
      std::vector<RateRow> rows;
      // Missing rates are left out before the history is built, yet i stays the position in the
      // frame: if row 0 is NaN, the first row kept still carries 1.
      for (std::size_t i = 0; i < days.size(); ++i) {
        if (!std::isnan(values[i])) {
          rows.push_back(RateRow{Date::FromDays(days[i]), values[i], i});
        }
      }
      rateHistory = MakeRateHistory(std::move(rows), settings, source);
    }
    std::vector<std::vector<EquityRow>> equityRows(static_cast<std::size_t>(nFirms));
    for (std::size_t i = 0; i < eFirm.size(); ++i) {
      equityRows[static_cast<std::size_t>(eFirm[i])].push_back(
          EquityRow{Date::FromDays(eDays[i]), eValue[i], eShares[i], i});
    }
    for (std::size_t f = 0; f < equityRows.size(); ++f) {
      // Inside this loop sheets is a pointer into histories and hides the dict parameter of the
      // same name. A firm whose history is empty is passed as null, as is the rate history when no
      // rates were given.
      const SheetHistory* sheets = histories[f].knownFrom.empty() ? nullptr : &histories[f];
      const PreparedFirm firm = PrepareFirm(std::move(equityRows[f]), sheets, withRates ? &rateHistory : nullptr,
                                            settings, source, firmNames[f]);
      // Firms are added in code order, because the dropped list below reports the position in
      // outcome.firms as the firm code.
      outcome.Add(firmNames[f], firm);
      // Repeats the code once per prepared date, keeping the output columns parallel: three dates
      // for firm 0 and two for firm 1 give 0, 0, 0, 1, 1.
      firmOfRow.insert(firmOfRow.end(), firm.dates.size(), static_cast<std::int64_t>(f));
      all.dates.insert(all.dates.end(), firm.dates.begin(), firm.dates.end());
      all.equity.insert(all.equity.end(), firm.equity.begin(), firm.equity.end());
      all.debt.insert(all.debt.end(), firm.debt.begin(), firm.debt.end());
      all.rate.insert(all.rate.end(), firm.rate.begin(), firm.rate.end());
    }
  } catch (const InputError& e) {
    // Input errors from the histories, the rates and the join all become a ValueError with their
    // text unchanged. An exception raised by place is a different type and is not caught here.
    ThrowValueError(e.what());
  }

  std::vector<std::int32_t> days;
  days.reserve(all.dates.size());
  for (const Date d : all.dates) {
    days.push_back(d.days());
  }
  py::dict out;
  // Given a size and a pointer without a base object, array_t copies the data, so these arrays
  // outlive the local vectors.
  out["firm"] = py::array_t<std::int64_t>(static_cast<py::ssize_t>(firmOfRow.size()), firmOfRow.data());
  out["date"] = py::array_t<std::int32_t>(static_cast<py::ssize_t>(days.size()), days.data());
  out["equity"] = py::array_t<double>(static_cast<py::ssize_t>(all.equity.size()), all.equity.data());
  out["debt"] = py::array_t<double>(static_cast<py::ssize_t>(all.debt.size()), all.debt.data());
  // Without rates the entry is None rather than an array. Both branches are wrapped in py::object
  // because the conditional operator needs one common type.
  out["r"] = rates.is_none() ? py::object(py::none())
                             : py::object(py::array_t<double>(static_cast<py::ssize_t>(all.rate.size()),
                                                              all.rate.data()));
  py::list dropped;
  // Yields one (firm code, reason text, count) tuple for each nonzero count, so a firm that lost
  // no rows does not appear. The cast from r requires the values of DropReason to run from 0 in
  // the order of the dropped array.
  for (std::size_t f = 0; f < outcome.firms.size(); ++f) {
    for (std::size_t r = 0; r < kDropReasons; ++r) {
      if (outcome.firms[f].dropped[r] > 0) {
        dropped.append(py::make_tuple(f, DropReasonText(static_cast<DropReason>(r), settings),
                                      outcome.firms[f].dropped[r]));
      }
    }
  }
  out["dropped"] = dropped;
  out["summary"] = PrepareSummary(outcome, settings);
  return out;
}

}  // namespace

void DefinePrepare(py::module_& m) {
  // Argument names bind by position, so their order must follow the parameters of Prepare.
  m.def("_prepare", &Prepare, py::arg("equity"), py::arg("balance_sheet"), py::arg("rates"), py::arg("firm_names"),
        py::arg("n_firms"), py::arg("settings"), py::arg("names"), py::arg("place"));
  // Publishes the library's column names on the module, so Python code can read them instead of
  // repeating the text.
  py::dict columns;
  columns["firm"] = kPrepareFirmColumn;
  columns["date"] = kPrepareDateColumn;
  columns["equity"] = kPrepareEquityColumn;
  columns["short_debt"] = kPrepareShortDebtColumn;
  columns["long_debt"] = kPrepareLongDebtColumn;
  columns["rate"] = kPrepareRateColumn;
  m.attr("_PREPARE_COLUMNS") = columns;
  // The six entries are written out, so a change in the length of kPreparedColumns has to be made
  // here as well.
  m.attr("_PREPARED_COLUMNS") = py::make_tuple(kPreparedColumns[0], kPreparedColumns[1], kPreparedColumns[2],
                                               kPreparedColumns[3], kPreparedColumns[4], kPreparedColumns[5]);
}

}  // namespace structpf::python
