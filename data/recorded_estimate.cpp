/*
 * Tells whether a table of estimates carries the covariance, and turns one row's cells into the
 * matrix and intervals of a RecordedEstimate. ReadRecordedDraws takes the standard errors first,
 * since which of them are finite settles what each covariance cell must hold and which rows and
 * columns PositivePivots factors. The intervals come last, held against the sigma, mu and delta
 * already in `e`. A refused cell throws InputError, and what was stored in `e` before it stays
 * there.
 */
#include "recorded_estimate.hpp"

#include <array>
#include <cmath>
#include <iterator>
#include <utility>
#include <vector>

#include "input_error.hpp"

namespace structpf {
namespace {

// This order is shared by the covariance's rows and columns, `e.interval`, and the arrays
// `estimate` and `range` below; all are indexed by the same i.
constexpr const char* kParameters[] = {kResultSigma, kResultMu, kResultDelta};
constexpr std::size_t kCount = std::size(kParameters);

// Whether the leading k x k block of the 3 x 3 matrix `a`, taken at the
// rows and columns `at`, can be factored, L L' with a positive diagonal,
// for every k up to at.size(): the count of pivots that could.
std::size_t PositivePivots(const std::array<double, 9>& a, const std::vector<std::size_t>& at) {
  // Stored with stride kCount even when fewer rows are taken, so the indices of `l` count
  // positions in `at`, not parameters.
  std::array<double, 9> l{};
  const std::size_t n = at.size();
  for (std::size_t i = 0; i < n; ++i) {
    for (std::size_t j = 0; j <= i; ++j) {
      double s = a[at[i] * kCount + at[j]];
      for (std::size_t c = 0; c < j; ++c) {
        s -= l[i * kCount + c] * l[j * kCount + c];
      }
      if (i == j) {
        // Written as a negation so that a pivot that is not a number fails too.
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

// Three parameters times four suffixes, from sigma_se to delta_interval, then the six covariance
// columns: 18 names.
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
  // One covariance column is enough to demand them all, so a table cut down to some of them is
  // refused rather than taken as one without a covariance.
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
    // A cell that parses but is not finite counts as no standard error, which takes the parameter
    // out of the matrix to be factored.
    hasSe[i] = std::isfinite(se);
  }
  // k runs through kCovarianceColumns in step with the upper triangle, row by row: (0,0), (0,1),
  // (0,2), (1,1), (1,2), (2,2).
  std::size_t k = 0;
  for (std::size_t i = 0; i < kCount; ++i) {
    for (std::size_t j = i; j < kCount; ++j, ++k) {
      const std::string name = kCovarianceColumns[k];
      const std::string& text = row.text(name);
      double x = 0.0;
      if (hasSe[i] && hasSe[j]) {
        // A variance on the diagonal must be positive; a covariance off it may have either sign.
        x = number(name, i == j ? NumberRange::kPositive : NumberRange::kAny);
      } else if (!ParseNumber(text, x) || !std::isnan(x)) {
        // Names the parameter to blame: j when i has a standard error, otherwise i.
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
  // With no standard error at all `free` is empty, 0 < 0 is false and the row passes with a matrix
  // of nan.
  if (pivots < free.size()) {
    // The diagonal cell of the first parameter whose pivot fails.
    const std::size_t i = free[pivots];
    // The place of diagonal i among the six columns, i * (7 - i) / 2: 0, 3 and 5 for i = 0, 1 and
    // 2. With sigma and delta free and the second pivot failing, i is 2 and the cell is
    // cov_lndelta_lndelta.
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
    // The ends of the other kinds are neither parsed nor checked, and keep the values `e` came
    // with.
    if (ci.kind != kIntervalProfile) {
      continue;
    }
    ci.lower = number(name + kLowerSuffix, range[i]);
    ci.upper = number(name + kUpperSuffix, range[i]);
    // An end equal to the estimate passes.
    for (const auto& [end, wrong] : {std::pair{name + kLowerSuffix, ci.lower > estimate[i]},
                                     std::pair{name + kUpperSuffix, ci.upper < estimate[i]}}) {
      if (wrong) {
        throw InputError(row.place(end) + ": " + row.text(end) + " beyond the estimate " +
                         FormatNumber(estimate[i]) + "; expected a profile interval that holds its estimate");
      }
    }
  }
}

}  // namespace structpf
