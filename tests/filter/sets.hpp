#pragma once

#include <cmath>
#include <cstring>
#include <vector>

#include "filter/internal/particle_set.hpp"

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

// Equal bit for bit, so that not-a-number entries and signed zeros compare
// as what they are.
inline bool SameBits(const std::vector<double>& a, const std::vector<double>& b) {
  return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0);
}

}  // namespace structpf_test
