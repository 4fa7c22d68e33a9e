/*
 * Turns each firm's dates into counts of steps and scales them by dt. StepLengths and
 * SetStepLengths both hand LengthsOf an accessor to a firm's dates, so one loop serves either
 * container. For trading days LengthsOf first builds a CalendarIndex, from the given calendar or
 * from all firms' dates together, and subtracts positions in it; for weekdays it uses a
 * closed-form count and needs no index. Dates must already increase within each firm, as nothing
 * here sorts or checks them, whereas CalendarOfDays does both for a calendar's days.
 */
#include "steps.hpp"

#include <algorithm>
#include <cstdint>
#include <limits>

#include "input_error.hpp"

namespace structpf {
namespace {

// The weekdays in the days before `d` counted from the Monday 1969-12-29:
// 1970-01-01, day 0, was a Thursday, three days after it.
std::int64_t WeekdaysBefore(Date d) {
  const std::int64_t x = static_cast<std::int64_t>(d.days()) + 3;
  // Integer division truncates toward zero, so a negative x needs its own form to round down: x =
  // -1 gives -(7 / 7) = -1, and x = -7 gives -(13 / 7) = -1 too. The remainder below is then 0 to
  // 6 on both sides of the epoch.
  const std::int64_t weeks = x >= 0 ? x / 7 : -((6 - x) / 7);
  // The cap at 5 keeps weekends from counting: x = 5 (Saturday) and x = 6 (Sunday) both give 5.
  return weeks * 5 + std::min<std::int64_t>(x - weeks * 7, 5);
}

// Each day's position among the trading days, over the days from `first`
// on; kNotTrading for a day that is not one.
struct CalendarIndex {
  static constexpr std::int32_t kNotTrading = -1;
  Date first;
  std::vector<std::int32_t> position;

