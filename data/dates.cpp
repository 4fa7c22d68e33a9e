/*
 * Converts between civil dates and a signed count of days from 1970-01-01, reads and writes dates
 * as text, and orders each firm's rows by date. FromCivil does no checking of its own, so
 * DateFault tests the digits and then the calendar before calling it. OrderByDate either sorts row
 * indices or insists on increasing input, and throws InputError at the first fault it meets.
 */
#include "dates.hpp"

#include <algorithm>
#include <numeric>

#include "input_error.hpp"

namespace structpf {
namespace {

// days_from_civil and civil_from_days of H. Hinnant, "chrono-Compatible
// Low-Level Date Algorithms": eras of 400 years (146097 days) from 0000-03-01,
// so that the leap day ends each year of the era.
std::int32_t DaysFromCivil(int y, unsigned m, unsigned d) {
  // January and February belong to the year before, as its last two months: 1970-01-01 is counted
  // in 1969.
  y -= m <= 2;
  // Division truncates toward zero, so negative years are shifted first to round down: -1 gives
  // era -1 and yoe 399.
  const int era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);            // [0, 399]
  // With March as month 0, (153 * month + 2) / 5 is the number of days before it: 31 for April, 61
  // for May.
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;  // [0, 365]
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;            // [0, 146096]
  // 719468 is the count from 0000-03-01 to 1970-01-01, which makes that day 0: 4 * 146097 + 135080
  // - 719468.
  return era * 146097 + static_cast<int>(doe) - 719468;
}

CivilDate CivilFromDays(std::int32_t z) {
  z += 719468;
  const int era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);                // [0, 146096]
  // Takes the leap days out before dividing by 365. On the era's last day, 146096 - 100 + 4 - 1 =
  // 145999 gives 399; without the last term it would give 400.
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;  // [0, 399]
  const int y = static_cast<int>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);  // [0, 365]
  // Inverts the month formula above: day 30 gives 0 (March), day 31 gives 1 (April).
  const unsigned mp = (5 * doy + 2) / 153;                       // [0, 11]
  const unsigned d = doy - (153 * mp + 2) / 5 + 1;               // [1, 31]
  const unsigned m = mp < 10 ? mp + 3 : mp - 9;                  // [1, 12]
  return CivilDate{y + (m <= 2), static_cast<int>(m), static_cast<int>(d)};
}

// The caller makes sure that from + count lies within the text. Signs and blanks fail like any
// other non-digit, and value may then hold a partial number.
bool Digits(std::string_view text, std::size_t from, std::size_t count, int& value) {
  value = 0;
  for (std::size_t i = from; i < from + count; ++i) {
    if (text[i] < '0' || text[i] > '9') {
      return false;
    }
    value = value * 10 + (text[i] - '0');
  }
  return true;
}

std::string_view Trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) {
    text.remove_prefix(1);
  }
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) {
    text.remove_suffix(1);
  }
  return text;
}

constexpr const char* kExpectedDate = "expected a date as YYYY-MM-DD or YYYYMMDD";

}  // namespace

Date Date::FromCivil(const CivilDate& civil) {
  return Date(DaysFromCivil(civil.year, static_cast<unsigned>(civil.month), static_cast<unsigned>(civil.day)));
}

CivilDate Date::Civil() const { return CivilFromDays(days_); }

int Date::Weekday() const {
  // 1970-01-01 was a Thursday, 3 in this numbering.
  const int r = (days_ + 3) % 7;
  // The remainder is negative for earlier days: 1969-12-28 is day -4, so r is -1 and becomes 6,
  // Sunday.
  return r < 0 ? r + 7 : r;
}

// Counts months from January 1970 as 0, negative before it; MonthStartOf is the inverse.
int Date::MonthNumber() const {
  const CivilDate c = Civil();
  return (c.year - 1970) * 12 + (c.month - 1);
}

Date Date::MonthStart() const {
  const CivilDate c = Civil();
  return FromCivil({c.year, c.month, 1});
}

Date Date::MonthEnd() const {
  const CivilDate c = Civil();
  return FromCivil({c.year, c.month, DaysInMonth(c.year, c.month)});
}

bool IsLeapYear(int year) { return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0); }

// The month must be 1 to 12, as it indexes the table; IsCalendarDay tests it before calling here.
int DaysInMonth(int year, int month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && IsLeapYear(year) ? 29 : kDays[month - 1];
}

bool IsCalendarDay(const CivilDate& c) {
  return c.year >= 1 && c.year <= 9999 && c.month >= 1 && c.month <= 12 && c.day >= 1 &&
         c.day <= DaysInMonth(c.year, c.month);
}

Date MonthStartOf(int months) {
  // Rounds down for negative counts too, keeping the month in 1 to 12: -1 gives 1969 and month 12,
  // -12 gives 1969 and month 1.
  const int year = 1970 + (months >= 0 ? months / 12 : -((11 - months) / 12));
  const int month = months - (year - 1970) * 12 + 1;
  return Date::FromCivil({year, month, 1});
}

