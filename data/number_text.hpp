#pragma once

#include <string>
#include <string_view>

namespace structpf {

// The shortest decimal text that reads back as exactly x (std::to_chars), and
// "inf", "-inf" and "nan" (whatever the sign of the not-a-number) for the
// non-finite.
std::string FormatNumber(double x);

// Reads a whole cell as a double: blanks around it are allowed, one leading
// '+' too; decimal and exponent forms, "inf", "-inf", "nan" in any case.
// False when the text is empty, anything is left over, or the value is beyond
// what a double holds (above its largest, or below its smallest subnormal
// but not zero).
bool ParseNumber(std::string_view text, double& x);

// Reads a whole cell as a whole number, with the same blanks and sign as
// ParseNumber. False when the text is empty, anything is left over (a
// fraction, an exponent), or the value is beyond a long long.
bool ParseWholeNumber(std::string_view text, long long& value);

}  // namespace structpf
