#pragma once

#include <cmath>
#include <vector>

#include "filter/internal/particle_set.hpp"
#include "model/call_value.hpp"
#include "model/params.hpp"
#include "support/bits.hpp"

namespace structpf_test {

inline void Assign(structpf::ParticleSet& set, const std::vector<double>& values) {
  for (int i = 0; i < static_cast<int>(values.size()); ++i) set[i] = values[static_cast<std::size_t>(i)];
}

inline std::vector<double> Values(const structpf::ParticleSet& set) {
  std::vector<double> out;
  for (int i = 0; i < set.count; ++i) out.push_back(set[i]);
  return out;
}

inline std::vector<int> Indices(const structpf::ParticleSet& set) {
  std::vector<int> out;
  for (int i = 0; i < set.count; ++i) out.push_back(set.items[i].index);
  return out;
}

// An initial cloud of M log asset values spread evenly over centre +- 0.01,
// not in order.
inline std::vector<double> Cloud(int M, double centre = std::log(100.0)) {
  std::vector<double> x0;
  for (int i = 0; i < M; ++i) x0.push_back(centre + 0.02 * (((i * 37) % M) / static_cast<double>(M) - 0.5));
  return x0;
}

// A firm whose asset value wanders a little around 100, ln V_k = ln 100 +
// 0.02 sin(0.3 k), with debt 70 and its equity values the model's call value
// at maturity 1 under p. Its maturity column is 1 - k / perUnit when perUnit
// (observations per unit of time) is given, else 1 throughout.
struct WanderingFirm {
  WanderingFirm(int nObs, const structpf::ModelParams& p, double perUnit = 0.0) {
    for (int k = 0; k < nObs; ++k) {
      const double lnV = std::log(100.0) + 0.02 * std::sin(0.3 * k);
      equity.push_back(structpf::CallValue(lnV, 70.0, 1.0, p.r, p.sigma));
      debt.push_back(70.0);
      maturity.push_back(perUnit > 0.0 ? 1.0 - k / perUnit : 1.0);
    }
  }
  int size() const { return static_cast<int>(equity.size()); }
  std::vector<double> equity, debt, maturity;
};

}  // namespace structpf_test
