/*
 * Reads CSV files of firm observations into checked series, and a plain text file of log asset
 * values into a vector. Both table readers hand ReadCsvRecords two callbacks: the one for the
 * header stores it and finds the column positions, and the one for a row uses those positions to
 * parse the record and append it. Checks that need the whole file, such as the row count, the
 * dates' order and split firms, wait until the last record is in. Faults leave as exceptions, so a
 * caller gets a complete result or none.
 */
#include "firm_table.hpp"

#include <climits>
#include <optional>
#include <cmath>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "csv.hpp"
#include "dates.hpp"
#include "firm_checks.hpp"
#include "input_error.hpp"
#include "number_text.hpp"

namespace structpf {
namespace {

// What a header without the column was expected to have: the columns it
// has, one that differs only in case, and how to name another.
std::string ExpectedColumn(const CsvTable& table, const ColumnName& column) {
  std::string message = "the columns are ";
  std::string nearMatch;
  for (std::size_t c = 0; c < table.header.size(); ++c) {
    message += (c > 0 ? ", " : "") + table.header[c];
    // The first such column is kept: where 'equity' is wanted, a header with 'Equity' and then
    // 'EQUITY' reports 'Equity'.
    if (nearMatch.empty() && SameButForCase(table.header[c], column.name)) {
      nearMatch = table.header[c];
    }
  }
  if (!nearMatch.empty()) {
    message += ", of which '" + nearMatch + "' differs only in case (names are matched exactly)";
  }
  message += "; expected a column '" + column.name + "'";
  if (!column.otherBy.empty()) {
    message += ", or another column named by " + column.otherBy;
  }
  return message;
}

// Finds every position once per file, so that the rows are read by index. The date is looked up
// apart from the others because it may be absent without a fault; a rate column must be there as
// soon as the format names one.
ModelColumns FindModelColumns(const CsvTable& table, const FirmFormat& format) {
  std::size_t date = kNoColumn;
  if (!format.date.name.empty()) {
    if (const std::optional<std::size_t> c = FindColumn(table, format.date.name)) {
      date = *c;
    } else if (format.dateRequired) {
      // Called only for the exception it throws: the name has just been looked for and not found,
      // so there is no position to keep.
      NamedColumn(table, format.date);
    }
  }
  // Braced initializers run from left to right, so a header that lacks several columns is refused
  // for equity first, then debt, then maturity.
  ModelColumns columns{NamedColumn(table, format.equity), NamedColumn(table, format.debt),
                       NamedColumn(table, format.maturity), date};
  if (!format.rate.name.empty()) {
    columns.rate = NamedColumn(table, format.rate);
  }
  return columns;
}

void CheckRows(const std::string& path, std::size_t nRows) {
  if (nRows == 0) {
    throw InputError(path + ": no observations below the header; expected at least one row");
  }
  // Series lengths are ints throughout the filter.
  if (nRows > static_cast<std::size_t>(INT_MAX)) {
    throw InputError(path + ": more than " + std::to_string(INT_MAX) + " rows");
  }
}

// A positive finite number, or an InputError saying which cell and why.
// `delimiterChoice` as in CsvFormat, for the hint at a decimal comma.
double PositiveCell(const CsvTable& table, const CsvRecord& row, std::size_t column,
                    const std::string& delimiterChoice) {
  const std::string& text = row.fields[column];
  const std::string& name = table.header[column];
  // Throws on each call, so the code after a call sees only text that passed. Columns are counted
  // from 0 in the code and from 1 in messages, hence column + 1.
  const auto refuse = [&](const std::string& what) {
    throw InputError(CellPlace(table.path, row.line, column + 1, name) + ": " + what + "; expected " +
                     ExpectedNumber(NumberRange::kPositive));
  };
  // Tested before parsing, since a blank cell would otherwise be reported as "is not a number".
  if (text.find_first_not_of(" \t") == std::string::npos) {
    refuse("the cell is empty");
  }
  double x = 0.0;
  if (const char* fault = NumberFault(text, NumberRange::kPositive, x)) {
    refuse("'" + text + "' " + fault + DecimalCommaHint(text, delimiterChoice));
  }
  return x;
}

// A rate in the format's unit, as a decimal, or an InputError saying which
// cell and why.
double RateCell(const CsvTable& table, const CsvRecord& row, std::size_t column, const FirmFormat& format) {
  const std::string& text = row.fields[column];
  const std::string place = CellPlace(table.path, row.line, column + 1, table.header[column]);
  if (text.find_first_not_of(" \t") == std::string::npos) {
    throw InputError(place + ": the cell is empty; expected the observation's riskless rate");
  }
  double x = 0.0;
  if (const char* fault = FiniteNumberFault(text, x)) {
    throw InputError(place + ": '" + text + "' " + fault + DecimalCommaHint(text, format.csv.delimiterChoice) +
                     "; expected the observation's riskless rate");
  }
  // The check sees the number in the user's own unit; DecimalRate converts it only once it has
  // passed, so the message can quote the cell as written.
  const std::string fault = RateFault(x, format.rateUnit, format.percentBy);
  if (!fault.empty()) {
    throw InputError(place + ": '" + text + "' " + fault);
  }
  return DecimalRate(x, format.rateUnit);
}

// Extends the parallel vectors of one series, where index k means the same observation in each.
// Without a rate or date column, r or dates stays empty instead of being padded, so code that
// walks the vectors together must test for that.
void AppendObservation(const CsvTable& table, const CsvRecord& row, const ModelColumns& columns,
                       const FirmFormat& format, FirmSeries& series) {
  series.equity.push_back(PositiveCell(table, row, columns.equity, format.csv.delimiterChoice));
  series.debt.push_back(PositiveCell(table, row, columns.debt, format.csv.delimiterChoice));
  series.maturity.push_back(PositiveCell(table, row, columns.maturity, format.csv.delimiterChoice));
  if (columns.rate != kNoColumn) {
    series.r.push_back(RateCell(table, row, columns.rate, format));
  }
  series.lines.push_back(row.line);
  if (columns.date != kNoColumn) {
    const std::string& text = row.fields[columns.date];
    Date date;
    // The text naming the cell is built only when DateFault rejects the date; otherwise the date
    // it filled in is used directly.
    if (DateFault(text, date) != nullptr) {
      date = DateCell(text, CellPlace(table.path, row.line, columns.date + 1, table.header[columns.date]));
    }
    series.dates.push_back(date);
  }
}

// Element k of the result is values[order[k]]: {a, b, c} with order {2, 0, 1} becomes {c, a, b}.
// Elements are moved out, so order must name each index exactly once; a repeated one would pick up
// a moved-from element.
template <class T>
void Permute(std::vector<T>& values, const std::vector<std::size_t>& order) {
  std::vector<T> permuted;
  permuted.reserve(order.size());
  for (const std::size_t k : order) {
    permuted.push_back(std::move(values[k]));
  }
  values = std::move(permuted);
}

// Checks the firms' dates (each firm's observations in file order) and puts
// each firm's observations, and its rows where kept, in date order.
void OrderFirms(const std::string& path, const FirmFormat& format, bool panel, std::vector<FirmSeries>& firms,
                std::vector<std::vector<std::size_t>>& rows) {
  // OrderByDate takes the dates of all firms together. They are moved out of the series, whose own
  // dates are empty until the loop below puts them back.
  std::vector<std::vector<Date>> dates;
  for (FirmSeries& firm : firms) {
    dates.push_back(std::move(firm.dates));
  }
  DateCheck check;
  check.sort = format.sortByDate;
  check.prefix = path + ": ";
  check.sortBy = format.sortBy;
  // k counts a firm's observations in file order. That matches firms[f].lines because the lines
  // are permuted only after OrderByDate has returned.
  check.place = [&](std::size_t f, std::size_t k) { return "line " + std::to_string(firms[f].lines[k]); };
  if (panel) {
    check.firmName = [&](std::size_t f) { return "firm '" + firms[f].id + "'"; };
  }
  const std::vector<std::vector<std::size_t>> orders = OrderByDate(dates, check);
  for (std::size_t f = 0; f < firms.size(); ++f) {
    firms[f].dates = std::move(dates[f]);
    // The dates are back in place by now, which is needed with or without sorting; only the
    // reordering is skipped.
    if (!format.sortByDate) {
      continue;
    }
    FirmSeries& firm = firms[f];
    Permute(firm.equity, orders[f]);
    Permute(firm.debt, orders[f]);
    Permute(firm.maturity, orders[f]);
    Permute(firm.lines, orders[f]);
    Permute(firm.dates, orders[f]);
    // An empty r means no rates were read. Permuting it would index past its end, since the order
    // has an entry for each observation.
    if (!firm.r.empty()) {
      Permute(firm.r, orders[f]);
    }
    // The same holds for rows: a panel read without its cells has an empty list for each firm.
    if (f < rows.size() && !rows[f].empty()) {
      Permute(rows[f], orders[f]);
    }
  }
}

// A file read as one firm whose firm-like column holds several firms.
void RefuseChainedFirms(const FirmFile& file, const FirmFormat& format) {
  if (format.firmBy.empty() || format.oneFirm) {
    return;
  }
  // Counts the distinct texts in column c over all stored records. Passed as a function, it costs
  // a pass over the file only for the columns ChainedFirms asks about.
  const auto firmsIn = [&](std::size_t c) {
    std::unordered_set<std::string> ids;
    for (std::size_t i = 0; i < file.cells.size(); ++i) {
      ids.insert(file.cells.Field(i, c));
    }
    return ids.size();
  };
  const auto byColumn = [&](const std::string& name) { return format.firmBy + " " + name; };
  if (const std::optional<std::string> refusal =
          ChainedFirms(file.table.header, firmsIn, file.table.path, byColumn, format.oneFirmBy)) {
    throw InputError(*refusal);
  }
}

void RefuseReserved(const CsvTable& table, const std::vector<std::string>& reservedNames) {
  for (std::size_t c = 0; c < table.header.size(); ++c) {
    for (const std::string& reserved : reservedNames) {
      if (table.header[c] == reserved) {
        throw InputError(CellPlace(table.path, 1, c + 1, reserved) +
                         ": the name is taken by an output column; expected another name for this column");
      }
    }
  }
}

}  // namespace

std::size_t NamedColumn(const CsvTable& table, const ColumnName& column) {
  return RequireColumn(table, column.name, ExpectedColumn(table, column));
}

FirmFile ReadFirmFile(const std::string& path, const FirmFormat& format,
                      const std::vector<std::string>& reservedNames) {
  FirmFile file{};
  CsvTable& table = file.table;
  table.path = path;
  table.sha256 = ReadCsvRecords(
      path, format.csv,
      [&](std::vector<std::string>&& header) {
        // The header must be stored first: the two calls below search table.header.
        table.header = std::move(header);
        file.columns = FindModelColumns(table, format);
        RefuseReserved(table, reservedNames);
      },
      [&](CsvRecord&& row) {
        AppendObservation(table, row, file.columns, format, file.series);
        // Taken before the append, the size is the index the new record is about to get: 0 for the
        // first, 1 for the second.
        file.rows.push_back(file.cells.size());
        file.cells.Append(row.fields);
      });
  CheckRows(path, file.cells.size());
  RefuseChainedFirms(file, format);
  if (file.columns.date != kNoColumn) {
    // OrderFirms works on a list of firms, so the series and its rows are passed as a panel of one
    // and must be put back afterwards.
    std::vector<FirmSeries> firms{std::move(file.series)};
    std::vector<std::vector<std::size_t>> rows{std::move(file.rows)};
    OrderFirms(path, format, false, firms, rows);
    file.series = std::move(firms[0]);
    file.rows = std::move(rows[0]);
  }
  return file;
}

PanelFile ReadPanelTable(const std::string& path, const FirmFormat& format, const ColumnName& firmColumn,
                         const std::vector<std::string>& reservedNames, bool keepRows) {
  PanelFile file{{}, {}, {}, 0, {}, {}};
  CsvTable& table = file.table;
  table.path = path;
  // Maps a firm's identifier to its index in file.firms.
  std::unordered_map<std::string, std::size_t> position;
  std::size_t nRows = 0;
  // Each row's firm and line, for the check that every firm's rows stand
  // together.
  std::vector<std::size_t> firmOfRow;
  std::vector<int> lineOfRow;
  // Record by record, so that without keepRows the text of the cells is never
  // held all at once.
  table.sha256 = ReadCsvRecords(
      path, format.csv,
      [&](std::vector<std::string>&& header) {
        table.header = std::move(header);
        file.columns = FindModelColumns(table, format);
        file.firmColumn = NamedColumn(table, firmColumn);
        RefuseReserved(table, reservedNames);
      },
      [&](CsvRecord&& row) {
        const std::string& id = row.fields[file.firmColumn];
        // Blanks are ignored only for this test. The identifier is used as it stands, so two texts
        // that differ in a blank name two firms.
        if (id.find_first_not_of(" \t") == std::string::npos) {
          throw InputError(CellPlace(path, row.line, file.firmColumn + 1, firmColumn.name) +
                           ": the cell is empty; expected the firm's identifier");
        }
        // The current number of firms is the index a new one will get; a known identifier leaves
        // the map as it is. Rows of B, A, B give the indices 0, 1, 0, and the firms come out as B,
        // A.
        const auto [it, inserted] = position.try_emplace(id, file.firms.size());
        if (inserted) {
          file.firms.emplace_back().id = id;
          // Added even without keepRows, so that rows has one entry per firm and the same index
          // serves both lists.
          file.rows.emplace_back();
        }
        AppendObservation(table, row, file.columns, format, file.firms[it->second]);
        firmOfRow.push_back(it->second);
        lineOfRow.push_back(row.line);
        if (keepRows) {
          // nRows is still the count of earlier rows, which equals this record's index in cells
          // because each row is appended there in turn.
          file.rows[it->second].push_back(nRows);
          file.cells.Append(row.fields);
        }
        ++nRows;
      });
  CheckRows(path, nRows);
  if (file.columns.date != kNoColumn) {
    // Each firm's rows gathered wherever they stood, in date order.
    OrderFirms(path, format, true, file.firms, file.rows);
  } else if (const std::optional<SplitFirm> split = FindSplitFirm(firmOfRow)) {
    const auto lines = [&](std::size_t begin, std::size_t end) {
      return begin == end ? "line " + std::to_string(lineOfRow[begin])
                          : "lines " + std::to_string(lineOfRow[begin]) + " to " + std::to_string(lineOfRow[end]);
    };
    throw InputError(SplitFirmMessage(path, file.firms[split->firm].id, lines(split->firstBegin, split->firstEnd),
                                      lines(split->secondBegin, split->secondEnd)));
  }
  return file;
}

std::vector<FirmSeries> ReadPanelFile(const std::string& path, const FirmFormat& format, const ColumnName& firmColumn) {
  return ReadPanelTable(path, format, firmColumn, {}, false).firms;
}

// Splits the text into views, drops blank lines at the end, then parses each line. The views point
// into `text`, which must stay alive and unchanged until the last one is parsed.
std::vector<double> ReadParticleFile(const std::string& path) {
  const std::string text = ReadWholeFile(path);
  // The loop below splits at '\n' alone, so a file with only carriage returns would look like one
  // long line.
  RefuseCrOnlyLineEnds(path, text);
  std::vector<std::string_view> lines;
  std::string_view rest = text;
  while (!rest.empty()) {
    const std::size_t end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    if (!line.empty() && line.back() == '\r') {
      line.remove_suffix(1);
    }
    lines.push_back(line);
    // Text that ends in a line end adds no extra line: "1\n2\n" gives "1" and "2".
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
  }
  // Only the end is trimmed. A blank line between values stays, keeps the later line numbers
  // right, and is refused below as not a number.
  while (!lines.empty() && lines.back().find_first_not_of(" \t") == std::string_view::npos) {
    lines.pop_back();
  }
  std::vector<double> particles;
  particles.reserve(lines.size());
  for (std::size_t i = 0; i < lines.size(); ++i) {
    double x = 0.0;
    // Negative values pass, as the logarithm of an asset value below 1 is negative.
    if (const char* fault = FiniteNumberFault(lines[i], x)) {
      throw InputError(path + ": line " + std::to_string(i + 1) + ": '" + std::string(lines[i]) + "' " + fault +
                       "; expected one finite log asset value per line");
    }
    particles.push_back(x);
  }
  if (particles.empty()) {
    throw InputError(path + ": no values; expected one log asset value per line, one line per particle");
  }
  return particles;
}

}  // namespace structpf
