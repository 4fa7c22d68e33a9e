#pragma once

#include <cstdint>

#include "data/firm.hpp"
#include "estimation/simulate.hpp"

namespace structpf_test {

// A firm of moderate leverage (assets 100 against debt 60 due in a year) with
// daily observations, 25 % volatility, 8 % drift and `delta` pricing noise.
inline constexpr structpf::ModelParams kFirmTruth{0.25, 0.03, 0.08, 1.0 / 250.0, 0.03};

inline structpf::FirmSeries SimulatedSeries(int nObs, std::uint32_t seed, double delta = kFirmTruth.delta) {
  structpf::ModelParams p = kFirmTruth;
  p.delta = delta;
  const structpf::SimulatedFirm firm = structpf::SimulateFirm(p, 100.0, 60.0, 1.0, nObs, seed);
  return structpf::FirmSeries{"", firm.equity, firm.debt, firm.maturity, {}, {}};
}

}  // namespace structpf_test
