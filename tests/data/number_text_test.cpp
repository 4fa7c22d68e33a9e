// Exact number text: what the program writes must read back as the same
// double, bit for bit, and the reader must refuse what is not one number.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>

#include "data/number_text.hpp"
#include "support/bits.hpp"

namespace {

using structpf_test::Bits;

using structpf::FormatNumber;
using structpf::ParseNumber;
using structpf::ParseWholeNumber;

TEST(NumberText, FormatsTheShortestTextAndTheNonFinite) {
  struct Case {
    double x;
    const char* text;
  };
  const Case cases[] = {
      // Shortest round trip, not a fixed number of digits.
      {0.1, "0.1"},
      {100.0, "100"},
      {1.0 / 3.0, "0.3333333333333333"},
      {0x1.0000000000001p0, "1.0000000000000002"},
      {-2.5e-300, "-2.5e-300"},
      {5e-324, "5e-324"},  // the smallest subnormal
      {-0.0, "-0"},
      // The non-finite as the reader takes them back; a not-a-number has no sign.
      {std::numeric_limits<double>::infinity(), "inf"},
      {-std::numeric_limits<double>::infinity(), "-inf"},
      {std::numeric_limits<double>::quiet_NaN(), "nan"},
      {-std::numeric_limits<double>::quiet_NaN(), "nan"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FormatNumber(c.x), c.text);
  }
}

TEST(NumberText, EveryFormattedDoubleReadsBackBitForBit) {
  // A spread of magnitudes and mantissas, from an LCG over the bit patterns.
  std::uint64_t state = 0x243F6A8885A308D3ULL;
  int checked = 0;
  for (int i = 0; i < 20000; ++i) {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    double x;
    std::memcpy(&x, &state, sizeof x);
    if (!std::isfinite(x)) {
      continue;
    }
    double back = 0.0;
    ASSERT_TRUE(ParseNumber(FormatNumber(x), back)) << FormatNumber(x);
    ASSERT_EQ(Bits(back), Bits(x)) << FormatNumber(x);
    ++checked;
  }
  EXPECT_GT(checked, 19000);
}

TEST(NumberText, ReadsWholeCellsOnly) {
  struct Case {
    const char* text;
    bool ok;
    double x;
  };
  const double inf = std::numeric_limits<double>::infinity();
  const Case cases[] = {
      // Accepted: decimal, exponent, blanks around, one leading plus.
      {"24.617468523058537", true, 24.617468523058537},
      {"1e-5", true, 1e-5},
      {"  80\t", true, 80.0},
      {"+3", true, 3.0},
      {"-inf", true, -inf},
      {"INF", true, inf},
      // Refused: empty, trailing text, two signs, thousands separators,
      // decimal comma, hexadecimal, beyond a double.
      {"", false, 0},
      {"   ", false, 0},
      {"1.5x", false, 0},
      {"1 2", false, 0},
      {"+-1", false, 0},
      {"++1", false, 0},
      {"1,000", false, 0},
      {"0x10", false, 0},
      {"1e400", false, 0},
  };
  for (const Case& c : cases) {
    double x = 0.0;
    EXPECT_EQ(ParseNumber(c.text, x), c.ok) << "'" << c.text << "'";
    if (c.ok) {
      EXPECT_EQ(x, c.x) << "'" << c.text << "'";
    }
  }
  double x = 0.0;
  ASSERT_TRUE(ParseNumber("nan", x));
  EXPECT_TRUE(std::isnan(x));
}

TEST(NumberText, ReadsWholeNumbersWithTheSameBlanksAndSign) {
  using structpf::WholeText;
  struct Case {
    const char* text;
    WholeText read;
    long long value;
  };
  const Case cases[] = {
      // Accepted: blanks around, one sign, the whole range of a long long.
      {"42", WholeText::kWhole, 42},
      {" -7\t", WholeText::kWhole, -7},
      {"+3", WholeText::kWhole, 3},
      {"-9223372036854775808", WholeText::kWhole, std::numeric_limits<long long>::min()},
      {"9223372036854775807", WholeText::kWhole, std::numeric_limits<long long>::max()},
      // Refused: empty, two signs, a fraction or an exponent, trailing text.
      {"", WholeText::kNotWhole, 0},
      {" ", WholeText::kNotWhole, 0},
      {"+-5", WholeText::kNotWhole, 0},
      {"++5", WholeText::kNotWhole, 0},
      {"-+5", WholeText::kNotWhole, 0},
      {"5.0", WholeText::kNotWhole, 0},
      {"5e3", WholeText::kNotWhole, 0},
      {"5 6", WholeText::kNotWhole, 0},
      // Whole numbers beyond a long long, on either side: out of range, not
      // "not a whole number".
      {"9223372036854775808", WholeText::kAbove, 0},
      {"+18446744073709551615", WholeText::kAbove, 0},
      {"-9223372036854775809", WholeText::kBelow, 0},
  };
  for (const Case& c : cases) {
    long long value = 0;
    EXPECT_EQ(ParseWholeNumber(c.text, value), c.read) << "'" << c.text << "'";
    if (c.read == WholeText::kWhole) {
      EXPECT_EQ(value, c.value) << "'" << c.text << "'";
    }
  }
}

// A number beyond a double says on which side it is; inside the range, the
// rule of the range.
TEST(NumberText, SaysWhatIsWrongWithANumber) {
  using structpf::NumberRange;
  struct Case {
    const char* text;
    NumberRange range;
    const char* fault;  // null: accepted
  };
  const Case cases[] = {
      {"1e309", NumberRange::kAny, "is too large for a double"},
      {"-1e309", NumberRange::kAny, "is too large for a double"},
      {"123456789012345678901234567890e300", NumberRange::kAny, "is too large for a double"},
      {"1e99999999999999999999", NumberRange::kAny, "is too large for a double"},
      {"1e-400", NumberRange::kAny, "is too small for a double"},
      {"-0.0000001e-320", NumberRange::kAny, "is too small for a double"},
      {"1e-99999999999999999999", NumberRange::kAny, "is too small for a double"},
      {"4.9e-324", NumberRange::kAny, nullptr},  // the smallest subnormal, the nearest double to it
      {"1.7976931348623157e308", NumberRange::kAny, nullptr},
      {"x", NumberRange::kAny, "is not a number"},
      {"inf", NumberRange::kAny, "is not finite"},
      {"0", NumberRange::kPositive, "is not positive"},
      {"-0", NumberRange::kNotNegative, nullptr},
      {"-1e-300", NumberRange::kNotNegative, "is negative"},
      {"-1e-300", NumberRange::kAny, nullptr},
  };
  for (const Case& c : cases) {
    double x = 0.0;
    const char* fault = structpf::NumberFault(c.text, c.range, x);
    EXPECT_STREQ(fault, c.fault) << "'" << c.text << "'";
  }
}

}  // namespace
