#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

// Calendar days, and the dates of a firm's observations: read from the text
// of a cell (YYYY-MM-DD or YYYYMMDD), written as YYYY-MM-DD, and checked to
// increase within each firm, which is what lets row order stand for time.

namespace structpf {

// A year, month (1 to 12) and day of the month (1 to its length).
struct CivilDate {
  int year;
  int month;
  int day;
};

// A day of the proleptic Gregorian calendar, as its number of days from
// 1970-01-01 (negative before): the day numbers of NumPy's datetime64[D] and
// of R's Date, so that front ends hand theirs over unchanged. Two dates
// subtract to the days between them, and a date plus n days is a date.
class Date {
 public:
  constexpr Date() = default;
  static constexpr Date FromDays(std::int32_t days) { return Date(days); }
  // The day of a year, month and day; the caller checks that it exists
  // (IsCalendarDay) first.
  static Date FromCivil(const CivilDate& civil);

  constexpr std::int32_t days() const { return days_; }
  CivilDate Civil() const;
  // 0 for Monday up to 6 for Sunday (ISO 8601's numbering less one).
  int Weekday() const;
  bool IsWeekend() const { return Weekday() >= 5; }
  // The months since January 1970 (negative before): consecutive calendar
  // months have consecutive numbers, for windows of whole months.
  int MonthNumber() const;
  // The first and the last day of the date's month.
  Date MonthStart() const;
  Date MonthEnd() const;

  constexpr Date operator+(std::int32_t n) const { return Date(days_ + n); }
  constexpr Date operator-(std::int32_t n) const { return Date(days_ - n); }
  constexpr std::int32_t operator-(Date other) const { return days_ - other.days_; }
  constexpr bool operator==(Date other) const { return days_ == other.days_; }
  constexpr bool operator!=(Date other) const { return days_ != other.days_; }
  constexpr bool operator<(Date other) const { return days_ < other.days_; }
  constexpr bool operator<=(Date other) const { return days_ <= other.days_; }
  constexpr bool operator>(Date other) const { return days_ > other.days_; }
  constexpr bool operator>=(Date other) const { return days_ >= other.days_; }

 private:
  constexpr explicit Date(std::int32_t days) : days_(days) {}
  std::int32_t days_ = 0;
};

bool IsLeapYear(int year);
// The days of the month (1 to 12) of the year.
int DaysInMonth(int year, int month);
// A year from 1 to 9999 whose month and day exist.
bool IsCalendarDay(const CivilDate& civil);
// The first day of the month `months` from 1970-01 (Date::MonthNumber's count).
Date MonthStartOf(int months);

// The date as YYYY-MM-DD.
std::string FormatDate(Date date);

// Reads a whole cell as a date, YYYY-MM-DD or YYYYMMDD, with blanks around
// it allowed. Returns nullptr when it is one, else what is wrong with the
// text ("is not a date", "is not a day of the calendar"), for a message that
// quotes the text before it.
const char* DateFault(std::string_view text, Date& date);

// The cell as a date, or an InputError "PLACE: the cell is empty; expected a
// date as ..." or "PLACE: 'TEXT' is not a date; expected ...".
Date DateCell(std::string_view text, const std::string& place);

// What a date check needs to know of its input for its messages and what it
// may do.
struct DateCheck {
  // Sort each firm's observations by date instead of refusing those out of
  // order (repeated dates are refused either way).
  bool sort = false;
  // Put before every message: "PATH: " for a file, empty otherwise.
  std::string prefix;
  // The input as a whole, as messages name it: "the file", "the frame".
  std::string source = "the file";
  // How the user asks for sorting instead ("--sort", "sort=True"), or empty
  // when there is no way.
  std::string sortBy;
  // Where observation k of firm f (in input order) stands: "line 7",
  // "row 'x'". Called for messages only.
  std::function<std::string(std::size_t firm, std::size_t k)> place;
  // The firm as messages name it ("firm 'A'"), or empty for an input of one
  // firm. Called for messages only.
  std::function<std::string(std::size_t firm)> firmName;
  // What one row stands for, in the refusal of a date twice: "one row per
  // firm and date" unless said otherwise.
  std::string onePer = "one row per firm and date";
};

// Checks the dates of every firm, each firm's given in input order, and
// returns for each firm the order of its observations by date: element j is
// the input position of its j-th observation in time. Without check.sort
// that is 0, 1, 2, ...: a date not after the one before it is refused with
// an InputError naming both places and dates (and saying that the whole
// input, or the firm, is sorted newest first, when it is); with check.sort
// the observations are sorted by date. Two observations of a firm on one
// date are refused either way, naming both.
std::vector<std::vector<std::size_t>> OrderByDate(const std::vector<std::vector<Date>>& firms,
                                                  const DateCheck& check);

}  // namespace structpf
