#pragma once

#include <array>
#include <cmath>
#include <vector>

#include "estimate_types.hpp"
#include "likelihood.hpp"

// The coordinates the searches work in, u = (ln sigma, mu, ln delta):
// positive parameters by construction, and steps that are relative changes
// of sigma and delta. Shared by the estimate's optimiser, its standard
// errors and the profile intervals.

namespace structpf {

constexpr int kFree = 3;
constexpr int kSigma = 0, kMu = 1, kDelta = 2;

inline std::vector<double> ToU(const FreeParams& theta) {
  return {std::log(theta.sigma), theta.mu, std::log(theta.delta)};
}

inline FreeParams FromU(const std::vector<double>& u) {
  return FreeParams{std::exp(u[kSigma]), u[kMu], std::exp(u[kDelta])};
}

// Coordinate i of a parameter vector, and of u carried back.
inline double Coordinate(const FreeParams& theta, int i) {
  return i == kSigma ? theta.sigma : i == kMu ? theta.mu : theta.delta;
}
inline double FromUCoordinate(double u, int i) { return i == kMu ? u : std::exp(u); }

// The search box in u.
inline const std::vector<double>& LowerU() {
  static const std::vector<double> lower{std::log(kSigmaMin), kMuMin, std::log(kDeltaMin)};
  return lower;
}

inline const std::vector<double>& UpperU() {
  static const std::vector<double> upper{std::log(kSigmaMax), kMuMax, std::log(kDeltaMax)};
  return upper;
}

// The box's edge in the parameter itself (exactly the constant, not exp of its log).
inline double BoxEdge(int i, bool upper) {
  const double lower[kFree] = {kSigmaMin, kMuMin, kDeltaMin};
  const double higher[kFree] = {kSigmaMax, kMuMax, kDeltaMax};
  return upper ? higher[i] : lower[i];
}

inline const char* Name(int i) { return i == kSigma ? "sigma" : i == kMu ? "mu" : "delta"; }

// The standard errors of u an exactly observed firm of n observations with
// volatility sigma would have: 1/sqrt(2 n) in ln sigma and (for want of
// better) in ln delta, sigma/sqrt(n dt) in mu. The scale of first steps.
inline std::array<double, kFree> ExactObservationScale(int nObs, double dt, double sigma) {
  const double n = nObs;
  return {1.0 / std::sqrt(2.0 * n), sigma / std::sqrt(n * dt), 1.0 / std::sqrt(2.0 * n)};
}

}  // namespace structpf