  // A day outside the span is answered like an unmarked day within it, so an empty table knows no
  // trading day.
  std::int32_t At(Date d) const {
    const std::int64_t i = static_cast<std::int64_t>(d - first);
    return i >= 0 && i < static_cast<std::int64_t>(position.size()) ? position[static_cast<std::size_t>(i)]
                                                                     : kNotTrading;
  }
};

// The index of the trading days marked in `trading`, day i being first + i.
CalendarIndex IndexOf(Date first, std::vector<std::int32_t> trading) {
  std::int32_t count = 0;
  for (std::int32_t& day : trading) {
    // Marks become running numbers in place: 1, 0, 0, 1 turns into 0, -1, -1, 1, so subtracting
    // two positions counts trading days and skips the gaps.
    day = day != 0 ? count++ : CalendarIndex::kNotTrading;
  }
  return CalendarIndex{first, std::move(trading)};
}

// The dates of firm f, for firms held in any container.
using DatesOf = std::function<const std::vector<Date>&(std::size_t firm)>;

// Every day on which some firm has an observation: the panel's own calendar.
CalendarIndex UnionIndex(std::size_t firms, const DatesOf& datesOf) {
  // The bounds start crossed, so with no dates at all hi stays below lo and the index is empty.
  // Reading only front and back gives a firm's range because its dates increase; the marks below
  // are written without a bounds check and depend on that.
  Date lo = Date::FromDays(std::numeric_limits<std::int32_t>::max());
  Date hi = Date::FromDays(std::numeric_limits<std::int32_t>::min());
  for (std::size_t f = 0; f < firms; ++f) {
    const std::vector<Date>& dates = datesOf(f);
    if (!dates.empty()) {
      lo = std::min(lo, dates.front());
      hi = std::max(hi, dates.back());
    }
  }
  if (hi < lo) {
    return CalendarIndex{lo, {}};
  }
  std::vector<std::int32_t> trading(static_cast<std::size_t>(hi - lo) + 1, 0);
  for (std::size_t f = 0; f < firms; ++f) {
    for (const Date d : datesOf(f)) {
      trading[static_cast<std::size_t>(d - lo)] = 1;
    }
  }
  return IndexOf(lo, std::move(trading));
}

// The days must increase, since the first and last of them size the table. An empty calendar
// yields an index that finds no date, so LengthsOf then refuses the first date it looks up.
CalendarIndex GivenIndex(const TradingCalendar& calendar) {
  if (calendar.days.empty()) {
    return CalendarIndex{Date(), {}};
  }
  const Date lo = calendar.days.front();
  std::vector<std::int32_t> trading(static_cast<std::size_t>(calendar.days.back() - lo) + 1, 0);
  for (const Date d : calendar.days) {
    trading[static_cast<std::size_t>(d - lo)] = 1;
  }
  return IndexOf(lo, std::move(trading));
}

// The weekday is an unchecked index from 0, Monday, to 6, Sunday.
const char* DayName(int weekday) {
  static constexpr const char* kNames[] = {"Monday", "Tuesday", "Wednesday", "Thursday",
                                           "Friday", "Saturday", "Sunday"};
  return kNames[weekday];
}

}  // namespace

std::optional<StepRule> StepRuleNamed(std::string_view name) {
  // The match is exact, case included, and goes through StepRuleName so that both directions share
  // one spelling. A new rule must be added to this list to be found by name.
  for (const StepRule rule : {StepRule::kRows, StepRule::kTrading, StepRule::kWeekdays}) {
    if (name == StepRuleName(rule)) {
      return rule;
    }
  }
  return std::nullopt;
}

const char* StepRuleName(StepRule rule) {
  switch (rule) {
    case StepRule::kRows:
      return "rows";
    case StepRule::kTrading:
      return "trading";
    case StepRule::kWeekdays:
      return "weekdays";
  }
  return "";
}

std::int32_t WeekdaysAfter(Date from, Date to) {
  // Adding a day to both ends leaves `from` out and takes `to` in. From Friday 1970-01-02 to
  // Monday 1970-01-05 the counts are 6 - 5 = 1 step.
  return static_cast<std::int32_t>(WeekdaysBefore(to + 1) - WeekdaysBefore(from + 1));
}

void CheckCalendarOrder(const std::vector<Date>& days, const std::vector<std::size_t>& order, const std::string& prefix,
                     const std::function<std::string(std::size_t)>& place) {
  for (std::size_t j = 1; j < order.size(); ++j) {
    const Date a = days[order[j - 1]];
    const Date b = days[order[j]];
    if (!(a < b)) {
      throw InputError(prefix + place(order[j - 1]) + " (" + FormatDate(a) + ") is followed by " +
                       place(order[j]) + " (" + FormatDate(b) + ")" + (a == b ? ", the same day" : ", an earlier day") +
                       "; expected a calendar of trading days, each once, oldest first");
    }
  }
}

TradingCalendar CalendarOfDays(const std::vector<Date>& days, const std::string& prefix,
                               const std::function<std::string(std::size_t)>& place) {
  std::vector<std::size_t> order(days.size());
  for (std::size_t i = 0; i < order.size(); ++i) {
    order[i] = i;
  }
  // Positions are sorted rather than days, so that place(i) still names where a day was given.
  // Stability keeps equal days in their given order, and a duplicate's message names the first one
  // first.
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return days[a] < days[b]; });
  CheckCalendarOrder(days, order, prefix, place);
  if (days.empty()) {
    throw InputError(prefix + "the calendar holds no days; expected the trading days");
  }
  TradingCalendar calendar;
  for (const std::size_t i : order) {
    calendar.days.push_back(days[i]);
  }
  return calendar;
}

