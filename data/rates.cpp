#include "rates.hpp"

#include <cmath>

namespace structpf {

std::optional<RateUnit> RateUnitNamed(std::string_view name) {
  if (name == "decimal") {
    return RateUnit::kDecimal;
  }
  if (name == "percent") {
    return RateUnit::kPercent;
  }
  return std::nullopt;
}

std::string RateFault(double rate, RateUnit unit, const std::string& percentBy) {
  if (!std::isfinite(rate)) {
    return "is not finite; expected a rate";
  }
  // No riskless rate reaches 100 % a year: a decimal beyond 1 is a percent
  // that was not divided.
  if (unit == RateUnit::kDecimal && std::fabs(rate) > 1.0) {
    return "looks like a percent: divide by 100 or pass " + percentBy;
  }
  if (unit == RateUnit::kPercent && std::fabs(rate) > 100.0) {
    return "is beyond 100 % in absolute value; expected a rate in percent";
  }
  return {};
}

}  // namespace structpf
