#pragma once

#include <string>

#include "steps.hpp"

// A market's trading days from a file, for steps counted on its calendar.

namespace structpf {

// The column of dates a calendar file is read from, unless it has one
// column only.
inline const char* const kCalendarColumn = "date";

// Reads a calendar: a CSV file whose column `date` (or whose one column)
// holds one date per line, increasing. A file without such a column, a cell
// that is not a date, a date not after the one before or a file of no dates
// is refused with an InputError naming the line.
TradingCalendar ReadCalendarFile(const std::string& path);

}  // namespace structpf
