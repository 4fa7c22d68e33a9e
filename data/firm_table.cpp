#include "firm_table.hpp"

#include <cmath>
#include <climits>
#include <string_view>
#include <unordered_map>

#include "csv.hpp"
#include "input_error.hpp"
#include "number_text.hpp"

namespace structpf {
namespace {

struct ModelColumns {
  std::size_t equity;
  std::size_t debt;
  std::size_t maturity;
};

std::size_t FindColumn(const CsvTable& table, const std::string& name, const std::string& expected) {
  for (std::size_t c = 0; c < table.header.size(); ++c) {
    if (table.header[c] == name) {
      return c;
    }
  }
  throw InputError(table.path + ": line 1: no column named '" + name + "'; expected a header with " + expected);
}

constexpr char kExpectedColumns[] = "the columns equity, debt and maturity";

ModelColumns FindModelColumns(const CsvTable& table) {
  return ModelColumns{FindColumn(table, kEquityColumn, kExpectedColumns),
                      FindColumn(table, kDebtColumn, kExpectedColumns),
                      FindColumn(table, kMaturityColumn, kExpectedColumns)};
}

void CheckRows(const CsvTable& table) {
  if (table.rows.empty()) {
    throw InputError(table.path + ": no observations below the header; expected at least one row");
  }
  // Series lengths are ints throughout the filter.
  if (table.rows.size() > static_cast<std::size_t>(INT_MAX)) {
    throw InputError(table.path + ": more than " + std::to_string(INT_MAX) + " rows");
  }
}

// A positive finite number, or an InputError saying which cell and why.
double PositiveCell(const CsvTable& table, const CsvRecord& row, std::size_t column) {
  const std::string& text = row.fields[column];
  const std::string& name = table.header[column];
  const auto refuse = [&](const std::string& what) {
    throw InputError(CellPlace(table.path, row.line, column + 1, name) + ": " + what +
                     "; expected a positive finite number");
  };
  if (text.find_first_not_of(" \t") == std::string::npos) {
    refuse("the cell is empty");
  }
  double x = 0.0;
  if (!ParseNumber(text, x)) {
    refuse("'" + text + "' is not a number");
  }
  if (!std::isfinite(x)) {
    refuse("'" + text + "' is not finite");
  }
  if (!(x > 0.0)) {
    refuse("'" + text + "' is not positive");
  }
  return x;
}

void AppendObservation(const CsvTable& table, const CsvRecord& row, const ModelColumns& columns,
                       FirmSeries& series) {
  series.equity.push_back(PositiveCell(table, row, columns.equity));
  series.debt.push_back(PositiveCell(table, row, columns.debt));
  series.maturity.push_back(PositiveCell(table, row, columns.maturity));
  series.lines.push_back(row.line);
}

}  // namespace

FirmFile ReadFirmFile(const std::string& path, const std::vector<std::string>& reservedNames) {
  const CsvTable table = ReadCsv(path);
  const ModelColumns columns = FindModelColumns(table);
  CheckRows(table);
  std::vector<std::size_t> carried;
  FirmFile file;
  for (std::size_t c = 0; c < table.header.size(); ++c) {
    if (c == columns.equity || c == columns.debt || c == columns.maturity) {
      continue;
    }
    for (const std::string& reserved : reservedNames) {
      if (table.header[c] == reserved) {
        throw InputError(CellPlace(path, 1, c + 1, reserved) + ": the name is taken by an output column; expected " +
                         "another name for this column");
      }
    }
    carried.push_back(c);
    file.carriedNames.push_back(table.header[c]);
  }
  for (const CsvRecord& row : table.rows) {
    AppendObservation(table, row, columns, file.series);
    std::vector<std::string> kept;
    kept.reserve(carried.size());
    for (const std::size_t c : carried) {
      kept.push_back(row.fields[c]);
    }
    file.carriedRows.push_back(std::move(kept));
  }
  return file;
}

std::vector<FirmSeries> ReadPanelFile(const std::string& path, const std::string& firmColumn) {
  const CsvTable table = ReadCsv(path);
  const ModelColumns columns = FindModelColumns(table);
  const std::size_t firm = FindColumn(table, firmColumn, "that column of firm identifiers");
  CheckRows(table);
  std::vector<FirmSeries> firms;
  std::unordered_map<std::string, std::size_t> position;
  for (const CsvRecord& row : table.rows) {
    const std::string& id = row.fields[firm];
    if (id.find_first_not_of(" \t") == std::string::npos) {
      throw InputError(CellPlace(path, row.line, firm + 1, firmColumn) +
                       ": the cell is empty; expected the firm's identifier");
    }
    const auto [it, inserted] = position.try_emplace(id, firms.size());
    if (inserted) {
      firms.push_back(FirmSeries{id, {}, {}, {}, {}});
    }
    AppendObservation(table, row, columns, firms[it->second]);
  }
  return firms;
}

std::vector<double> ReadParticleFile(const std::string& path) {
  const std::string text = ReadWholeFile(path);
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
    const std::string where = path + ": line " + std::to_string(i + 1) + ": ";
    if (!ParseNumber(lines[i], x)) {
      throw InputError(where + "'" + std::string(lines[i]) +
                       "' is not a number; expected one finite log asset value per line");
    }
    if (!std::isfinite(x)) {
      throw InputError(where + "'" + std::string(lines[i]) +
                       "' is not finite; expected one finite log asset value per line");
    }
    particles.push_back(x);
  }
  if (particles.empty()) {
    throw InputError(path + ": no values; expected one log asset value per line, one line per particle");
  }
  return particles;
}

}  // namespace structpf
