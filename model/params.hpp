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

// The step length and the riskless rate of each observation, where they
// vary along the series: each member null (every observation takes the
// parameters' own dt or r) or an array of one value per observation, entry
// k for observation k. dt[k] is the time from observation k - 1 to
// observation k (for k = 0, from the initial cloud): the transition into k
// has drift (mu - sigma^2 / 2) dt[k] and variance sigma^2 dt[k]. r[k] is
// the rate at observation k: it prices that observation's equity (the call
// value it is inverted at and the weights' d1) and its risk-neutral credit
// measures.
struct ObservationTerms {
  const double* dt = nullptr;
  const double* r = nullptr;
};

// The parameters of observation k: p, with dt[k] and r[k] where given.
inline ModelParams ParamsAt(const ModelParams& p, const ObservationTerms& terms, int k) {
  ModelParams at = p;
  if (terms.dt != nullptr) {
    at.dt = terms.dt[k];
  }
  if (terms.r != nullptr) {
    at.r = terms.r[k];
  }
  return at;
}

// The parameters by name, in the order above, as every front end reads them.
// sigma, dt and delta are a volatility, a time step and a standard deviation:
// zero is the model's own limit, a negative value none of its. dt and r may
// also come one value per observation (ObservationTerms).
struct ModelParamField {
  const char* name;
  double ModelParams::*member;
  bool notNegative;
  const double* ObservationTerms::*perObservation;  // null: one value for the whole series
};
inline constexpr ModelParamField kModelParamFields[] = {{"sigma", &ModelParams::sigma, true, nullptr},
                                                        {"r", &ModelParams::r, false, &ObservationTerms::r},
                                                        {"mu", &ModelParams::mu, false, nullptr},
                                                        {"dt", &ModelParams::dt, true, &ObservationTerms::dt},
                                                        {"delta", &ModelParams::delta, true, nullptr}};

}  // namespace structpf