namespace {

// StepLengths over the firms that datesOf gives.
std::vector<std::vector<double>> LengthsOf(std::size_t firms, const DatesOf& datesOf, StepRule rule, double dt,
                                           const TradingCalendar* calendar, const StepCheck& check) {
  std::vector<std::vector<double>> lengths(firms);
  if (rule == StepRule::kRows) {
    return lengths;
  }
  const auto where = [&](std::size_t f, std::size_t k) {
    const std::string name = check.firmName ? check.firmName(f) : std::string();
    return check.prefix + (name.empty() ? name : name + ": ") + check.place(f, k) + ": " + FormatDate(datesOf(f)[k]);
  };
  CalendarIndex index;
  if (rule == StepRule::kTrading) {
    // The union contains every firm's dates, so the refusal of a missing date below, which
    // dereferences `calendar`, is reached only when a calendar was given.
    index = calendar != nullptr ? GivenIndex(*calendar) : UnionIndex(firms, datesOf);
  }
  std::vector<std::int32_t> counts;
  for (std::size_t f = 0; f < firms; ++f) {
    const std::vector<Date>& dates = datesOf(f);
    counts.assign(dates.size(), 1);
    bool oneStepEach = true;
    for (std::size_t k = 0; k < dates.size(); ++k) {
      if (rule == StepRule::kWeekdays) {
        if (dates[k].IsWeekend()) {
          throw InputError(where(f, k) + " is a " + DayName(dates[k].Weekday()) + ", which " + check.stepsBy("weekdays") +
                           " does not count; expected dates from Monday to Friday, or " + check.stepsBy("trading"));
        }
        counts[k] = k > 0 ? WeekdaysAfter(dates[k - 1], dates[k]) : 1;
      } else {
        const std::int32_t at = index.At(dates[k]);
        if (at == CalendarIndex::kNotTrading) {
          const std::string name = calendar->path.empty() ? "the calendar" : "the calendar " + calendar->path;
          throw InputError(where(f, k) + " is not a trading day of " + name + "; expected every date of the "
                           "input among the calendar's days, or " + check.stepsBy("weekdays"));
        }
        // The previous date passed the check above on the last pass, so both positions are real.
        // With trading days Monday, Tuesday and Thursday at 0, 1 and 2, a firm seen on Monday and
        // Thursday gets counts 1 and 2, hence lengths dt and 2 dt.
        counts[k] = k > 0 ? at - index.At(dates[k - 1]) : 1;
      }
      oneStepEach = oneStepEach && counts[k] == 1;
    }
    // A firm without dates also keeps its empty vector, as the flag stays true.
    if (!oneStepEach) {
      std::vector<double>& out = lengths[f];
      out.resize(dates.size());
      for (std::size_t k = 0; k < dates.size(); ++k) {
        out[k] = static_cast<double>(counts[k]) * dt;
      }
    }
  }
  return lengths;
}

}  // namespace

std::vector<std::vector<double>> StepLengths(const std::vector<std::vector<Date>>& firms, StepRule rule, double dt,
                                             const TradingCalendar* calendar, const StepCheck& check) {
  return LengthsOf(
      firms.size(), [&](std::size_t f) -> const std::vector<Date>& { return firms[f]; }, rule, dt, calendar, check);
}

void SetStepLengths(std::vector<FirmSeries>& firms, StepRule rule, double dt, const TradingCalendar* calendar,
                    const std::string& path, bool panel) {
  StepCheck check;
  check.prefix = path + ": ";
  check.place = [&](std::size_t f, std::size_t k) { return "line " + std::to_string(firms[f].lines[k]); };
  if (panel) {
    // Left unset for a single firm, which the message builder tests before calling it.
    check.firmName = [&](std::size_t f) { return "firm '" + firms[f].id + "'"; };
  }
  std::vector<std::vector<double>> lengths = LengthsOf(
      firms.size(), [&](std::size_t f) -> const std::vector<Date>& { return firms[f].dates; }, rule, dt, calendar,
      check);
  for (std::size_t f = 0; f < firms.size(); ++f) {
    // Assigned only once all firms have passed, so a refused date leaves every firm's dt as it
    // was.
    firms[f].dt = std::move(lengths[f]);
  }
}

}  // namespace structpf
