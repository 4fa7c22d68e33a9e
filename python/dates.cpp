// The dates of a data frame's rows, checked by the library's rules (the
// command-line program's): the text of a cell read as a date, and each
// firm's dates in order. The Python half (structpf/_panel.py) finds the
// column or index and hands its values here.

#include <pybind11/numpy.h>
#include <pybind11/stl.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "arguments.hpp"
#include "data/dates.hpp"
#include "data/firm_table.hpp"
#include "data/input_error.hpp"
#include "data/calendar_file.hpp"
#include "data/steps.hpp"
#include "definitions.hpp"
#include "estimation/result_columns.hpp"

namespace py = pybind11;

namespace structpf::python {
namespace {

// The day numbers (from 1970-01-01, as datetime64[D]) of the texts; a text
// that is not a date raises ValueError after place(i), as the program
// refuses a cell.
py::array_t<std::int32_t> DayNumbers(const std::vector<std::string>& texts, const py::object& place) {
  py::array_t<std::int32_t> days(static_cast<py::ssize_t>(texts.size()));
  auto out = days.mutable_unchecked<1>();
  for (std::size_t i = 0; i < texts.size(); ++i) {
    Date date;
    if (DateFault(texts[i], date) != nullptr) {
      try {
        DateCell(texts[i], place(i).cast<std::string>());
      } catch (const InputError& e) {
        ThrowValueError(e.what());
      }
    }
    out(static_cast<py::ssize_t>(i)) = date.days();
  }
  return days;
}

// Each firm's dates: the day numbers `days` holds at its positions.
std::vector<std::vector<Date>> FirmDates(const py::array_t<std::int32_t>& days,
                                         const std::vector<std::vector<std::int64_t>>& positions) {
  const auto d = days.unchecked<1>();
  std::vector<std::vector<Date>> dates(positions.size());
  for (std::size_t f = 0; f < positions.size(); ++f) {
    for (const std::int64_t p : positions[f]) {
      dates[f].push_back(Date::FromDays(d(static_cast<py::ssize_t>(p))));
    }
  }
  return dates;
}

// Each firm's row positions in date order, checked as the program checks a
// file: `days` holds every row's day number, positions[f] firm f's rows in
// frame order; `firms` names them for messages (None: one firm), place(p)
// names row p, `source` the frame as a whole, `sortBy` the remedy.
std::vector<py::array_t<std::int64_t>> OrderByDates(const py::array_t<std::int32_t>& days,
                                                    const std::vector<std::vector<std::int64_t>>& positions,
                                                    const py::object& firms, const py::object& place,
                                                    const std::string& source, const std::string& sortBy, bool sort) {
  const std::vector<std::vector<Date>> dates = FirmDates(days, positions);
  DateCheck check;
  check.sort = sort;
  check.source = source;
  check.sortBy = sortBy;
  check.place = [&](std::size_t f, std::size_t k) { return place(positions[f][k]).cast<std::string>(); };
  std::vector<std::string> names;
  if (!firms.is_none()) {
    names = firms.cast<std::vector<std::string>>();
    check.firmName = [&](std::size_t f) { return names[f]; };
  }
  std::vector<std::vector<std::size_t>> orders;
  try {
    orders = OrderByDate(dates, check);
  } catch (const InputError& e) {
    ThrowValueError(e.what());
  }
  std::vector<py::array_t<std::int64_t>> out;
  for (std::size_t f = 0; f < positions.size(); ++f) {
    py::array_t<std::int64_t> sorted(static_cast<py::ssize_t>(orders[f].size()));
    auto s = sorted.mutable_unchecked<1>();
    for (std::size_t j = 0; j < orders[f].size(); ++j) {
      s(static_cast<py::ssize_t>(j)) = positions[f][orders[f][j]];
    }
    out.push_back(std::move(sorted));
  }
  return out;
}

// The calendar `calendar` gives: None (the frame's own dates), the path of
// a calendar file, or the day numbers of its days in any order.
std::optional<TradingCalendar> CalendarArgument(const py::object& calendar) {
  if (calendar.is_none()) {
    return std::nullopt;
  }
  try {
    if (py::isinstance<py::str>(calendar)) {
      return ReadCalendarFile(calendar.cast<std::string>());
    }
    const auto days = calendar.cast<py::array_t<std::int32_t, py::array::forcecast>>().unchecked<1>();
    std::vector<Date> dates;
    for (py::ssize_t i = 0; i < days.shape(0); ++i) {
      dates.push_back(Date::FromDays(days(i)));
    }
    return CalendarOfDays(dates, "calendar: ", [](std::size_t i) { return "position " + std::to_string(i); });
  } catch (const InputError& e) {
    ThrowValueError(e.what());
  }
}

// Each firm's steps from the observation before, in the steps of one dt
// (as float64, exact whole numbers, for the caller to scale by its dt), or
// None where each is one step: `days` every row's day number, positions[f]
// firm f's rows in date order, `steps` the rule's name, `firms` and `place`
// as for OrderByDates.
std::vector<py::object> StepCounts(const py::array_t<std::int32_t>& days,
                                   const std::vector<std::vector<std::int64_t>>& positions, const std::string& steps,
                                   const py::object& calendar, const py::object& firms, const py::object& place) {
  const std::optional<StepRule> rule = StepRuleNamed(steps);
  if (!rule) {
    ThrowValueError("steps must be 'rows', 'trading' or 'weekdays', got '" + steps + "'");
  }
  const std::optional<TradingCalendar> given = CalendarArgument(calendar);
  const std::vector<std::vector<Date>> dates = FirmDates(days, positions);
  StepCheck check;
  check.place = [&](std::size_t f, std::size_t k) { return place(positions[f][k]).cast<std::string>(); };
  std::vector<std::string> names;
  if (!firms.is_none()) {
    names = firms.cast<std::vector<std::string>>();
    check.firmName = [&](std::size_t f) { return names[f]; };
  }
  check.stepsBy = [](const char* name) { return std::string("steps='") + name + "'"; };
  std::vector<std::vector<double>> counts;
  try {
    counts = StepLengths(dates, *rule, 1.0, given ? &*given : nullptr, check);
  } catch (const InputError& e) {
    ThrowValueError(e.what());
  }
  std::vector<py::object> out;
  for (std::vector<double>& c : counts) {
    out.push_back(c.empty() ? py::object(py::none()) : py::object(py::array_t<double>(static_cast<py::ssize_t>(c.size()), c.data())));
  }
  return out;
}

}  // namespace

void DefineDates(py::module_& m) {
  m.def("_step_counts", &StepCounts, py::arg("days"), py::arg("positions"), py::arg("steps"), py::arg("calendar"),
        py::arg("firms"), py::arg("place"));
  m.attr("_DATE_COLUMN") = kDateColumn;
  m.attr("_DATE_SPAN_COLUMNS") = py::make_tuple(kFirstDateColumn, kLastDateColumn);
  m.def("_day_numbers", &DayNumbers, py::arg("texts"), py::arg("place"));
  m.def("_order_by_date", &OrderByDates, py::arg("days"), py::arg("positions"), py::arg("firms"), py::arg("place"),
        py::arg("source"), py::arg("sort_by"), py::arg("sort"));
}

}  // namespace structpf::python
