#include "number_text.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdio>
#include <cmath>
#include <system_error>

namespace structpf {
namespace {

// The cell without the blanks around it and without one leading '+'. False
// when nothing is left, or when another sign follows the '+' (from_chars
// would read "+-1" as -1).
bool Bare(std::string_view& text) {
  const auto blank = [](char c) { return c == ' ' || c == '\t'; };
  while (!text.empty() && blank(text.front())) {
    text.remove_prefix(1);
  }
  while (!text.empty() && blank(text.back())) {
    text.remove_suffix(1);
  }
  if (!text.empty() && text.front() == '+') {
    text.remove_prefix(1);
    if (!text.empty() && (text.front() == '-' || text.front() == '+')) {
      return false;
    }
  }
  return !text.empty();
}

}  // namespace

std::string FormatNumber(double x) {
  std::string text;
  AppendNumber(text, x);
  return text;
}

void AppendNumber(std::string& out, double x) {
  if (std::isnan(x)) {
    out += "nan";
    return;
  }
  // Shortest round trip is at most 24 characters ("-2.2250738585072014e-308").
  char text[32];
  const auto result = std::to_chars(text, text + sizeof text, x);
  out.append(text, result.ptr);
}

std::string ShortNumber(double x, int digits) {
  if (!std::isfinite(x)) {
    return FormatNumber(x);
  }
  char text[64];
  std::snprintf(text, sizeof text, "%.*g", digits, x);
  return text;
}

std::string Counted(std::size_t n, const std::string& noun) {
  return std::to_string(n) + " " + noun + (n == 1 ? "" : "s");
}

namespace {

enum class NumberText { kNumber, kNotNumber, kTooLarge, kTooSmall };

// Whether a decimal text that from_chars read as out of range lies above a
// double's largest value rather than below its smallest subnormal: with m
// the power of ten just above its leading digit (the digits before the point,
// or minus the zeros after it before the first other digit, plus the
// exponent), those two are m >= 309 and m <= -323, so the sign of m tells.
bool AboveDoubles(std::string_view text) {
  std::size_t i = text.front() == '-' ? 1 : 0;
  long long integerDigits = 0;
  long long leadingFractionZeros = 0;
  bool fraction = false;
  bool significant = false;
  for (; i < text.size() && text[i] != 'e' && text[i] != 'E'; ++i) {
    if (text[i] == '.') {
      fraction = true;
    } else if (!significant && text[i] == '0') {
      leadingFractionZeros += fraction ? 1 : 0;
    } else {
      significant = true;
      integerDigits += fraction ? 0 : 1;
    }
  }
  long long exponent = 0;
  bool negative = false;
  if (i < text.size()) {
    ++i;
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) {
      negative = text[i++] == '-';
    }
    // Saturated: a power of ten past a billion is as far out as any.
    for (; i < text.size(); ++i) {
      exponent = std::min(exponent * 10 + (text[i] - '0'), 1000000000LL);
    }
  }
  const long long lead = integerDigits > 0 ? integerDigits : -leadingFractionZeros;
  return lead + (negative ? -exponent : exponent) > 0;
}

NumberText ReadNumber(std::string_view text, double& x) {
  if (!Bare(text)) {
    return NumberText::kNotNumber;
  }
  const char* end = text.data() + text.size();
  const auto result = std::from_chars(text.data(), end, x, std::chars_format::general);
  if (result.ptr != end) {
    return NumberText::kNotNumber;
  }
  if (result.ec == std::errc::result_out_of_range) {
    return AboveDoubles(text) ? NumberText::kTooLarge : NumberText::kTooSmall;
  }
  return result.ec == std::errc() ? NumberText::kNumber : NumberText::kNotNumber;
}

}  // namespace

const char* FiniteNumberFault(std::string_view text, double& x) {
  switch (ReadNumber(text, x)) {
    case NumberText::kNotNumber:
      return "is not a number";
    case NumberText::kTooLarge:
      return "is too large for a double";
    case NumberText::kTooSmall:
      return "is too small for a double";
    case NumberText::kNumber:
      break;
  }
  return std::isfinite(x) ? nullptr : "is not finite";
}

const char* NumberFault(std::string_view text, NumberRange range, double& x) {
  if (const char* fault = FiniteNumberFault(text, x)) {
    return fault;
  }
  if (range == NumberRange::kPositive && !(x > 0.0)) {
    return "is not positive";
  }
  if (range == NumberRange::kNotNegative && x < 0.0) {
    return "is negative";
  }
  return nullptr;
}

const char* ExpectedNumber(NumberRange range) {
  switch (range) {
    case NumberRange::kPositive:
      return "a positive finite number";
    case NumberRange::kNotNegative:
      return "a finite number of at least 0";
    case NumberRange::kAny:
      break;
  }
  return "a finite number";
}

bool ParseNumber(std::string_view text, double& x) { return ReadNumber(text, x) == NumberText::kNumber; }

WholeText ParseWholeNumber(std::string_view text, long long& value) {
  if (!Bare(text)) {
    return WholeText::kNotWhole;
  }
  const char* end = text.data() + text.size();
  long long read = 0;
  const auto result = std::from_chars(text.data(), end, read);
  if (result.ptr != end) {
    return WholeText::kNotWhole;
  }
  if (result.ec == std::errc::result_out_of_range) {
    return text.front() == '-' ? WholeText::kBelow : WholeText::kAbove;
  }
  if (result.ec != std::errc()) {
    return WholeText::kNotWhole;
  }
  value = read;
  return WholeText::kWhole;
}

std::string DecimalCommaHint(std::string_view text, const std::string& delimiterChoice) {
  const std::size_t comma = text.find(',');
  if (comma == std::string_view::npos || text.find(',', comma + 1) != std::string_view::npos) {
    return "";
  }
  std::string pointed(text);
  pointed[comma] = '.';
  double x = 0.0;
  const bool digitsAround = comma > 0 && comma + 1 < text.size() && std::isdigit(static_cast<unsigned char>(text[comma - 1])) &&
                            std::isdigit(static_cast<unsigned char>(text[comma + 1]));
  if (!digitsAround || !ParseNumber(pointed, x)) {
    return "";
  }
  return " (decimal commas are not read: use a point" +
         (delimiterChoice.empty() ? std::string() : ", or " + delimiterChoice + " ';' with a point") + ")";
}

}  // namespace structpf
