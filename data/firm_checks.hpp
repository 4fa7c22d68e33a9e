#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "firm.hpp"

// The checks every front end makes of a table of firm data before anything
// is computed, for the mistakes that give an answer that looks fine and is
// wrong: a panel taken for one firm, a firm's rows in two places, ids read as
// numbers, units that cannot be right. Each front end finds the facts in its
// own kind of table (a file, a data frame) and words the ways out in its own
// terms (a flag, a keyword); the rules and the messages are these.

namespace structpf {

// Whether a column's name is one a column of firm identifiers usually has
// (firm, id, permno, gvkey, ticker, in any case).
bool IsFirmLikeName(const std::string& name);

// A table read as one firm whose column of a firm-like name holds several
// distinct values: most likely a panel whose firms would be chained into one
// series. `firmsIn(c)` counts the distinct values of column c; it is asked
// only of firm-like columns. Returns the refusal, naming the column and its
// count, or nothing when no firm-like column holds more than one value.
// `source` names the table, `byColumn(name)` says how to take each firm on its
// own (e.g. "--firm-column id"), `oneFirm` how to say the rows are one firm's.
std::optional<std::string> ChainedFirms(const std::vector<std::string>& names,
                                        const std::function<std::size_t(std::size_t)>& firmsIn,
                                        const std::string& source,
                                        const std::function<std::string(const std::string&)>& byColumn,
                                        const std::string& oneFirm);

// A firm whose rows stand in two separate runs of the table: the first run
// [firstBegin, firstEnd] and the next one [secondBegin, secondEnd], 0-based
// row positions, both ends included.
struct SplitFirm {
  std::size_t firm;
  std::size_t firstBegin, firstEnd, secondBegin, secondEnd;
};

// The first firm (in row order of its second run) whose rows are not
// together; firmOfRow[i] is the firm of row i, any numbering. Asked only of
// a table without dates: with dates a firm's rows may stand anywhere (a table
// sorted by date, then firm), and its dates order them.
std::optional<SplitFirm> FindSplitFirm(const std::vector<std::size_t>& firmOfRow);

// The refusal of a split firm: "SOURCE: firm 'ID' has rows at FIRST and again
// at SECOND; ..." with the two runs as the front end places them (e.g.
// "lines 2 to 301").
std::string SplitFirmMessage(const std::string& source, const std::string& firm, const std::string& first,
                             const std::string& second);

// A firm column of floating-point numbers, every one whole and finite: ids
// such as '007' and '7' were most likely read as one number. Returns the
// warning, or nothing.
std::optional<std::string> NumericIdsWarning(const std::string& column, const double* ids, std::size_t n);

// The thresholds of UnitWarnings. A ratio of equity to debt beyond 1,000 (or
// below 1/1,000) is a firm without debt or a firm in default, neither of which
// the model describes: far more often the two are in different units
// (thousands against millions). A step outside (1/400, 1/2) of a year is not
// daily, weekly or monthly data with the parameters per year; it is checked
// only on a series long enough (over 100 rows) that such a step means years
// of data.
constexpr double kMaxEquityDebtRatio = 1000.0;
constexpr double kMinStepYears = 1.0 / 400.0;
constexpr double kMaxStepYears = 0.5;
constexpr int kStepCheckObservations = 100;

// What looks wrong with a firm's units, one warning per rule that fires (none
// refuses: each can be right): the first equity / debt ratio beyond
// kMaxEquityDebtRatio either way, dt larger than the first maturity, dt
// outside (kMinStepYears, kMaxStepYears) on more than kStepCheckObservations
// observations. Needs firm.nObs >= 1.
std::vector<std::string> UnitWarnings(const FirmView& firm, double dt);

}  // namespace structpf
