/*
 * Reads a trading calendar from a CSV table: it settles which column holds the dates, parses that
 * column row by row, then has their order checked before returning the calendar.
 */
#include "calendar_file.hpp"

#include <optional>
#include <vector>

#include "csv.hpp"
#include "input_error.hpp"

namespace structpf {

TradingCalendar ReadCalendarFile(const std::string& path) {
  const CsvTable table = ReadCsv(path);
  std::size_t column = 0;
  if (const std::optional<std::size_t> found = FindColumn(table, kCalendarColumn)) {
    column = *found;
  } else if (table.header.size() != 1) {
    // The same search has just failed, so this call only throws.
    column = RequireColumn(table, kCalendarColumn,
                           "expected a column of trading days named 'date', or a file of one column");
  }
  if (table.rows.empty()) {
    throw InputError(path + ": no dates below the header; expected the trading days, one per line");
  }
  TradingCalendar calendar;
  calendar.path = path;
  calendar.sha256 = table.sha256;
  for (const CsvRecord& row : table.rows) {
    calendar.days.push_back(
        DateCell(row.fields[column], CellPlace(path, row.line, column + 1, table.header[column])));
  }
  // Days and rows share indices, so this identity order is file order and lets the callback find
  // each line.
  std::vector<std::size_t> order(calendar.days.size());
  for (std::size_t i = 0; i < order.size(); ++i) {
    order[i] = i;
  }
  CheckCalendarOrder(calendar.days, order, path + ": ",
                     [&](std::size_t i) { return "line " + std::to_string(table.rows[i].line); });
  return calendar;
}

}  // namespace structpf
