#pragma once

#include <cstddef>
#include <utility>
#include <vector>

#include "data/firm.hpp"

// The parts a firm's series is estimated on: the whole series, rolling
// windows of a count of observations, or windows of calendar months ending
// at each month's end.

namespace structpf {

enum class WindowUnit {
  // Windows of `length` observations, starting every `step` observations.
  kObservations,
  // Windows of `length` calendar months, one ending in every `step`-th month.
  kMonths,
};

// length 0: the whole series as one part.
//
// In observations: the observations [s, s + length) for s = 0, step, 2 step,
// ... while the window fits in the series.
//
// In months: one window for each calendar month M in which the firm has an
// observation and whose number year x 12 + month is a multiple of step (every
// month for a step of 1, the quarters' last months for 3, December for 12),
// so that the windows of every firm of a panel end in the same months. It
// ends on the firm's last observation in M and begins with its first in month
// M - length + 1: it holds the whole calendar months M - length + 1 to M, so
// that a window of 12 months ending on 2020-06-30 holds the observations
// after 2019-06-30. A window of fewer observations than the minimum is
// skipped (a month early in a firm's life, or after a long halt).
struct Windows {
  int length = 0;
  int step = 0;
  // Each window after a firm's first starts its search from the estimate of
  // the window before (when that one succeeded) instead of start values
  // computed from its own data; a firm's windows then run in order on one
  // thread. Off, each window is an estimation of its own observations alone.
  bool warmStart = false;
  WindowUnit unit = WindowUnit::kObservations;
};

// The longest window or step in months: the calendar's 9999 years.
inline constexpr int kMaxWindowMonths = 9999 * 12;

// A firm's parts, as the 0-based positions (first, last) of their first and
// last observation, in time order, and the count of windows skipped for
// holding fewer than the minimum of observations.
struct WindowLayout {
  std::vector<std::pair<int, int>> parts;
  std::size_t skipped = 0;
};

// The parts of `firm` (without windows, or in observations, one part when the
// series is shorter than one window: a failure to report). Windows in months
// need the firm's dates: throws std::invalid_argument for a firm without them.
WindowLayout LayOutWindows(const FirmSeries& firm, const Windows& windows, int minObservations);

}  // namespace structpf
