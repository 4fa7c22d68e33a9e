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

// The parameters by name, in the order above, as every front end reads them.
// sigma, dt and delta are a volatility, a time step and a standard deviation:
// zero is the model's own limit, a negative value none of its.
struct ModelParamField {
  const char* name;
  double ModelParams::*member;
  bool notNegative;
};
inline constexpr ModelParamField kModelParamFields[] = {{"sigma", &ModelParams::sigma, true},
                                                        {"r", &ModelParams::r, false},
                                                        {"mu", &ModelParams::mu, false},
                                                        {"dt", &ModelParams::dt, true},
                                                        {"delta", &ModelParams::delta, true}};

}  // namespace structpf
