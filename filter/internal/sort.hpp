#pragma once

#include "particle_set.hpp"

namespace structpf {

// 1 when a.value > b.value, 0 when they are equal (+0 and -0 included), -1
// otherwise: when a.value < b.value or when either is not a number.
int CompareByValue(const Particle& a, const Particle& b);

// Sorts the elements in place, ascending by value; each element moves with its
// index, and indices are not renumbered. The order is total and fixed, so any
// correct sort gives the same result: equal values (+0 and -0 among them) in
// ascending order of their indices, and values that are not a number after
// all numbers, also by index. Uses no storage beyond the set.
void SortByValue(ParticleSet& set);

// Copies values[0 .. count - 1] into the set and sorts it as SortByValue
// does: a run's first cloud, from its initial values in any order.
void SortedCopy(const double* values, ParticleSet& set);

// Numbers the elements 1 to count by their present position, sorts them as
// SortByValue does, and writes perm[i] = the 1-based position that the value
// now at position i held before the call. perm holds at least count ints.
// Equal values keep their relative order, so perm is unique.
void SortWithPermutation(ParticleSet& set, int* perm);

}  // namespace structpf
