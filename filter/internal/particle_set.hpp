#pragma once

#include <memory>

namespace structpf {

// One element of a set: a value tagged with the 1-based position it came from.
struct Particle {
  double value;
  int index;
};

// A counted array of particles, owned by the set and fixed in size at
// construction. Sets are passed by reference and written in place; they are
// never copied or moved.
class ParticleSet {
 public:
  // n elements with indices 1 to n; the values are left for the owner to
  // write. Throws std::invalid_argument for a negative n and std::bad_alloc
  // when the storage cannot be obtained.
  explicit ParticleSet(int n);
  ParticleSet(const ParticleSet&) = delete;
  ParticleSet& operator=(const ParticleSet&) = delete;

  // X[i]: the value at 0-based position i.
  double& operator[](int i) { return items[i].value; }
  const double& operator[](int i) const { return items[i].value; }

  const int count;
  const std::unique_ptr<Particle[]> items;
};

}  // namespace structpf
