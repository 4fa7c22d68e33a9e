#pragma once

#include <array>
#include <functional>
#include <vector>

#include "estimate_types.hpp"
#include "likelihood.hpp"

// Profile-likelihood intervals, for a parameter whose curvature at the
// estimate says nothing about its uncertainty: an estimate on or near the
// edge of the search box, or a log-likelihood that is not concave there.

namespace structpf {

// A log-likelihood of (sigma, mu, delta): minus infinity or not a number
// where there is none.
using LogLikelihood = std::function<double(const FreeParams& theta)>;
// The same log-likelihood at several points, made ahead of their turn as
// FirmLikelihood::Ahead makes them: entry p, called, gives what
// LogLikelihood gives at point p.
using LogLikelihoodsAhead = std::function<std::vector<std::function<double()>>(const std::vector<FreeParams>& thetas)>;

struct ProfileResult {
  Interval interval;  // kind kProfile
  // The highest log-likelihood the profile met: above the estimate's when
  // the estimate is not the maximum.
  double highest;
};

// The 95 % profile interval of coordinate i (0 sigma, 1 mu, 2 delta) of the
// estimate, which maximises `logLikelihood` at logLik: the set of values where
// the profile log-likelihood, the other two coordinates re-maximised by
// BOBYQA, is at least logLik - kProfileDrop. Each end is found in the
// optimiser's coordinates (ln sigma, mu, ln delta), stepping out from the
// estimate by `scale`, doubling, until the profile drops below the level or
// the box ends (then that end is the box's edge, flagged), and then by a
// safeguarded secant between the last point inside and the first outside.
// What logLikelihood throws passes through.
ProfileResult ProfileInterval(const LogLikelihood& logLikelihood, const FreeParams& estimate, double logLik, int i,
                              const std::array<double, 3>& scale);

// One end of ProfileInterval (the upper one when `upper`), the same steps:
// the two ends share nothing, so that they can be found side by side. With
// `ahead`, the points whose values are known to be wanted together (the
// two starts each inner maximisation chooses between, BOBYQA's first
// points) are asked of it in one list; the end is the same bits.
struct ProfileEnd {
  double value;   // the end, or the box's edge
  bool atEdge;    // the profile stayed within the level up to the box's edge
  double highest; // the highest log-likelihood met on the way
};
ProfileEnd ProfileIntervalEnd(const LogLikelihood& logLikelihood, const FreeParams& estimate, double logLik, int i,
                              const std::array<double, 3>& scale, bool upper,
                              const LogLikelihoodsAhead& ahead = {});

}  // namespace structpf
