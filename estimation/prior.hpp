#pragma once

#include <array>
#include <string>
#include <string_view>

#include "likelihood.hpp"

// The prior of a Bayesian fit of (sigma, mu, delta): one independent density
// per parameter, each truncated to the search box of estimate.hpp (zero
// outside it), so that every prior is proper and every point it allows is one
// the filter can run at.

namespace structpf {

// The families, each with two numbers a and b:
// - uniform(a, b): flat in the parameter on [a, b];
// - loguniform(a, b): flat in its logarithm on [a, b], density 1 / (x ln(b / a));
// - normal(a, b): mean a, standard deviation b;
// - lognormal(a, b): median a, standard deviation b of the logarithm.
// The log families are for sigma and delta only; normal ones are truncated
// to the box, whose normalising constant changes nothing in a sampler.
enum class PriorFamily { kUniform, kLogUniform, kNormal, kLogNormal };

struct Prior {
  PriorFamily family;
  double a;
  double b;
};

// The priors of sigma, mu and delta, in that order.
using Priors = std::array<Prior, 3>;

// The defaults, flat over the whole search box in the sampler's coordinates
// (ln sigma, mu, ln delta): sigma loguniform(kSigmaMin, kSigmaMax), mu
// uniform(kMuMin, kMuMax), delta loguniform(kDeltaMin, kDeltaMax). They add
// nothing to the likelihood inside the box, so the posterior mode in those
// coordinates is the maximum-likelihood estimate.
Priors DefaultPriors();

// "uniform", "loguniform", "normal", "lognormal".
const char* PriorFamilyName(PriorFamily family);

// The text form every front end takes and the settings record: FAMILY:A,B,
// e.g. "lognormal:0.25,0.5", the numbers as the shortest text that reads back
// exactly.
std::string PriorText(const Prior& prior);

// A prior for parameter i (0 sigma, 1 mu, 2 delta) from its text form.
// Throws std::invalid_argument saying what was wrong and what was expected:
// an unknown family, numbers that are not two finite ones, a scale not
// positive, bounds not increasing or outside the search box, or a log family
// for mu.
Prior ParsePrior(std::string_view text, int i);

// The log density of the point u = (ln sigma, mu, ln delta) under the
// priors, with the Jacobian of the log coordinates (ln sigma + ln delta), up
// to a constant; minus infinity outside the box or a uniform prior's bounds.
double LogPriorU(const Priors& priors, const std::array<double, 3>& u);

}  // namespace structpf
