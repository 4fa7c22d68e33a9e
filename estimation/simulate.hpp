#pragma once

#include <cstdint>
#include <vector>

#include "model/params.hpp"

namespace structpf {

// One firm drawn from the model itself, observation by observation.
struct SimulatedFirm {
  std::vector<double> equity;      // observed equity values
  std::vector<double> debt;        // debt value (strike) at each observation
  std::vector<double> maturity;    // maturity at each observation
  std::vector<double> assetValue;  // the true asset value V behind each observation
};

// Simulates nObs observations: ln V starts at ln V0 and moves by
// (mu - sigma^2 / 2) dt + sigma sqrt(dt) Z between observations; each
// observed equity value is CallValue(ln V, K, T, r, sigma) exp(delta Z').
// Debt and maturity stay at K and T. The draws come from this thread's
// generator, reseeded with `seed`: per observation first Z' of the
// observation, then Z of the step to the next one.
SimulatedFirm SimulateFirm(const ModelParams& p, double V0, double K, double T, int nObs, std::uint32_t seed);

}  // namespace structpf
