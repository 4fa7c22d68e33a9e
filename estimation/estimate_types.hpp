#pragma once

#include "data/run_settings.hpp"

// What the estimate, its profile intervals and the coordinates of its
// searches share: the box the searches keep to and the intervals an estimate
// comes with.

namespace structpf {

// The box the optimiser searches, per unit of time of dt. It only keeps the
// search among numbers the model can use: sigma and delta stay positive, and
// no firm's estimate comes near these ends.
constexpr double kSigmaMin = 1e-4, kSigmaMax = 10.0;
constexpr double kMuMin = -10.0, kMuMax = 10.0;
constexpr double kDeltaMin = 1e-6, kDeltaMax = 1.0;

// A 95 % confidence interval of one parameter. Wald: the estimate plus or
// minus 1.96 standard errors in the optimiser's coordinate (ln sigma, mu,
// ln delta), carried back, so that sigma's and delta's stay positive.
// Profile: the set where the profile log-likelihood (the other two
// re-maximised) lies within 1.92 of its maximum, for a parameter whose
// curvature says nothing (see EstimateFirm). None: neither could be had.
enum class IntervalKind { kNone, kWald, kProfile };

struct Interval {
  double lower;
  double upper;
  IntervalKind kind = IntervalKind::kNone;
  // A profile interval that runs into the box: the end at the box's edge is
  // only the edge, the log-likelihood was still within 1.92 there.
  bool lowerAtEdge = false;
  bool upperAtEdge = false;
};

// "wald", "profile" or "none", as the outputs name the kinds.
inline const char* IntervalKindName(IntervalKind kind) {
  switch (kind) {
    case IntervalKind::kWald: return kIntervalWald;
    case IntervalKind::kProfile: return kIntervalProfile;
    case IntervalKind::kNone: break;
  }
  return kIntervalNone;
}

// The 97.5 % quantile of the standard normal distribution, and half the 95 %
// quantile of the chi-square distribution with one degree of freedom
// (z^2 / 2): the drop of a log-likelihood that ends a 95 % profile interval.
constexpr double kNormal975 = 1.959963984540054;
constexpr double kProfileDrop = 0.5 * kNormal975 * kNormal975;

}  // namespace structpf