std::string FormatDate(Date date) {
  const CivilDate c = date.Civil();
  std::string text = "0000-00-00";
  int y = c.year;
  for (int i = 3; i >= 0; --i, y /= 10) {
    // Fills the year from its last digit, so it must lie in 0 to 9999.
    text[static_cast<std::size_t>(i)] = static_cast<char>('0' + y % 10);
  }
  text[5] = static_cast<char>('0' + c.month / 10);
  text[6] = static_cast<char>('0' + c.month % 10);
  text[8] = static_cast<char>('0' + c.day / 10);
  text[9] = static_cast<char>('0' + c.day % 10);
  return text;
}

// Returns null on success and sets date only then; otherwise the result is a phrase that DateCell
// builds into its message. 2023-02-30 has the right shape but is refused as no day of the
// calendar.
const char* DateFault(std::string_view text, Date& date) {
  const std::string_view t = Trimmed(text);
  CivilDate c{};
  bool read = false;
  if (t.size() == 10 && t[4] == '-' && t[7] == '-') {
    read = Digits(t, 0, 4, c.year) && Digits(t, 5, 2, c.month) && Digits(t, 8, 2, c.day);
  } else if (t.size() == 8) {
    read = Digits(t, 0, 4, c.year) && Digits(t, 4, 2, c.month) && Digits(t, 6, 2, c.day);
  }
  if (!read) {
    return "is not a date";
  }
  if (!IsCalendarDay(c)) {
    return "is not a day of the calendar";
  }
  date = Date::FromCivil(c);
  return nullptr;
}

Date DateCell(std::string_view text, const std::string& place) {
  if (Trimmed(text).empty()) {
    throw InputError(place + ": the cell is empty; " + kExpectedDate);
  }
  Date date;
  if (const char* fault = DateFault(text, date)) {
    throw InputError(place + ": '" + std::string(text) + "' " + fault + "; " + kExpectedDate);
  }
  return date;
}

// In the result, orders[f][j] is the index of the row of firm f that comes j-th by date.
std::vector<std::vector<std::size_t>> OrderByDate(const std::vector<std::vector<Date>>& firms,
                                                  const DateCheck& check) {
  const auto firmPart = [&](std::size_t f) {
    const std::string name = check.firmName ? check.firmName(f) : std::string();
    return name.empty() ? name : name + ": ";
  };
  const auto at = [&](std::size_t f, std::size_t k) {
    return check.place(f, k) + " (" + FormatDate(firms[f][k]) + ")";
  };
  const auto repeated = [&](std::size_t f, std::size_t a, std::size_t b) {
    throw InputError(check.prefix + firmPart(f) + check.place(f, a) + " and " + check.place(f, b) +
                     " have the same date " + FormatDate(firms[f][a]) + "; expected " + check.onePer);
  };
  // Strictly decreasing dates only. Lists of fewer than two dates pass as well, but outOfOrder is
  // reached only with two or more.
  const auto newestFirst = [](const std::vector<Date>& dates) {
    for (std::size_t k = 1; k < dates.size(); ++k) {
      if (!(dates[k] < dates[k - 1])) {
        return false;
      }
    }
    return true;
  };
  const auto outOfOrder = [&](std::size_t f, std::size_t k) {
    std::string remedy = "expected each firm's dates to increase";
    if (newestFirst(firms[f])) {
      remedy += " (oldest first)";
    }
    if (!check.sortBy.empty()) {
      remedy += ", or " + check.sortBy + " to sort each firm by date";
    }
    std::string message = check.prefix;
    if (newestFirst(firms[f])) {
      // The whole source is blamed only when every firm with two or more rows runs newest first;
      // otherwise just this firm is.
      const bool all = std::all_of(firms.begin(), firms.end(),
                                   [&](const std::vector<Date>& d) { return d.size() < 2 || newestFirst(d); });
      message += all ? check.source + " is sorted newest first: "
                     : firmPart(f) + "its rows are sorted newest first: ";
      message += at(f, k - 1) + " is followed by " + at(f, k);
    } else {
      message += firmPart(f) + at(f, k - 1) + " is followed by " + at(f, k) + ", an earlier date";
    }
    throw InputError(message + "; " + remedy);
  };

  std::vector<std::vector<std::size_t>> orders(firms.size());
  for (std::size_t f = 0; f < firms.size(); ++f) {
    const std::vector<Date>& dates = firms[f];
    std::vector<std::size_t>& order = orders[f];
    order.resize(dates.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    if (check.sort) {
      // Sorting brings equal dates together, so comparing neighbours finds every repeat; stability
      // keeps them in input order, so the message names the earlier row first.
      std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return dates[a] < dates[b]; });
      for (std::size_t j = 1; j < order.size(); ++j) {
        if (dates[order[j]] == dates[order[j - 1]]) {
          repeated(f, order[j - 1], order[j]);
        }
      }
      continue;
    }
    for (std::size_t k = 1; k < dates.size(); ++k) {
      if (dates[k] == dates[k - 1]) {
        repeated(f, k - 1, k);
      }
      if (dates[k] < dates[k - 1]) {
        outOfOrder(f, k);
      }
    }
  }
  return orders;
}

}  // namespace structpf
