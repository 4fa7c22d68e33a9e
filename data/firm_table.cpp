#include "firm_table.hpp"

#include <climits>
#include <cmath>
#include <string_view>
#include <unordered_map>

#include "csv.hpp"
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

std::size_t NamedColumn(const CsvTable& table, const ColumnName& column) {
  return RequireColumn(table, column.name, ExpectedColumn(table, column));
}

ModelColumns FindModelColumns(const CsvTable& table, const FirmFormat& format) {
  return ModelColumns{NamedColumn(table, format.equity), NamedColumn(table, format.debt),
                      NamedColumn(table, format.maturity)};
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
  const auto refuse = [&](const std::string& what) {
    throw InputError(CellPlace(table.path, row.line, column + 1, name) + ": " + what + "; expected " +
                     ExpectedNumber(NumberRange::kPositive));
  };
  if (text.find_first_not_of(" \t") == std::string::npos) {
    refuse("the cell is empty");
  }
  double x = 0.0;
  if (const char* fault = NumberFault(text, NumberRange::kPositive, x)) {
    refuse("'" + text + "' " + fault + DecimalCommaHint(text, delimiterChoice));
  }
  return x;
}

void AppendObservation(const CsvTable& table, const CsvRecord& row, const ModelColumns& columns,
                       const CsvFormat& format, FirmSeries& series) {
  series.equity.push_back(PositiveCell(table, row, columns.equity, format.delimiterChoice));
  series.debt.push_back(PositiveCell(table, row, columns.debt, format.delimiterChoice));
  series.maturity.push_back(PositiveCell(table, row, columns.maturity, format.delimiterChoice));
  series.lines.push_back(row.line);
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

FirmFile ReadFirmFile(const std::string& path, const FirmFormat& format,
                      const std::vector<std::string>& reservedNames) {
  FirmFile file{{}, {}, {}, {}};
  CsvTable& table = file.table;
  table.path = path;
  table.sha256 = ReadCsvRecords(
      path, format.csv,
      [&](std::vector<std::string>&& header) {
        table.header = std::move(header);
        file.columns = FindModelColumns(table, format);
        RefuseReserved(table, reservedNames);
      },
      [&](CsvRecord&& row) {
        AppendObservation(table, row, file.columns, format.csv, file.series);
        file.cells.Append(row.fields);
      });
  CheckRows(path, file.cells.size());
  return file;
}

PanelFile ReadPanelTable(const std::string& path, const FirmFormat& format, const ColumnName& firmColumn,
                         const std::vector<std::string>& reservedNames, bool keepRows) {
  PanelFile file{{}, {}, {}, 0, {}, {}};
  CsvTable& table = file.table;
  table.path = path;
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
        if (id.find_first_not_of(" \t") == std::string::npos) {
          throw InputError(CellPlace(path, row.line, file.firmColumn + 1, firmColumn.name) +
                           ": the cell is empty; expected the firm's identifier");
        }
        const auto [it, inserted] = position.try_emplace(id, file.firms.size());
        if (inserted) {
          file.firms.push_back(FirmSeries{id, {}, {}, {}, {}});
          file.rows.emplace_back();
        }
        AppendObservation(table, row, file.columns, format.csv, file.firms[it->second]);
        firmOfRow.push_back(it->second);
        lineOfRow.push_back(row.line);
        if (keepRows) {
          file.rows[it->second].push_back(nRows);
          file.cells.Append(row.fields);
        }
        ++nRows;
      });
  CheckRows(path, nRows);
  if (const std::optional<SplitFirm> split = FindSplitFirm(firmOfRow)) {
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

std::vector<double> ReadParticleFile(const std::string& path) {
  const std::string text = ReadWholeFile(path);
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
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
  }
  while (!lines.empty() && lines.back().find_first_not_of(" \t") == std::string_view::npos) {
    lines.pop_back();
  }
  std::vector<double> particles;
  particles.reserve(lines.size());
  for (std::size_t i = 0; i < lines.size(); ++i) {
    double x = 0.0;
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
