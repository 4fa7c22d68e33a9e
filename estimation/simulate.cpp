/*
 * Simulates a firm whose asset value follows a geometric Brownian motion and whose equity is a
 * call on it seen through lognormal noise.
 */
#include "simulate.hpp"

#include <cmath>
#include <stdexcept>

#include "model/call_value.hpp"
#include "model/random.hpp"

namespace structpf {

SimulatedFirm SimulateFirm(const ModelParams& p, double V0, double K, double T, int nObs, std::uint32_t seed) {
  if (nObs < 0) {
    throw std::invalid_argument("the number of observations must be at least 0");
  }
  SimulatedFirm firm;
  const auto n = static_cast<std::size_t>(nObs);
  firm.equity.reserve(n);
  firm.debt.assign(n, K);
  firm.maturity.assign(n, T);
  firm.assetValue.reserve(n);
  RandSeed(seed);
  const double drift = (p.mu - p.sigma * p.sigma * 0.5) * p.dt;
  const double sd = p.sigma * std::sqrt(p.dt);
  double lnV = std::log(V0);
  for (int k = 0; k < nObs; ++k) {
    firm.assetValue.push_back(std::exp(lnV));
    firm.equity.push_back(CallValue(lnV, K, T, p.r, p.sigma) * std::exp(p.delta * RandNormal()));
    // Drawn after the last observation too, so each pass takes two normals and a shorter series is
    // the start of a longer one.
    lnV += drift + sd * RandNormal();
  }
  return firm;
}

}  // namespace structpf
