#pragma once

#include <string>
#include <vector>

#include "estimation/estimate.hpp"
#include "estimation/likelihood.hpp"
#include "fields.hpp"
#include "output.hpp"

// What the commands that estimate (estimate, study) share, written once in
// estimate_command.cpp: one firm's result as named fields (the CSV columns,
// the JSON objects and their names); their flags are estimation_flags.hpp's.

namespace structpf::cli {

// The library's row (EstimateRow), with each cell's JSON and exact CSV text.
std::vector<Field> ResultFields(const std::string* firm, int nObs, const FirmEstimate* e, const CreditValues* last,
                                const LastIntervalValues* intervals, const std::string& error);

// "[LOWER, UPPER]", "profile" after a profile interval, "(edge)" beside an
// end that is only the search box's edge; "none" without an interval.
std::string IntervalText(const Interval& ci);

}  // namespace structpf::cli
