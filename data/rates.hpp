#pragma once

#include <optional>
#include <string>
#include <string_view>

// Riskless rates as users give them: continuously compounded, per year, as
// a decimal (0.03) or, said so, as a percent (3). Every front end reads a
// rate through these, so that one rule tells a percent given as a decimal.

namespace structpf {

enum class RateUnit { kDecimal, kPercent };

// The unit of a name: "decimal" or "percent"; none for anything else.
std::optional<RateUnit> RateUnitNamed(std::string_view name);

// What is wrong with a rate given in `unit`, or empty when it is a rate: a
// decimal whose absolute value exceeds 1 "looks like a percent: divide by
// 100 or pass " followed by `percentBy` (how the caller's user says percent,
// "--rate-unit percent"); a percent beyond 100 in absolute value; a value
// that is not finite.
std::string RateFault(double rate, RateUnit unit, const std::string& percentBy);

// The rate as the decimal the model takes.
inline double DecimalRate(double rate, RateUnit unit) { return unit == RateUnit::kPercent ? rate / 100.0 : rate; }

}  // namespace structpf
