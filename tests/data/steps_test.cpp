#include "data/calendar_file.hpp"
#include "data/steps.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "data/input_error.hpp"
#include "data/test_dir.hpp"

namespace {

using structpf::Date;

Date D(int y, int m, int d) { return Date::FromCivil({y, m, d}); }

std::string Message(const std::function<void()>& f) {
  try {
    f();
  } catch (const structpf::InputError& e) {
    return e.what();
  }
  return "(nothing refused)";
}

structpf::StepCheck Check() {
  structpf::StepCheck check;
  check.prefix = "p.csv: ";
  check.place = [](std::size_t, std::size_t k) { return "line " + std::to_string(k + 2); };
  check.firmName = [](std::size_t f) { return "firm '" + std::string(1, static_cast<char>('A' + f)) + "'"; };
  return check;
}

// The weekdays after one day up to another, against a walk over the days
// between them, across weekends, year ends and 1970-01-01.
TEST(Steps, WeekdaysAreCountedAsAWalkOverTheDaysCountsThem) {
  for (const Date from : {D(1969, 12, 24), D(2019, 12, 27), D(2020, 2, 28), D(2024, 1, 5)}) {
    std::int32_t walked = 0;
    for (Date to = from + 1; to <= from + 40; to = to + 1) {
      walked += to.IsWeekend() ? 0 : 1;
      EXPECT_EQ(structpf::WeekdaysAfter(from, to), walked) << structpf::FormatDate(from) << " to "
                                                            << structpf::FormatDate(to);
    }
  }
}

// A halt of n trading days makes the next observation n + 1 steps on; the
// panel's calendar is every firm's dates together, so that a day only one
// firm misses is a step of the others.
TEST(Steps, AnObservationAfterMissingTradingDaysIsThatManyStepsMoreOn) {
  const double dt = 1.0 / 250.0;
  // Tue 2 to Fri 12 January 2024, with the Monday 8th a holiday for all.
  const std::vector<Date> all{D(2024, 1, 2), D(2024, 1, 3), D(2024, 1, 4),  D(2024, 1, 5),
                              D(2024, 1, 9), D(2024, 1, 10), D(2024, 1, 11), D(2024, 1, 12)};
  const std::vector<Date> halted{D(2024, 1, 2), D(2024, 1, 3), D(2024, 1, 10), D(2024, 1, 12)};
  const auto trading = structpf::StepLengths({all, halted}, structpf::StepRule::kTrading, dt, nullptr, Check());
  EXPECT_TRUE(trading[0].empty());  // the holiday is no trading day of the panel
  EXPECT_EQ(trading[1], (std::vector<double>{dt, dt, 4 * dt, 2 * dt}));
  // Weekdays count the holiday; rows count nothing.
  const auto weekdays = structpf::StepLengths({all, halted}, structpf::StepRule::kWeekdays, dt, nullptr, Check());
  EXPECT_EQ(weekdays[0], (std::vector<double>{dt, dt, dt, dt, 2 * dt, dt, dt, dt}));
  EXPECT_EQ(weekdays[1], (std::vector<double>{dt, dt, 5 * dt, 2 * dt}));
  const auto rows = structpf::StepLengths({all, halted}, structpf::StepRule::kRows, dt, nullptr, Check());
  EXPECT_TRUE(rows[0].empty() && rows[1].empty());
  // A firm alone on its own calendar: one step each; the market's calendar
  // gives it its halt.
  EXPECT_TRUE(structpf::StepLengths({halted}, structpf::StepRule::kTrading, dt, nullptr, Check())[0].empty());
  structpf::TradingCalendar market;
  market.days = all;
  EXPECT_EQ(structpf::StepLengths({halted}, structpf::StepRule::kTrading, dt, &market, Check())[0], trading[1]);
}

TEST(Steps, DatesTheRuleCannotCountAreRefusedByFirmAndLine) {
  structpf::TradingCalendar market;
  market.path = "cal.csv";
  market.days = {D(2024, 1, 2), D(2024, 1, 4)};
  EXPECT_EQ(Message([&] {
              structpf::StepLengths({{D(2024, 1, 2)}, {D(2024, 1, 2), D(2024, 1, 3)}}, structpf::StepRule::kTrading,
                                    0.004, &market, Check());
            }),
            "p.csv: firm 'B': line 3: 2024-01-03 is not a trading day of the calendar cal.csv; expected every date "
            "of the input among the calendar's days, or --steps weekdays");
  EXPECT_EQ(Message([&] {
              structpf::StepLengths({{D(2024, 1, 5), D(2024, 1, 6)}}, structpf::StepRule::kWeekdays, 0.004, nullptr,
                                    Check());
            }),
            "p.csv: firm 'A': line 3: 2024-01-06 is a Saturday, which --steps weekdays does not count; expected "
            "dates from Monday to Friday, or --steps trading");
}

TEST(Steps, ACalendarFileIsOneColumnOfIncreasingDates) {
  const structpf_test::TestDir dir;
  const structpf::TradingCalendar read =
      structpf::ReadCalendarFile(dir.Write("c.csv", "day\n2024-01-02\n20240103\n"));
  EXPECT_EQ(read.days, (std::vector<Date>{D(2024, 1, 2), D(2024, 1, 3)}));
  EXPECT_EQ(read.sha256.size(), 64u);
  const struct {
    const char* text;
    const char* message;
  } cases[] = {
      {"date\n2024-01-03\n2024-01-02\n",
       "line 2 (2024-01-03) is followed by line 3 (2024-01-02), an earlier day; expected a calendar of trading days, "
       "each once, oldest first"},
      {"date\n2024-01-03\n2024-01-03\n", "line 2 (2024-01-03) is followed by line 3 (2024-01-03), the same day"},
      {"date\n2024-13-01\n", "line 2, column 1 (date): '2024-13-01' is not a day of the calendar"},
      {"day,x\n2024-01-02,1\n", "line 1: no column named 'date'; expected a column of trading days named 'date'"},
      {"date\n", "no dates below the header"},
  };
  for (const auto& c : cases) {
    const std::string path = dir.Write("bad.csv", c.text);
    const std::string message = Message([&] { structpf::ReadCalendarFile(path); });
    EXPECT_NE(message.find(c.message), std::string::npos) << message;
    EXPECT_EQ(message.rfind(path + ": ", 0), 0u) << message;
  }
}

}  // namespace
