#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace structpf {

// The shortest decimal text that reads back as exactly x (std::to_chars), and
// "inf", "-inf" and "nan" (whatever the sign of the not-a-number) for the
// non-finite.
std::string FormatNumber(double x);
// FormatNumber's text appended to `out`.
void AppendNumber(std::string& out, double x);

// x with `digits` significant digits (printf's %g), for text meant to be
// read rather than read back; non-finite values as FormatNumber writes them.
std::string ShortNumber(double x, int digits = 6);

// "1 observation", "2 observations": a count with its noun, which takes an
// 's' in the plural.
std::string Counted(std::size_t n, const std::string& noun);

// Reads a whole cell as a double: blanks around it are allowed, one leading
// '+' too; decimal and exponent forms, "inf", "-inf", "nan" in any case.
// False when the text is empty, anything is left over, or the value is beyond
// what a double holds (above its largest, or below its smallest subnormal
// but not zero).
bool ParseNumber(std::string_view text, double& x);

// ParseNumber, then a check that the value is finite. Returns nullptr for a
// finite number, else what is wrong with the text ("is not a number", "is too
// large for a double", "is too small for a double", "is not finite"), for a
// message that quotes the text before it.
const char* FiniteNumberFault(std::string_view text, double& x);

// What a number must be besides finite.
enum class NumberRange { kAny, kPositive, kNotNegative };

// FiniteNumberFault, then a check of the range: nullptr, or what is wrong
// with the text (also "is not positive", "is negative").
const char* NumberFault(std::string_view text, NumberRange range, double& x);

// What a number of the range is, for a message's "expected ...": "a finite
// number", "a positive finite number", "a finite number of at least 0".
const char* ExpectedNumber(NumberRange range);

// What a text is as a whole number.
enum class WholeText {
  kWhole,     // a whole number that fits a long long
  kNotWhole,  // empty, something left over (a fraction, an exponent), not digits
  kAbove,     // a whole number above the largest long long
  kBelow,     // a whole number below the smallest long long
};

// Reads a whole cell as a whole number, with the same blanks and sign as
// ParseNumber; `value` is set only for kWhole.
WholeText ParseWholeNumber(std::string_view text, long long& value);

// For a text that reads as a number once its one comma is a point ("51,97"):
// " (decimal commas are not read: use a point)", with ", or DELIMITER ';'
// with a point" before the bracket when `delimiterChoice` names how to choose
// the delimiter; else empty. To follow "'TEXT' is not a number".
std::string DecimalCommaHint(std::string_view text, const std::string& delimiterChoice = "");

}  // namespace structpf
