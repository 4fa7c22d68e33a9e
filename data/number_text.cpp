#include "number_text.hpp"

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
  if (std::isnan(x)) {
    return "nan";
  }
  // Shortest round trip is at most 24 characters ("-2.2250738585072014e-308").
  char text[32];
  const auto result = std::to_chars(text, text + sizeof text, x);
  return std::string(text, result.ptr);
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

const char* FiniteNumberFault(std::string_view text, double& x) {
  if (!ParseNumber(text, x)) {
    return "is not a number";
  }
  if (!std::isfinite(x)) {
    return "is not finite";
  }
  return nullptr;
}

bool ParseNumber(std::string_view text, double& x) {
  if (!Bare(text)) {
    return false;
  }
  const char* end = text.data() + text.size();
  const auto result = std::from_chars(text.data(), end, x, std::chars_format::general);
  return result.ec == std::errc() && result.ptr == end;
}

bool ParseWholeNumber(std::string_view text, long long& value) {
  if (!Bare(text)) {
    return false;
  }
  const char* end = text.data() + text.size();
  const auto result = std::from_chars(text.data(), end, value);
  return result.ec == std::errc() && result.ptr == end;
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
