#pragma once

#include <array>
#include <cmath>
#include <vector>

#include "estimate_types.hpp"
#include "likelihood.hpp"

// The coordinates the searches work in, u = (ln sigma, mu, ln delta):
// positive parameters by construction, and steps that are relative changes
// of sigma and delta. Shared by the estimate's optimiser, its standard
// errors and the profile intervals; the parameters' order and names, by
// whatever lists them one by one.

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
inline double& Coordinate(FreeParams& theta, int i) {
  return i == kSigma ? theta.sigma : i == kMu ? theta.mu : theta.delta;
}
inline double FromUCoordinate(double u, int i) { return i == kMu ? u : std::exp(u); }

// The standard error of parameter i at theta carried into u by the delta
// method, se(ln sigma) = se(sigma) / sigma, and one in u carried back.
inline double StdErrorInU(const FreeParams& se, const FreeParams& theta, int i) {
  return i == kMu ? se.mu : Coordinate(se, i) / Coordinate(theta, i);
}
inline double StdErrorFromU(double seU, const FreeParams& theta, int i) {
  return i == kMu ? seU : Coordinate(theta, i) * seU;
}

// The search box: its corners, in u, and its edges in the parameter itself
// (exactly the constants, not exp of their logs).
inline FreeParams BoxCorner(bool upper) {
  return upper ? FreeParams{kSigmaMax, kMuMax, kDeltaMax} : FreeParams{kSigmaMin, kMuMin, kDeltaMin};
}

inline const std::vector<double>& LowerU() {
  static const std::vector<double> lower = ToU(BoxCorner(false));
  return lower;
}

inline const std::vector<double>& UpperU() {
  static const std::vector<double> upper = ToU(BoxCorner(true));
  return upper;
}

inline double BoxEdge(int i, bool upper) { return Coordinate(BoxCorner(upper), i); }

// The name of parameter i, as messages and columns write it.
inline const char* Name(int i) { return i == kSigma ? "sigma" : i == kMu ? "mu" : "delta"; }

// The standard errors of u an exactly observed firm of n observations with
// volatility sigma would have: 1/sqrt(2 n) in ln sigma and (for want of
// better) in ln delta, sigma/sqrt(n dt) in mu. The scale of first steps.
inline std::array<double, kFree> ExactObservationScale(int nObs, double dt, double sigma) {
  const double n = nObs;
  return {1.0 / std::sqrt(2.0 * n), sigma / std::sqrt(n * dt), 1.0 / std::sqrt(2.0 * n)};
}

}  // namespace structpf
