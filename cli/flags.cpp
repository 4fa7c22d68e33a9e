/*
 * Turns flag text into checked values, or throws UsageError with a message built from the flag,
 * the text and what was expected. Real numbers funnel through NumberFlag with a range chosen by
 * its thin wrappers, and counts go through WholeFlag with bounds. Seeds and start values have
 * their own parsers because their ranges and syntax differ. The functions share no state, so the
 * order of calls is free; a caller of RateFlag needs the unit first, which RateUnitFlag supplies.
 */
#include "flags.hpp"

#include <climits>
#include <cmath>
#include <string_view>

#include "data/number_text.hpp"
#include "filter/run_filter.hpp"
#include "filter/run_options.hpp"
#include "model/random.hpp"

namespace structpf::cli {
namespace {

// Being noreturn, it lets callers go on after a failed check without an else. The text "0" for
// --threads gives "--threads: '0' is below 1; expected a whole number of threads from 1 to ...".
[[noreturn]] void Refuse(const std::string& flag, const std::string& text, const std::string& problem,
                         const std::string& expected) {
  throw UsageError(flag + ": '" + text + "' " + problem + "; expected " + expected);
}

}  // namespace

double NumberFlag(const std::string& flag, const std::string& text, NumberRange range) {
  double x = 0.0;
  // A null fault means the text was accepted and x holds its value.
  if (const char* fault = NumberFault(text, range, x)) {
    Refuse(flag, text, fault + DecimalCommaHint(text), ExpectedNumber(range));
  }
  return x;
}

double FiniteFlag(const std::string& flag, const std::string& text) {
  return NumberFlag(flag, text, NumberRange::kAny);
}

double RateFlag(const std::string& flag, const std::string& text, RateUnit unit) {
  const double x = FiniteFlag(flag, text);
  // The number is judged as typed, in its own unit, before the conversion to a decimal. The fault
  // makes up the rest of the message, so Refuse and its "expected" clause are not used.
  const std::string fault = RateFault(x, unit, kPercentBy);
  if (!fault.empty()) {
    throw UsageError(flag + ": '" + text + "' " + fault);
  }
  return DecimalRate(x, unit);
}

void CheckRateFlags(const std::string& r, const std::string& rColumn) {
  if (!r.empty() && !rColumn.empty()) {
    throw UsageError("--r-column: not with --r; expected one rate for the whole series (--r) or the column of "
                     "each observation's rate (--r-column)");
  }
}

RateUnit RateUnitFlag(const std::string& text) {
  if (text.empty()) {
    return RateUnit::kDecimal;
  }
  const std::optional<RateUnit> unit = RateUnitNamed(text);
  if (!unit) {
    Refuse("--rate-unit", text, "is not a unit", "decimal or percent");
  }
  return *unit;
}

double HorizonFlag(const std::string& text) {
  // The default is returned as it is, without passing the positive check.
  return text.empty() ? kMaturityHorizon : PositiveFlag("--horizon", text);
}

double PositiveFlag(const std::string& flag, const std::string& text) {
  return NumberFlag(flag, text, NumberRange::kPositive);
}

double NonNegativeFlag(const std::string& flag, const std::string& text) {
  return NumberFlag(flag, text, NumberRange::kNotNegative);
}

int WholeFlag(const std::string& flag, const std::string& text, int lo, int hi, const std::string& what) {
  const std::string expected =
      "a whole number of " + what + " from " + std::to_string(lo) + " to " + std::to_string(hi);
  long long value = 0;
  // The parser tells text that is no whole number from a whole number it reports as too low or too
  // high, so a huge number is still refused as above or below the range. The value is compared
  // with the bounds to catch those that parsed but lie outside lo to hi.
  const WholeText read = ParseWholeNumber(text, value);
  if (read == WholeText::kNotWhole) {
    Refuse(flag, text, "is not a whole number", expected);
  }
  if (read == WholeText::kBelow || (read == WholeText::kWhole && value < lo)) {
    Refuse(flag, text, "is below " + std::to_string(lo), expected);
  }
  if (read == WholeText::kAbove || value > hi) {
    Refuse(flag, text, "is above " + std::to_string(hi), expected);
  }
  // The cast loses nothing, since value now lies between two ints.
  return static_cast<int>(value);
}

int ParticlesFlag(const std::string& text) {
  return WholeFlag("--particles", text, kMinParticles, INT_MAX, "particles");
}

int ThreadsFlag(const std::string& text, int absent) {
  // Only the empty text gives `absent`, which is not checked against the range.
  return text.empty() ? absent : WholeFlag("--threads", text, 1, kMaxThreads, "threads");
}

std::string ThreadsOfARun() {
  return "A run uses no more threads than the cores it may run on and than its particles pay for (" +
         std::to_string(kSmallRunThreads) + " below " + std::to_string(kSmallRunThreads * kParticlesPerThread) +
         " particles, one per " + std::to_string(kParticlesPerThread) + " above).";
}

int Seed::AsInt() const { return SeedWord(bits); }

Seed SeedFlag(const std::string& flag, const std::string& text) {
  // The range joins those of signed and unsigned 32-bit integers. Thus -1 and 4294967295 are both
  // accepted, and they have the same low 32 bits.
  constexpr long long kLowest = -2147483648LL, kHighest = 4294967295LL;
  const char* expected = "a whole number from -2147483648 to 4294967295";
  long long value = 0;
  const WholeText read = ParseWholeNumber(text, value);
  if (read == WholeText::kNotWhole) {
    Refuse(flag, text, "is not a whole number", expected);
  }
  if (read != WholeText::kWhole || value < kLowest || value > kHighest) {
    Refuse(flag, text, "is out of range", expected);
  }
  return Seed{SeedBits(value)};
}

StartOverride StartFlag(const std::string& flag, const std::string& text) {
  const char* expected =
      "name=value pairs separated by commas, names sigma, mu and delta, e.g. "
      "sigma=0.25,mu=0.05,delta=0.01";
  StartOverride start;
  std::string_view rest = text;
  if (rest.empty()) {
    Refuse(flag, text, "is empty", expected);
  }
  // Each pass takes one item up to the next comma. For "sigma=0.25,mu=0.05" the comma is at 10, so
  // the item is "sigma=0.25" and 11 characters are dropped. A trailing comma leaves an empty item,
  // which is refused for having no '='.
  for (;;) {
    const std::size_t comma = rest.find(',');
    const std::string item(rest.substr(0, comma));
    const std::size_t equals = item.find('=');
    if (equals == std::string::npos) {
      Refuse(flag, text, "has '" + item + "', which is not name=value", expected);
    }
    const std::string name = item.substr(0, equals);
    // The slot points into `start`, so one path serves the three names, and a slot already filled
    // reveals a repeated name. Names must match exactly: a space after a comma becomes part of the
    // name and is refused.
    std::optional<double>* slot = name == "sigma"   ? &start.sigma
                                  : name == "mu"    ? &start.mu
                                  : name == "delta" ? &start.delta
                                                    : nullptr;
    if (slot == nullptr) {
      Refuse(flag, text, "names '" + name + "'", expected);
    }
    if (slot->has_value()) {
      Refuse(flag, text, "gives " + name + " twice", expected);
    }
    double value = 0.0;
    const std::string valueText = item.substr(equals + 1);
    if (FiniteNumberFault(valueText, value) != nullptr) {
      Refuse(flag, text, "gives " + name + " the value '" + valueText + "', which is not a finite number", expected);
    }
    *slot = value;
    if (comma == std::string_view::npos) {
      break;
    }
    rest.remove_prefix(comma + 1);
  }
  // The values are checked together once the whole list has been read, so faults of syntax are
  // reported first.
  const std::string problem = CheckStart(start);
  if (!problem.empty()) {
    throw UsageError(flag + ": " + problem);
  }
  return start;
}

}  // namespace structpf::cli
