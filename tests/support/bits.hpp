#pragma once

// The IEEE 754 bits of doubles, for results that must be equal bit for bit:
// not-a-number payloads and signed zeros compare as what they are, and a
// failed comparison shows the words.

#include <cstdint>
#include <cstring>
#include <vector>

namespace structpf_test {

inline std::uint64_t Bits(double x) {
  std::uint64_t bits;
  std::memcpy(&bits, &x, sizeof bits);
  return bits;
}

inline std::vector<std::uint64_t> Bits(const std::vector<double>& values) {
  std::vector<std::uint64_t> bits(values.size());
  if (!values.empty()) {
    std::memcpy(bits.data(), values.data(), values.size() * sizeof(double));
  }
  return bits;
}

// The same without allocating, for comparisons inside a test of allocations.
inline bool SameBits(const std::vector<double>& a, const std::vector<double>& b) {
  return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0);
}

}  // namespace structpf_test
