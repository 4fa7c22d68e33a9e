#pragma once

#include <stdexcept>

namespace structpf {

// The starting bracket of the asset-value inversion did not enclose the
// observed equity value. By the time this is thrown, the three diagnostic
// values have already been printed to the console; the front end that catches
// it ends its call with what() as the error message.
class BracketError : public std::runtime_error {
 public:
  BracketError(double valueUpper, double equity, double valueLower);

  double valueUpper() const noexcept { return valueUpper_; }  // CallValue at the upper end
  double equity() const noexcept { return equity_; }          // the equity value to be matched
  double valueLower() const noexcept { return valueLower_; }  // CallValue at the lower end

 private:
  double valueUpper_;
  double equity_;
  double valueLower_;
};

}  // namespace structpf
