// Windows of calendar months laid out on a firm's dates, against the windows
// worked out by hand from the calendar: a month without an observation has
// no window, a month ends on the firm's last observation in it (not on the
// month's last day), and a window begins on the first day of its first month.

#include <gtest/gtest.h>

#include <stdexcept>
#include <utility>
#include <vector>

#include "estimation/windows.hpp"

namespace {

using Spans = std::vector<std::pair<int, int>>;

structpf::FirmSeries Dated(const std::vector<structpf::CivilDate>& days) {
  structpf::FirmSeries firm;
  firm.id = "A";
  for (const structpf::CivilDate& day : days) {
    firm.dates.push_back(structpf::Date::FromCivil(day));
    firm.equity.push_back(20.0);
    firm.debt.push_back(80.0);
    firm.maturity.push_back(1.0);
  }
  return firm;
}

structpf::Windows Months(int length, int step) {
  structpf::Windows w;
  w.length = length;
  w.step = step;
  w.unit = structpf::WindowUnit::kMonths;
  return w;
}

TEST(MonthWindows, EndOnEachMonthsLastObservationAndHoldTheWholeMonthsBefore) {
  // 2019-12-31 a holiday, no trading in January (a halt).
  const structpf::FirmSeries firm = Dated({{2019, 11, 26}, {2019, 11, 29},                 // 0, 1
                                           {2019, 12, 2}, {2019, 12, 16}, {2019, 12, 30},  // 2, 3, 4
                                           {2020, 2, 3}, {2020, 2, 28},                    // 5, 6
                                           {2020, 3, 2}, {2020, 3, 31}});                  // 7, 8
  const struct {
    int length, step;
    Spans parts;
    std::size_t skipped;
  } cases[] = {
      // November (October and November: 2 observations) and February
      // (January and February: 2) too few; none in January.
      {2, 1, {{0, 4}, {5, 8}}, 2},
      // The quarters' ends: October to December, January to March.
      {3, 3, {{0, 4}, {5, 8}}, 0},
      // December from September, March from December 1st on.
      {4, 3, {{0, 4}, {2, 8}}, 0},
      // December alone.
      {12, 12, {{0, 4}}, 0},
      {24, 1, {{0, 4}, {0, 6}, {0, 8}}, 1},
  };
  for (const auto& c : cases) {
    const structpf::WindowLayout layout = structpf::LayOutWindows(firm, Months(c.length, c.step), 3);
    EXPECT_EQ(layout.parts, c.parts) << c.length << "m every " << c.step << "m";
    EXPECT_EQ(layout.skipped, c.skipped) << c.length << "m every " << c.step << "m";
  }
  // A higher minimum skips what it does not reach.
  const structpf::WindowLayout five = structpf::LayOutWindows(firm, Months(4, 3), 6);
  EXPECT_EQ(five.parts, (Spans{{2, 8}}));
  EXPECT_EQ(five.skipped, 1u);
}

TEST(MonthWindows, TwelveMonthsEndingInJuneBeginAfterTheJuneBefore) {
  // 2020-06-30 a holiday: June 2020 ends on the 29th, its window holds what
  // follows 2019-06-30. Two windows may begin on one observation.
  const structpf::FirmSeries firm = Dated({{2019, 6, 28}, {2019, 7, 1}, {2019, 12, 2}, {2020, 6, 29}});
  const structpf::WindowLayout layout = structpf::LayOutWindows(firm, Months(12, 1), 3);
  EXPECT_EQ(layout.parts, (Spans{{0, 2}, {1, 3}}));
  EXPECT_EQ(layout.skipped, 2u);  // June and July 2019
}

TEST(MonthWindows, NeedTheFirmsDates) {
  structpf::FirmSeries firm = Dated({{2020, 1, 2}, {2020, 1, 3}, {2020, 1, 6}});
  firm.dates.clear();
  EXPECT_THROW(structpf::LayOutWindows(firm, Months(12, 1), 3), std::invalid_argument);
  // Windows of observations do not.
  structpf::Windows rows;
  rows.length = 3;
  rows.step = 1;
  EXPECT_EQ(structpf::LayOutWindows(firm, rows, 3).parts, (Spans{{0, 2}}));
}

}  // namespace
