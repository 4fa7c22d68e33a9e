#include "estimates_file.hpp"

#include <array>
#include <cmath>
#include <iterator>
#include <utility>
#include <vector>

#include "csv.hpp"
#include "input_error.hpp"
#include "number_text.hpp"
#include "rates.hpp"
#include "run_settings.hpp"

namespace structpf {
namespace {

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
  if (c == kNone) {
    return;
  }
  const double x = Number(table, row, c, range);
  if (value && *value != x) {
    throw InputError(CellPlace(table.path, row.line, c + 1, table.header[c]) + ": " + row.fields[c] +
                     " where the rows above record " + FormatNumber(*value) +
                     "; expected the results of one run, with one " + table.header[c]);
  }
  value = x;
}

// A setting recorded as text on every row: the same on each.
void RecordedText(const CsvTable& table, const CsvRecord& row, std::size_t c, std::optional<std::string>& value) {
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

constexpr const char* kParameters[] = {kResultSigma, kResultMu, kResultDelta};
constexpr std::size_t kCount = std::size(kParameters);

// Whether the leading k x k block of the 3 x 3 matrix `a`, taken at the
// rows and columns `at`, can be factored, L L' with a positive diagonal,
// for every k up to at.size(): the count of pivots that could.
std::size_t PositivePivots(const std::array<double, 9>& a, const std::vector<std::size_t>& at) {
  std::array<double, 9> l{};
  const std::size_t n = at.size();
  for (std::size_t i = 0; i < n; ++i) {
    for (std::size_t j = 0; j <= i; ++j) {
      double s = a[at[i] * kCount + at[j]];
      for (std::size_t c = 0; c < j; ++c) {
        s -= l[i * kCount + c] * l[j * kCount + c];
      }
      if (i == j) {
        if (!(s > 0.0)) {
          return i;
        }
        l[i * kCount + i] = std::sqrt(s);
      } else {
        l[i * kCount + j] = s / l[j * kCount + j];
      }
    }
  }
  return n;
}

}  // namespace

std::vector<std::string> DrawColumnNames() {
  std::vector<std::string> names;
  for (const char* parameter : kParameters) {
    for (const char* suffix : {kStdErrorSuffix, kLowerSuffix, kUpperSuffix, kIntervalSuffix}) {
      names.push_back(parameter + std::string(suffix));
    }
  }
  names.insert(names.end(), std::begin(kCovarianceColumns), std::end(kCovarianceColumns));
  return names;
}

bool HasDrawColumns(const std::function<bool(const std::string&)>& has, const std::string& where) {
  bool any = false;
  for (const char* name : kCovarianceColumns) {
    any = any || has(name);
  }
  if (!any) {
    return false;
  }
  for (const std::string& name : DrawColumnNames()) {
    if (!has(name)) {
      throw InputError(where + "no column named '" + name +
                       "'; expected with the covariance its six columns, each parameter's standard error and "
                       "interval, as structpf estimate writes them");
    }
  }
  return true;
}

void ReadRecordedDraws(const RecordedCells& row, const RecordedRanges& ranges, RecordedEstimate& e) {
  const auto number = [&](const std::string& name, NumberRange range) {
    double x = 0.0;
    const std::string& text = row.text(name);
    if (const char* fault = NumberFault(text, range, x)) {
      throw InputError(row.place(name) + ": '" + text + "' " + fault + "; expected " + ExpectedNumber(range));
    }
    return x;
  };
  std::array<bool, kCount> hasSe{};
  for (std::size_t i = 0; i < kCount; ++i) {
    const std::string name = kParameters[i] + std::string(kStdErrorSuffix);
    double se = 0.0;
    if (!ParseNumber(row.text(name), se)) {
      throw InputError(row.place(name) + ": '" + row.text(name) +
                       "' is not a number; expected a standard error, or nan where there is none");
    }
    hasSe[i] = std::isfinite(se);
  }
  std::size_t k = 0;
  for (std::size_t i = 0; i < kCount; ++i) {
    for (std::size_t j = i; j < kCount; ++j, ++k) {
      const std::string name = kCovarianceColumns[k];
      const std::string& text = row.text(name);
      double x = 0.0;
      if (hasSe[i] && hasSe[j]) {
        x = number(name, i == j ? NumberRange::kPositive : NumberRange::kAny);
      } else if (!ParseNumber(text, x) || !std::isnan(x)) {
        const std::string without = kParameters[hasSe[i] ? j : i];
        throw InputError(row.place(name) + ": '" + text + "' where " + without + kStdErrorSuffix +
                         " is not a number; expected nan, the covariance of a parameter without a standard "
                         "error");
      }
      e.covarianceU[i * kCount + j] = x;
      e.covarianceU[j * kCount + i] = x;
    }
  }
  std::vector<std::size_t> free;
  for (std::size_t i = 0; i < kCount; ++i) {
    if (hasSe[i]) {
      free.push_back(i);
    }
  }
  const std::size_t pivots = PositivePivots(e.covarianceU, free);
  if (pivots < free.size()) {
    // The diagonal cell of the first parameter whose pivot fails.
    const std::size_t i = free[pivots];
    throw InputError(row.place(kCovarianceColumns[i * (2 * kCount + 1 - i) / 2]) +
                     ": the covariance is not positive definite; expected the inverse of the observed information, "
                     "as structpf estimate writes it");
  }
  const std::array<double, kCount> estimate{e.sigma, e.mu, e.delta};
  const std::array<NumberRange, kCount> range{NumberRange::kPositive, ranges.mu, NumberRange::kPositive};
  for (std::size_t i = 0; i < kCount; ++i) {
    RecordedInterval& ci = e.interval[i];
    const std::string name = kParameters[i];
    ci.kind = row.text(name + kIntervalSuffix);
    if (ci.kind != kIntervalWald && ci.kind != kIntervalProfile && ci.kind != kIntervalNone) {
      throw InputError(row.place(name + kIntervalSuffix) + ": '" + ci.kind + "' is not an interval's kind; expected " +
                       kIntervalWald + ", " + kIntervalProfile + " or " + kIntervalNone);
    }
    if (ci.kind != kIntervalProfile) {
      continue;
    }
    ci.lower = number(name + kLowerSuffix, range[i]);
    ci.upper = number(name + kUpperSuffix, range[i]);
    for (const auto& [end, wrong] : {std::pair{name + kLowerSuffix, ci.lower > estimate[i]},
                                     std::pair{name + kUpperSuffix, ci.upper < estimate[i]}}) {
      if (wrong) {
        throw InputError(row.place(end) + ": " + row.text(end) + " beyond the estimate " +
                         FormatNumber(estimate[i]) + "; expected a profile interval that holds its estimate");
      }
    }
  }
}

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
    const std::string id = firm == kNone ? std::string() : row.fields[firm];
    RecordedEstimate e;
    e.line = row.line;
    e.ok = row.fields[status] == kStatusOk;
    e.note = note == kNone ? std::string() : row.fields[note];
    if (e.ok) {
      e.sigma = Number(table, row, sigma, ranges.sigma);
      e.mu = Number(table, row, mu, ranges.mu);
      e.delta = Number(table, row, delta, ranges.delta);
      if (file.covariance) {
        const auto at = [&](const std::string& name) { return *FindColumn(table, name); };
        ReadRecordedDraws(RecordedCells{[&](const std::string& name) -> const std::string& { return row.fields[at(name)]; },
                                        [&](const std::string& name) {
                                          return CellPlace(path, row.line, at(name) + 1, name);
                                        }},
                          ranges, e);
      }
    }
    if (rColumn != kNone && !row.fields[rColumn].empty()) {
      RecordedText(table, row, rColumn, file.rColumn);
    } else {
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
    const auto [it, inserted] = file.firms.emplace(id, e);
    if (!inserted) {
      throw InputError(path + ": line " + std::to_string(row.line) + ": firm '" + id + "' again (first on line " +
                       std::to_string(it->second.line) +
                       "); expected one estimate per firm, not the rows of rolling windows");
    }
  }
  if (file.r && file.rColumn) {
    throw InputError(path + ": some rows record the rate " + FormatNumber(*file.r) + " and others the column '" +
                     *file.rColumn + "'; expected the results of one run");
  }
  return file;
}

}  // namespace structpf
