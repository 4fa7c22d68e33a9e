/*
 * Reads and writes priors as text and evaluates their joint log density at a sampler's point.
 * ParsePrior enforces what LogDensity takes for granted, such as a positive B, so a Prior built by
 * hand must keep the same rules. LogPriorU tests the box, turns each coordinate back into its
 * parameter, and sums the densities with the Jacobian. Reading and writing both spell the families
 * through PriorFamilyName, so the two forms agree.
 */
#include "prior.hpp"

#include <cmath>
#include <stdexcept>
#include <string>

#include "data/number_text.hpp"
#include "search_coordinates.hpp"

namespace structpf {
namespace {

// ln(2 pi) / 2, the normal density's constant.
constexpr double kHalfLnTwoPi = 0.91893853320467274178;

// The families ParsePrior tries; one left out here cannot be given as text.
constexpr PriorFamily kFamilies[] = {PriorFamily::kUniform, PriorFamily::kLogUniform, PriorFamily::kNormal,
                                     PriorFamily::kLogNormal};

bool LogFamily(PriorFamily f) { return f == PriorFamily::kLogUniform || f == PriorFamily::kLogNormal; }
bool Bounded(PriorFamily f) { return f == PriorFamily::kUniform || f == PriorFamily::kLogUniform; }

// The log density of the parameter itself at x inside the box.
double LogDensity(const Prior& p, double x) {
  switch (p.family) {
    case PriorFamily::kUniform:
      // Both bounds belong to the support; on [0, 4] the value is -ln 4, about -1.386.
      return x >= p.a && x <= p.b ? -std::log(p.b - p.a) : -HUGE_VAL;
    case PriorFamily::kLogUniform:
      // The -ln x cancels the u that LogPriorU adds for sigma and delta, leaving the constant
      // -ln(ln(b / a)): this is what makes the prior flat in u.
      return x >= p.a && x <= p.b ? -std::log(x) - std::log(std::log(p.b / p.a)) : -HUGE_VAL;
    case PriorFamily::kNormal: {
      const double z = (x - p.a) / p.b;
      return -0.5 * z * z - std::log(p.b) - kHalfLnTwoPi;
    }
    // Taken by kLogNormal, and by any family added without a case of its own. With a the median, z
    // is 0 at x = a.
    default: {
      const double z = (std::log(x) - std::log(p.a)) / p.b;
      return -0.5 * z * z - std::log(x) - std::log(p.b) - kHalfLnTwoPi;
    }
  }
}

}  // namespace

Priors DefaultPriors() {
  return {Prior{PriorFamily::kLogUniform, kSigmaMin, kSigmaMax}, Prior{PriorFamily::kUniform, kMuMin, kMuMax},
          Prior{PriorFamily::kLogUniform, kDeltaMin, kDeltaMax}};
}

const char* PriorFamilyName(PriorFamily family) {
  switch (family) {
    case PriorFamily::kUniform: return "uniform";
    case PriorFamily::kLogUniform: return "loguniform";
    case PriorFamily::kNormal: return "normal";
    default: return "lognormal";
  }
}

std::string PriorText(const Prior& prior) {
  return std::string(PriorFamilyName(prior.family)) + ":" + FormatNumber(prior.a) + "," + FormatNumber(prior.b);
}

Prior ParsePrior(std::string_view text, int i) {
  const std::string name = Name(i);
  const std::string expected = "; expected FAMILY:A,B with FAMILY uniform or loguniform (bounds A < B) or normal "
                               "or lognormal (A the mean or the median, B > 0 the standard deviation" +
                               std::string(i == kMu ? "); mu takes uniform or normal" : " of the logarithm)") +
                               ", e.g. " + (i == kMu ? "normal:0,1" : "lognormal:0.25,0.5");
  const std::string quoted = "the prior of " + name + " '" + std::string(text) + "'";
  const std::size_t colon = text.find(':');
  // The search starts at the colon, so a comma before it does not count. In "normal:0,1" the colon
  // is at 6 and the comma at 8, giving A = "0" and B = "1".
  const std::size_t comma = text.find(',', colon == std::string_view::npos ? 0 : colon);
  if (colon == std::string_view::npos || comma == std::string_view::npos) {
    throw std::invalid_argument(quoted + " is not of the form FAMILY:A,B" + expected);
  }
  Prior prior{};
  const std::string_view family = text.substr(0, colon);
  bool known = false;
  for (const PriorFamily f : kFamilies) {
    if (family == PriorFamilyName(f)) {
      prior.family = f;
      known = true;
    }
  }
  if (!known) {
    throw std::invalid_argument(quoted + " names no family" + expected);
  }
  if (FiniteNumberFault(text.substr(colon + 1, comma - colon - 1), prior.a) != nullptr ||
      FiniteNumberFault(text.substr(comma + 1), prior.b) != nullptr) {
    throw std::invalid_argument(quoted + " does not hold two finite numbers" + expected);
  }
  if (i == kMu && LogFamily(prior.family)) {
    throw std::invalid_argument(quoted + ": mu may be negative, a log family has no density there" + expected);
  }
  const double lo = BoxEdge(i, false);
  const double hi = BoxEdge(i, true);
  // The bounds are compared in the parameter's own units, not in logarithms, and may equal the
  // box's edges. Normal families skip this test: their centre may lie outside the box, since
  // LogPriorU cuts the density off there.
  if (Bounded(prior.family) && !(prior.a < prior.b && prior.a >= lo && prior.b <= hi)) {
    throw std::invalid_argument(quoted + " needs bounds A < B inside the search box, from " + FormatNumber(lo) +
                                " to " + FormatNumber(hi) + expected);
  }
  // LogDensity divides by B and takes its logarithm.
  if (!Bounded(prior.family) && !(prior.b > 0.0)) {
    throw std::invalid_argument(quoted + " needs a positive standard deviation B" + expected);
  }
  if (prior.family == PriorFamily::kLogNormal && !(prior.a > 0.0)) {
    throw std::invalid_argument(quoted + " needs a positive median A" + expected);
  }
  return prior;
}

double LogPriorU(const Priors& priors, const std::array<double, 3>& u) {
  double sum = 0.0;
  for (int i = 0; i < kFree; ++i) {
    const auto s = static_cast<std::size_t>(i);
    // Written as a negated range test so that a coordinate that is not a number also gives minus
    // infinity, before any conversion is made.
    if (!(u[s] >= LowerU()[s] && u[s] <= UpperU()[s])) {
      return -HUGE_VAL;
    }
    const double x = FromUCoordinate(u[s], i);
    // The Jacobian of x = exp(u) is x, ln x = u.
    sum += LogDensity(priors[s], x) + (i == kMu ? 0.0 : u[s]);
  }
  return sum;
}

}  // namespace structpf
