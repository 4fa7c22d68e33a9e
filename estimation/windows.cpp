/*
 * Cuts a firm's series into the position ranges to be estimated. LayOutWindows chooses between
 * counting observations and walking calendar months, and checks the input that the month walk
 * relies on.
 */
#include "windows.hpp"

#include <algorithm>
#include <stdexcept>

#include "estimate.hpp"

namespace structpf {
namespace {

// year x 12 + month of the month Date::MonthNumber counts as 0, 1970-01.
constexpr int kMonthOf1970 = 1970 * 12 + 1;

WindowLayout ObservationWindows(int n, const Windows& windows) {
  WindowLayout layout;
  // The part (0, n - 1) covers the whole series; for n = 0 it is (0, -1).
  if (windows.length <= 0 || n < windows.length) {
    layout.parts.emplace_back(0, n - 1);
    return layout;
  }
  // With n = 10, length 4 and step 3 the parts are (0, 3), (3, 6) and (6, 9).
  for (int s = 0; n - s >= windows.length; s += windows.step) {
    layout.parts.emplace_back(s, s + windows.length - 1);
    if (windows.step <= 0) {
      break;
    }
  }
  return layout;
}

WindowLayout MonthWindows(const std::vector<Date>& dates, const Windows& windows, int minimum) {
  WindowLayout layout;
  const std::size_t n = dates.size();
  std::size_t first = 0;
  // Each turn takes one run of equal months, so dates must ascend.
  for (std::size_t k = 0; k < n;) {
    const int month = dates[k].MonthNumber();
    std::size_t last = k;
    while (last + 1 < n && dates[last + 1].MonthNumber() == month) {
      ++last;
    }
    k = last + 1;
    // March 2020 has month number 602; 602 + 23641 = 24243 divides by 3, so a quarterly step keeps
    // it.
    if ((month + kMonthOf1970) % windows.step != 0) {
      continue;
    }
    const Date begin = MonthStartOf(month - windows.length + 1);
    // Since begin only grows, first never moves back. It stops by last, whose month is not before
    // begin.
    while (dates[first] < begin) {
      ++first;
    }
    if (last - first + 1 < static_cast<std::size_t>(minimum)) {
      ++layout.skipped;
    } else {
      layout.parts.emplace_back(static_cast<int>(first), static_cast<int>(last));
    }
  }
  return layout;
}

}  // namespace

WindowLayout LayOutWindows(const FirmSeries& firm, const Windows& windows, int minObservations) {
  if (windows.length <= 0 || windows.unit == WindowUnit::kObservations) {
    return ObservationWindows(static_cast<int>(firm.equity.size()), windows);
  }
  // A step of 0 would divide by zero in MonthWindows.
  if (firm.dates.size() != firm.equity.size() || windows.step <= 0 || windows.length > kMaxWindowMonths) {
    throw std::invalid_argument("windows of calendar months need a date for every observation of firm '" + firm.id +
                                "', a step of at least one month and at most " +
                                std::to_string(kMaxWindowMonths) + " months a window");
  }
  // The caller can raise the minimum but not lower it below kMinEstimationObservations.
  return MonthWindows(firm.dates, windows, std::max(minObservations, kMinEstimationObservations));
}

}  // namespace structpf
