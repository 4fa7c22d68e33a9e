// Calendar days and the order of a firm's dates: day numbers against dates
// whose numbers are known from elsewhere (NumPy's datetime64[D] and R's Date
// count from the same day), the calendar walked day by day against the
// rules of month lengths and leap years, and each refusal of an order that
// cannot be time.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "data/dates.hpp"
#include "data/input_error.hpp"

namespace {

using structpf::CivilDate;
using structpf::Date;

// Checks the conversion between calendar days and day numbers, the reading of date text, and the
// ordering of a firm's rows by date. Day parses text through DateFault, where a null return means
// success; it uses EXPECT, so bad text marks the test as failed but still returns whatever d
// holds. Days builds whole series from Day, Check prepares the settings for OrderByDate, and
// Refusal turns a thrown InputError into text, so that the order tests compare complete messages.
Date Day(const char* text) {
  Date d;
  EXPECT_EQ(structpf::DateFault(text, d), nullptr) << text;
  return d;
}

// Each case checks three things from one text: the number, the weekday derived from it, and the
// way back to the same text.
TEST(Dates, DayNumbersOfKnownDays) {
  struct Case {
    const char* text;
    int days;
    int weekday;  // 0 Monday
  };
  // The days lie where the arithmetic changes: both sides of day 0, a leap day, the first of March
  // after a February of 29 days (2000) and of 28 (1900), and the first and last day with a
  // four-digit year. Days before 1970 also test the weekday: -25508 shifted by 3 is -25505, whose
  // remainder by 7 is -4 in C++, while the weekday must be 3.
  const Case cases[] = {{"1970-01-01", 0, 3},        {"1969-12-31", -1, 2},      {"2000-03-01", 11017, 2},
                        {"2024-02-29", 19782, 3},    {"2024-01-01", 19723, 0},   {"0001-01-01", -719162, 0},
                        {"9999-12-31", 2932896, 4},  {"1900-03-01", -25508, 3}};
  for (const Case& c : cases) {
    const Date d = Day(c.text);
    EXPECT_EQ(d.days(), c.days) << c.text;
    EXPECT_EQ(d.Weekday(), c.weekday) << c.text;
    // Year 1 must come back as 0001, so the year is padded to four digits.
    EXPECT_EQ(structpf::FormatDate(d), c.text);
  }
}

// Every day from 1599 to 2401 follows the one before it as the calendar
// says: the next day of its month, or the first of the next month after a
// month's last day, February's last being the 29th in the leap years.
TEST(Dates, WalkTheCalendarDayByDay) {
  Date d = Date::FromCivil({1599, 1, 1});
  CivilDate expected{1599, 1, 1};
  // The step d + 1 and the update of expected at the end of the body advance together, so the loop
  // ends when expected reaches 2402-01-01. The span holds the leap centuries 1600, 2000 and 2400
  // and the common ones 1700, 1800, 1900, 2100, 2200 and 2300.
  for (; expected.year < 2402; d = d + 1) {
    const CivilDate c = d.Civil();
    // ASSERT stops at the first wrong day; with EXPECT one slip would be reported again for the
    // days after it.
    ASSERT_TRUE(c.year == expected.year && c.month == expected.month && c.day == expected.day)
        << d.days() << ": " << c.year << "-" << c.month << "-" << c.day;
    ASSERT_EQ(Date::FromCivil(c), d);
    ASSERT_EQ(d + 1 - d, 1);
    // 1900 divides by 100 but not by 400 and is common; 2000 divides by 400 and is leap.
    const bool leap = expected.year % 4 == 0 && (expected.year % 100 != 0 || expected.year % 400 == 0);
    const int length = expected.month == 2 ? (leap ? 29 : 28)
                                           : (expected.month == 4 || expected.month == 6 || expected.month == 9 ||
                                              expected.month == 11)
                                                 ? 30
                                                 : 31;
    if (expected.day == 1) {
      ASSERT_EQ(d.MonthStart(), d);
      // MonthStartOf must undo MonthNumber, giving back the first day of the month.
      ASSERT_EQ(structpf::MonthStartOf(d.MonthNumber()), d);
    }
    if (expected.day == length) {
      ASSERT_EQ(d.MonthEnd(), d);
      // Month numbers run on across the year's end: January's is December's plus one, not a return
      // to 1.
      ASSERT_EQ((d + 1).MonthNumber(), d.MonthNumber() + 1);
    }
    ASSERT_EQ((d + 1).Weekday(), (d.Weekday() + 1) % 7);
    // The next day is worked out from the fields alone, without Date, so an error in Date's
    // arithmetic cannot hide in the expected value.
    expected = expected.day < length ? CivilDate{expected.year, expected.month, expected.day + 1}
               : expected.month < 12 ? CivilDate{expected.year, expected.month + 1, 1}
                                     : CivilDate{expected.year + 1, 1, 1};
  }
}

TEST(Dates, ReadsTwoFormsAndRefusesTheRest) {
  EXPECT_EQ(Day("20200102"), Day("2020-01-02"));
  EXPECT_EQ(Day(" 2020-01-02\t"), Day("2020-01-02"));
  struct Case {
    const char* text;
    const char* fault;
  };
  // The faults fall in two kinds: text of the wrong shape, such as nine digits or a time after the
  // date, and text of the right shape that names no day, such as month 13 in 20201301.
  const Case cases[] = {{"2020-1-02", "is not a date"},          {"2020/01/02", "is not a date"},
                        {"2020-01-02T00:00", "is not a date"},   {"2020-01-02 00:00:00", "is not a date"},
                        {"202001021", "is not a date"},          {"+2020-01-02", "is not a date"},
                        {"02.01.2020", "is not a date"},         {"2021-02-29", "is not a day of the calendar"},
                        {"20201301", "is not a day of the calendar"}, {"2020-04-31", "is not a day of the calendar"},
                        {"0000-01-01", "is not a day of the calendar"}};
  for (const Case& c : cases) {
    Date d;
    const char* fault = structpf::DateFault(c.text, d);
    // EXPECT_STREQ compares the characters, not the pointers, and takes a null, so a text wrongly
    // accepted shows up as a plain failure.
    EXPECT_STREQ(fault, c.fault) << c.text;
  }
  // DateCell gets the place of the cell as text and puts it in front of its message; the parsed
  // date is of no interest here.
  const auto message = [](const char* text) {
    try {
      structpf::DateCell(text, "f.csv: line 3, column 1 (date)");
    } catch (const structpf::InputError& e) {
      return std::string(e.what());
    }
    return std::string("(no error)");
  };
  EXPECT_EQ(message("03/01/2020"),
            "f.csv: line 3, column 1 (date): '03/01/2020' is not a date; expected a date as YYYY-MM-DD or YYYYMMDD");
  // A cell of blanks is reported as empty, not as text that is no date.
  EXPECT_EQ(message(" "),
            "f.csv: line 3, column 1 (date): the cell is empty; expected a date as YYYY-MM-DD or YYYYMMDD");
}

std::vector<Date> Days(std::initializer_list<const char*> texts) {
  std::vector<Date> days;
  for (const char* t : texts) {
    days.push_back(Day(t));
  }
  return days;
}

// Without a panel, firmName stays unset, and the messages expected below then name no firm.
structpf::DateCheck Check(bool sort, bool panel) {
  structpf::DateCheck check;
  check.sort = sort;
  check.prefix = "p.csv: ";
  check.sortBy = "--sort";
  // Line numbers as if firm f's rows stood at lines 10 f + k + 2.
  check.place = [](std::size_t f, std::size_t k) { return "line " + std::to_string(10 * f + k + 2); };
  if (panel) {
    // Firms are lettered from their index, so f = 1 gives firm 'B'.
    check.firmName = [](std::size_t f) { return std::string("firm '") + static_cast<char>('A' + f) + "'"; };
  }
  return check;
}

// The marker returned when nothing is thrown differs from the messages expected, so a missing
// refusal fails the comparison.
std::string Refusal(const std::vector<std::vector<Date>>& firms, const structpf::DateCheck& check) {
  try {
    structpf::OrderByDate(firms, check);
  } catch (const structpf::InputError& e) {
    return e.what();
  }
  return "(no error)";
}

TEST(Dates, RefusesAnOrderThatIsNotTime) {
  const auto rising = Days({"2020-01-02", "2020-01-03", "2020-01-06"});
  const auto falling = Days({"2020-01-06", "2020-01-03", "2020-01-02"});
  const auto shuffled = Days({"2020-01-02", "2020-01-06", "2020-01-03"});
  const auto repeated = Days({"2020-01-02", "2020-01-03", "2020-01-03"});
  struct Case {
    std::vector<std::vector<Date>> firms;
    bool panel;
    const char* message;
  };
  const Case cases[] = {
      {{falling}, false,
       "p.csv: the file is sorted newest first: line 2 (2020-01-06) is followed by line 3 (2020-01-03); expected "
       "each firm's dates to increase (oldest first), or --sort to sort each firm by date"},
      {{rising, falling, falling, Days({"2020-01-02"})}, true,
       "p.csv: firm 'B': its rows are sorted newest first: line 12 (2020-01-06) is followed by line 13 "
       "(2020-01-03); expected each firm's dates to increase (oldest first), or --sort to sort each firm by date"},
      {{falling, Days({"2020-01-02"}), falling}, true,
       "p.csv: the file is sorted newest first: line 2 (2020-01-06) is followed by line 3 (2020-01-03); expected "
       "each firm's dates to increase (oldest first), or --sort to sort each firm by date"},
      {{rising, shuffled}, true,
       "p.csv: firm 'B': line 13 (2020-01-06) is followed by line 14 (2020-01-03), an earlier date; expected each "
       "firm's dates to increase, or --sort to sort each firm by date"},
      {{repeated}, false,
       "p.csv: line 3 and line 4 have the same date 2020-01-03; expected one row per firm and date"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Refusal(c.firms, Check(false, c.panel)), c.message);
  }
  // Sorting takes any order, but not a date twice, wherever the two stand.
  const auto twice = Days({"2020-01-03", "2020-01-06", "2020-01-02", "2020-01-03"});
  EXPECT_EQ(Refusal({rising, twice}, Check(true, true)),
            "p.csv: firm 'B': line 12 and line 15 have the same date 2020-01-03; expected one row per firm and date");
  // The result holds row indices from oldest to newest: shuffled has its dates on the 2nd, 6th and
  // 3rd, so its order is 0, 2, 1.
  const auto orders = structpf::OrderByDate({rising, shuffled, falling}, Check(true, true));
  EXPECT_EQ(orders, (std::vector<std::vector<std::size_t>>{{0, 1, 2}, {0, 2, 1}, {2, 1, 0}}));
  // A firm without rows is accepted and gets an empty order, keeping its place in the result.
  EXPECT_EQ(structpf::OrderByDate({rising, {}}, Check(false, true)),
            (std::vector<std::vector<std::size_t>>{{0, 1, 2}, {}}));
}

}  // namespace
