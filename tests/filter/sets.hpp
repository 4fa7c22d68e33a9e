#pragma once

#include <cstring>
#include <vector>

#include "filter/particle_set.hpp"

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

// Equal bit for bit, so that not-a-number entries and signed zeros compare
// as what they are.
inline bool SameBits(const std::vector<double>& a, const std::vector<double>& b) {
  return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0);
}

}  // namespace structpf_test
