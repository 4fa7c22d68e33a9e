/*
 * Turns the CSV of an estimation into one RecordedEstimate per firm plus the settings its rows
 * share. Columns are looked up once, then each row is read in turn: its numbers where the status
 * is ok, then its rate, step and draws, which are compared with what earlier rows left in the
 * EstimatesFile. A mismatch throws InputError at the cell that differs, so runs with different
 * settings are not mixed.
 */
#include "estimates_file.hpp"

#include <cmath>

#include "csv.hpp"
#include "input_error.hpp"
#include "number_text.hpp"
#include "rates.hpp"
#include "run_settings.hpp"

namespace structpf {
namespace {

// Stands for an optional column the file lacks; it must be tested for before it is used as an
// index.
constexpr std::size_t kNone = static_cast<std::size_t>(-1);

std::size_t Column(const CsvTable& table, const std::string& name, bool required) {
  if (required) {
    return RequireColumn(table, name,
                         "expected the results of structpf estimate --out, with the columns sigma, mu, delta and "
                         "status");
  }
  return FindColumn(table, name).value_or(kNone);
}

double Number(const CsvTable& table, const CsvRecord& row, std::size_t c, NumberRange range) {
  double x = 0.0;
  if (const char* fault = NumberFault(row.fields[c], range, x)) {
    throw InputError(CellPlace(table.path, row.line, c + 1, table.header[c]) + ": '" + row.fields[c] + "' " +
                     fault + "; expected " + ExpectedNumber(range));
  }
  return x;
}

// A setting recorded on every row: the same on each.
void Recorded(const CsvTable& table, const CsvRecord& row, std::size_t c, NumberRange range,
              std::optional<double>& value) {
  // Without the column the value stays unset, which tells the caller that the file records no such
  // setting.
  if (c == kNone) {
    return;
  }
  const double x = Number(table, row, c, range);
  // The first row sets the value and later rows must equal it exactly, but as numbers: 0.004 and
  // 0.0040 agree, 0.004 and 0.0041 do not.
  if (value && *value != x) {
    throw InputError(CellPlace(table.path, row.line, c + 1, table.header[c]) + ": " + row.fields[c] +
                     " where the rows above record " + FormatNumber(*value) +
                     "; expected the results of one run, with one " + table.header[c]);
  }
  value = x;
}

// A setting recorded as text on every row: the same on each.
void RecordedText(const CsvTable& table, const CsvRecord& row, std::size_t c, std::optional<std::string>& value) {
  // Unlike Recorded, this has no test for kNone: the caller must know that the column exists.
  const std::string& text = row.fields[c];
  if (value && *value != text) {
    throw InputError(CellPlace(table.path, row.line, c + 1, table.header[c]) + ": '" + text +
                     "' where the rows above record '" + *value + "'; expected the results of one run, with one " +
                     table.header[c]);
  }
  value = text;
}

// A count recorded on every row: a whole number from 0 to `most`, the same
// on each.
void RecordedCount(const CsvTable& table, const CsvRecord& row, std::size_t c, int most, std::optional<int>& value) {
  if (c == kNone) {
    return;
  }
  long long n = 0;
  const std::string& text = row.fields[c];
  // The range is checked on the long long, before the cast to int below, so a count too large for
  // an int is refused rather than narrowed.
  if (ParseWholeNumber(text, n) != WholeText::kWhole || n < 0 || n > most) {
    throw InputError(CellPlace(table.path, row.line, c + 1, table.header[c]) + ": '" + text +
                     "' is not a whole number from 0 to " + std::to_string(most) + "; expected the count " +
                     table.header[c] + " that structpf estimate records");
  }
  if (value && *value != n) {
    throw InputError(CellPlace(table.path, row.line, c + 1, table.header[c]) + ": " + text +
                     " where the rows above record " + std::to_string(*value) +
                     "; expected the results of one run, with one " + table.header[c]);
  }
  value = static_cast<int>(n);
}

}  // namespace

EstimatesFile ReadEstimatesFile(const std::string& path, const RecordedRanges& ranges) {
  const CsvTable table = ReadCsv(path);
  const std::size_t firm = Column(table, kResultFirm, false);
  const std::size_t sigma = Column(table, kResultSigma, true);
  const std::size_t mu = Column(table, kResultMu, true);
  const std::size_t delta = Column(table, kResultDelta, true);
  const std::size_t status = Column(table, kResultStatus, true);
  const std::size_t note = Column(table, kResultNote, false);
  const std::size_t r = Column(table, kSettingR, false);
  const std::size_t dt = Column(table, kSettingDt, false);
  const std::size_t rColumn = Column(table, kSettingRColumn, false);
  const std::size_t draws = Column(table, kSettingDraws, false);
  EstimatesFile file;
  file.covariance = HasDrawColumns([&](const std::string& name) { return FindColumn(table, name).has_value(); },
                                   path + ": line 1: ");
  for (const CsvRecord& row : table.rows) {
    // Without a firm column every row gets the id "", so a second row is refused below as a
    // repeat.
    const std::string id = firm == kNone ? std::string() : row.fields[firm];
    RecordedEstimate e;
    e.line = row.line;
    e.ok = row.fields[status] == kStatusOk;
    e.note = note == kNone ? std::string() : row.fields[note];
    // The numbers of a row with another status are not read, so those cells may hold anything; the
    // row is still stored and its settings still checked.
    if (e.ok) {
      e.sigma = Number(table, row, sigma, ranges.sigma);
      e.mu = Number(table, row, mu, ranges.mu);
      e.delta = Number(table, row, delta, ranges.delta);
      if (file.covariance) {
        // Dereferences without a test, relying on file.covariance to mean that the columns are
        // there.
        const auto at = [&](const std::string& name) { return *FindColumn(table, name); };
        ReadRecordedDraws(RecordedCells{[&](const std::string& name) -> const std::string& { return row.fields[at(name)]; },
                                        [&](const std::string& name) {
                                          return CellPlace(path, row.line, at(name) + 1, name);
                                        }},
                          ranges, e);
      }
    }
    // A row gives its rate one way: where r_column is filled in, its r cell is not read.
    if (rColumn != kNone && !row.fields[rColumn].empty()) {
      RecordedText(table, row, rColumn, file.rColumn);
    } else {
      // file.r is set only when the column r exists, so table.header[r] in the message below is
      // never indexed with kNone; and after this call it equals this row's own rate, the one
      // quoted.
      Recorded(table, row, r, ranges.r, file.r);
      // estimate records its rate as a decimal: a percent here was written by hand.
      const std::string fault = file.r ? RateFault(*file.r, RateUnit::kDecimal, "--r RATE to filter at another rate")
                                       : std::string();
      if (!fault.empty()) {
        throw InputError(CellPlace(table.path, row.line, r + 1, table.header[r]) + ": '" + row.fields[r] + "' " +
                         fault);
      }
    }
    Recorded(table, row, dt, ranges.dt, file.dt);
    RecordedCount(table, row, draws, ranges.maxDraws, file.draws);
    // emplace leaves an existing entry alone, so on a repeat `it` still holds the first row and
    // its line.
    const auto [it, inserted] = file.firms.emplace(id, e);
    if (!inserted) {
      throw InputError(path + ": line " + std::to_string(row.line) + ": firm '" + id + "' again (first on line " +
                       std::to_string(it->second.line) +
                       "); expected one estimate per firm, not the rows of rolling windows");
    }
  }
  // Each row sets only one of the two, so the mix shows once the rows are read: 0.03 on one row
  // and a column name on the next pass their own checks and are refused here.
  if (file.r && file.rColumn) {
    throw InputError(path + ": some rows record the rate " + FormatNumber(*file.r) + " and others the column '" +
                     *file.rColumn + "'; expected the results of one run");
  }
  return file;
}

}  // namespace structpf
