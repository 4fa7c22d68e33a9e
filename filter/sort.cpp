#include "sort.hpp"

#include <algorithm>
#include <cmath>

namespace structpf {
namespace {

// A strict total order that agrees with CompareByValue wherever both values
// are numbers. Ties, which CompareByValue leaves open, go by index; values
// that are not a number, which it cannot place, go last. std::sort needs a
// strict weak ordering to stay inside the array, and CompareByValue itself is
// none when a value is not a number.
bool SortsBefore(const Particle& a, const Particle& b) {
  const bool aNumber = !std::isnan(a.value);
  const bool bNumber = !std::isnan(b.value);
  if (aNumber && bNumber) {
    if (a.value != b.value) {
      return a.value < b.value;
    }
  } else if (aNumber != bNumber) {
    return aNumber;
  }
  return a.index < b.index;
}

}  // namespace

int CompareByValue(const Particle& a, const Particle& b) {
  if (a.value > b.value) {
    return 1;
  }
  if (a.value == b.value) {
    return 0;
  }
  return -1;
}

void SortByValue(ParticleSet& set) { std::sort(set.items.get(), set.items.get() + set.count, SortsBefore); }

void SortWithPermutation(ParticleSet& set, int* perm) {
  for (int i = 0; i < set.count; ++i) {
    set.items[i].index = i + 1;
  }
  SortByValue(set);
  for (int i = 0; i < set.count; ++i) {
    perm[i] = set.items[i].index;
  }
}

}  // namespace structpf
