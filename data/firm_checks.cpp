/*
 * Looks for mistakes in a firm table that would otherwise go through unnoticed, and words them for
 * the user. Nothing is thrown here: a refusal or warning is returned as text, and an empty result
 * means that the rule found nothing. FindSplitFirm returns row positions instead, which the caller
 * turns into places for SplitFirmMessage.
 */
#include "firm_checks.hpp"

#include <cmath>
#include <unordered_map>

#include "number_text.hpp"

namespace structpf {
namespace {

constexpr const char* kFirmLikeNames[] = {"firm", "id", "permno", "gvkey", "ticker"};

// Changes ASCII letters only, whatever the locale.
char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool EqualIgnoringCase(const std::string& a, const char* b) {
  std::size_t i = 0;
  for (; i < a.size() && b[i] != '\0'; ++i) {
    if (Lower(a[i]) != Lower(b[i])) {
      return false;
    }
  }
  // Both must end together: "ids" against "id" stops at i = 2 with a letter left over, and is no
  // match.
  return i == a.size() && b[i] == '\0';
}

}  // namespace

bool IsFirmLikeName(const std::string& name) {
  for (const char* like : kFirmLikeNames) {
    if (EqualIgnoringCase(name, like)) {
      return true;
    }
  }
  return false;
}

std::optional<std::string> ChainedFirms(const std::vector<std::string>& names,
                                        const std::function<std::size_t(std::size_t)>& firmsIn,
                                        const std::string& source,
                                        const std::function<std::string(const std::string&)>& byColumn,
                                        const std::string& oneFirm) {
  for (std::size_t c = 0; c < names.size(); ++c) {
    if (!IsFirmLikeName(names[c])) {
      continue;
    }
    const std::size_t firms = firmsIn(c);
    // A firm-like column with a single value is no panel, and the search goes on to the next
    // column.
    if (firms > 1) {
      return source + ": the column '" + names[c] + "' holds " + Counted(firms, "firm") +
             ", which would be taken as one firm's series, one after the other; expected " + byColumn(names[c]) +
             " to take each firm on its own, or " + oneFirm + " if the rows are one firm's";
    }
  }
  return std::nullopt;
}

std::optional<SplitFirm> FindSplitFirm(const std::vector<std::size_t>& firmOfRow) {
  // The start of each firm's latest run of rows.
  std::unordered_map<std::size_t, std::size_t> runStart;
  for (std::size_t i = 0; i < firmOfRow.size(); ++i) {
    const std::size_t f = firmOfRow[i];
    if (i > 0 && firmOfRow[i - 1] == f) {
      continue;
    }
    // Reached only at the start of a run, so a firm already in the map has come back after
    // another. For the firms 0 0 1 0 0, row 3 finds firm 0 starting at row 0, and the answer is
    // rows 0 to 1 and 3 to 4.
    const auto [it, first] = runStart.try_emplace(f, i);
    if (first) {
      continue;
    }
    SplitFirm split{f, it->second, 0, i, i};
    split.firstEnd = split.firstBegin;
    // Stops before the second run at the latest, since another firm's row lies between the two.
    while (split.firstEnd + 1 < firmOfRow.size() && firmOfRow[split.firstEnd + 1] == f) {
      ++split.firstEnd;
    }
    while (split.secondEnd + 1 < firmOfRow.size() && firmOfRow[split.secondEnd + 1] == f) {
      ++split.secondEnd;
    }
    return split;
  }
  return std::nullopt;
}

std::string SplitFirmMessage(const std::string& source, const std::string& firm, const std::string& first,
                             const std::string& second) {
  return source + ": firm '" + firm + "' has rows at " + first + " and again at " + second +
         ", which would be taken as one series in row order; expected each firm's rows together, in time order "
         "(sort by firm, keeping each firm's rows in time order)";
}

std::optional<std::string> NumericIdsWarning(const std::string& column, const double* ids, std::size_t n) {
  if (n == 0) {
    return std::nullopt;
  }
  for (std::size_t i = 0; i < n; ++i) {
    // An infinity equals its own truncation, so it needs the separate test; a single fraction, NaN
    // or infinity is enough to give no warning.
    if (!std::isfinite(ids[i]) || std::trunc(ids[i]) != ids[i]) {
      return std::nullopt;
    }
  }
  return "the firm column '" + column + "' holds floating-point numbers, all of them whole (such as " +
         ShortNumber(ids[0], 17) + "): the ids may have been read as numbers, which makes '007' and '7' one firm; "
         "read the column as text";
}

std::vector<std::string> UnitWarnings(const FirmView& firm, double dt) {
  std::vector<std::string> warnings;
  // Only the first observation is looked at. Equity 5,000,000 on debt 4,000 gives 1,250 and a
  // warning; a ratio of exactly 1,000 gives none.
  const double ratio = firm.equity[0] / firm.debt[0];
  if (ratio > kMaxEquityDebtRatio || ratio < 1.0 / kMaxEquityDebtRatio) {
    warnings.push_back("the first equity / debt ratio is " + ShortNumber(ratio) + " (equity " +
                       ShortNumber(firm.equity[0]) + ", debt " + ShortNumber(firm.debt[0]) +
                       "): are equity and debt in one unit?");
  }
  if (dt > firm.maturity[0]) {
    warnings.push_back("dt " + ShortNumber(dt) + " is larger than the first maturity " +
                       ShortNumber(firm.maturity[0]) + ": are dt and the maturity in one unit of time?");
  }
  // Written as a negation so that the bounds themselves, and a NaN, also warn. A dt of 1 warns on
  // 101 observations but not on 100; 1/250 lies inside the bounds.
  if (firm.nObs > kStepCheckObservations && !(dt > kMinStepYears && dt < kMaxStepYears)) {
    warnings.push_back("dt " + ShortNumber(dt) + " on " + Counted(static_cast<std::size_t>(firm.nObs), "observation") +
                       " is outside (1/400, 1/2): expected the years between two observations (1/250 for daily "
                       "data), with sigma, mu and r per year");
  }
  return warnings;
}

}  // namespace structpf
