#pragma once

namespace structpf {

// The five parameters of the structural model, in the order callers pass them.
// Log asset value: ln V(t + dt) = ln V(t) + (mu - sigma^2 / 2) dt + sigma sqrt(dt) Z.
// Observed equity: E = CallValue(ln V, K, T, r, sigma) * exp(eta), eta ~ N(0, delta^2).
struct ModelParams {
  double sigma;  // asset volatility, per unit of time
  double r;      // riskless rate, continuously compounded
  double mu;     // asset drift
  double dt;     // time between two observations
  double delta;  // standard deviation of the log equity noise
};

}  // namespace structpf
