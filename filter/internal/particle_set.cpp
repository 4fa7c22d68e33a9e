/*
 * Allocates a set's particles and numbers them by position.
 */
#include "particle_set.hpp"

#include <stdexcept>
#include <string>

namespace structpf {
namespace {

int CheckedCount(int n) {
  if (n < 0) {
    throw std::invalid_argument("a particle set needs a count of at least 0, got " + std::to_string(n));
  }
  return n;
}

}  // namespace

// count is declared before items, so a negative n throws before the cast could make it huge.
ParticleSet::ParticleSet(int n) : count(CheckedCount(n)), items(std::make_unique<Particle[]>(static_cast<std::size_t>(n))) {
  for (int i = 0; i < count; ++i) {
    items[i].index = i + 1;
  }
}

}  // namespace structpf
