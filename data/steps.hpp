#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "dates.hpp"
#include "firm.hpp"

// The time between two dated observations, in steps of one dt: every row
// one step; the trading days between them on a calendar (the union of the
// input's firms' dates, or a market's calendar from a file); or the days
// Monday to Friday between them. A firm halted for n trading days has its
// next observation n + 1 steps after the one before, so that its
// transition's variance is sigma^2 (n + 1) dt. Every front end counts steps
// here, so that a file, a data frame and an R data frame give one series of
// step lengths.

namespace structpf {

enum class StepRule { kRows, kTrading, kWeekdays };

// "rows", "trading" or "weekdays", and back; none for another name.
std::optional<StepRule> StepRuleNamed(std::string_view name);
const char* StepRuleName(StepRule rule);
inline constexpr const char* kStepRuleNames = "rows, trading or weekdays";

// The rule when none is given: trading days when there are dates, rows
// otherwise.
inline StepRule DefaultStepRule(bool dated) { return dated ? StepRule::kTrading : StepRule::kRows; }

// The days Monday to Friday after `from` up to and including `to`.
std::int32_t WeekdaysAfter(Date from, Date to);

// A market's trading days, increasing, and where they came from.
struct TradingCalendar {
  std::string path;    // the file, or empty when given otherwise
  std::string sha256;  // of the file's bytes, or empty
  std::vector<Date> days;
};

// Refuses days that do not increase (`order` their positions in the order
// they should come in), naming both places as `place` gives them.
void CheckCalendarOrder(const std::vector<Date>& days, const std::vector<std::size_t>& order,
                        const std::string& prefix, const std::function<std::string(std::size_t)>& place);

// The calendar of days given in any order (a data frame's column, say):
// sorted, and a day given twice refused with an InputError that `place(i)`
// (the i-th day's place) and `prefix` begin.
TradingCalendar CalendarOfDays(const std::vector<Date>& days, const std::string& prefix,
                               const std::function<std::string(std::size_t)>& place);

// What a count of steps needs for its messages.
struct StepCheck {
  std::string prefix;  // before every message: "PATH: " for a file
  // Where observation k of firm f stands ("line 7"), and the firm as
  // messages name it ("firm 'A'", or empty for an input of one firm).
  std::function<std::string(std::size_t firm, std::size_t k)> place;
  std::function<std::string(std::size_t firm)> firmName;
  // How the user chooses a rule: "--steps weekdays", "steps='weekdays'".
  std::function<std::string(const char* rule)> stepsBy = [](const char* rule) {
    return std::string("--steps ") + rule;
  };
};

// The step length of each observation of every firm, whose dates increase:
// for firm f, element k is c_k dt, c_k the steps from observation k - 1 to
// k under `rule` and c_0 = 1 (the particles start one step before the first
// observation); empty where every c_k is one (and always for rows), which
// is the run's one dt. Trading days are those of `calendar` where given,
// else the union of every firm's dates. Refused with an InputError: a date
// missing from the given calendar, a date on a Saturday or Sunday under
// weekdays.
std::vector<std::vector<double>> StepLengths(const std::vector<std::vector<Date>>& firms, StepRule rule, double dt,
                                             const TradingCalendar* calendar, const StepCheck& check);

// StepLengths for firms read from the file at `path`, into each one's dt:
// observations are named by their lines, firms by their ids unless the file
// is one firm's (panel false).
void SetStepLengths(std::vector<FirmSeries>& firms, StepRule rule, double dt, const TradingCalendar* calendar,
                    const std::string& path, bool panel);

}  // namespace structpf
