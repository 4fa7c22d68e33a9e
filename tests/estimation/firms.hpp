#pragma once

#include <cmath>
#include <cstdint>

#include "data/firm.hpp"
#include "estimation/simulate.hpp"
#include "model/call_value.hpp"

namespace structpf_test {

// A firm of moderate leverage (assets 100 against debt 60 due in a year) with
// daily observations, 25 % volatility, 8 % drift and `delta` pricing noise.
inline constexpr structpf::ModelParams kFirmTruth{0.25, 0.03, 0.08, 1.0 / 250.0, 0.03};

inline structpf::FirmSeries SimulatedSeries(int nObs, std::uint32_t seed, double delta = kFirmTruth.delta) {
  structpf::ModelParams p = kFirmTruth;
  p.delta = delta;
  const structpf::SimulatedFirm firm = structpf::SimulateFirm(p, 100.0, 60.0, 1.0, nObs, seed);
  structpf::FirmSeries series;
  series.equity = firm.equity;
  series.debt = firm.debt;
  series.maturity = firm.maturity;
  return series;
}

// A firm like SimulatedSeries's with a step and a rate per observation: of
// nDays daily steps of the model, days 20 to 28 of every 29 pass without an
// observation (a halt), so that one return in 20 spans 10 steps; the rate
// moves every 21 observations through 0.5 %, 1.6 %, 2.8 %, 3.9 % and 5 %,
// and each equity value is priced at its observation's rate (with the
// same noise draw as the simulated firm's).
inline structpf::FirmSeries HaltedSeries(int nDays, std::uint32_t seed, double delta) {
  structpf::ModelParams p = kFirmTruth;
  p.delta = delta;
  const double K = 60.0, T = 1.0;
  const structpf::SimulatedFirm firm = structpf::SimulateFirm(p, 100.0, K, T, nDays, seed);
  structpf::FirmSeries series;
  int last = -1;
  for (int d = 0; d < nDays; ++d) {
    if (d % 29 >= 20) {
      continue;
    }
    const auto day = static_cast<std::size_t>(d);
    const double lnV = std::log(firm.assetValue[day]);
    const double noise = firm.equity[day] / structpf::CallValue(lnV, K, T, p.r, p.sigma);
    const double r = 0.005 + 0.045 * static_cast<double>((series.equity.size() / 21) % 5) / 4.0;
    series.equity.push_back(structpf::CallValue(lnV, K, T, r, p.sigma) * noise);
    series.debt.push_back(K);
    series.maturity.push_back(T);
    series.dt.push_back((last < 0 ? 1 : d - last) * p.dt);
    series.r.push_back(r);
    last = d;
  }
  return series;
}

}  // namespace structpf_test
