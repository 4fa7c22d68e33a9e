#pragma once

#include <memory>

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

// Numbers the elements 1 to count by their present position, sorts them as
// SortByValue does, and writes perm[i] = the 1-based position that the value
// now at position i held before the call. perm holds at least count ints.
// Equal values keep their relative order, so perm is unique.
void SortWithPermutation(ParticleSet& set, int* perm);

class WorkerPool;

// SortWithPermutation shared out among threads of a pool, the set cut into
// parts, with the same result for any number of either. Its storage, a
// scratch copy of the set among it, is obtained once for sets of up to n
// elements.
class SortInParts {
 public:
  // `threads` threads of a pool, parts >= threads parts. Throws
  // std::bad_alloc when the storage cannot be obtained.
  SortInParts(int n, int threads, int parts);
  ~SortInParts();
  SortInParts(const SortInParts&) = delete;
  SortInParts& operator=(const SortInParts&) = delete;

  // SortWithPermutation(set, perm) on the threads of pool, which has room
  // for them; set.count <= n.
  void SortWithPermutation(ParticleSet& set, int* perm, WorkerPool& pool);

  // The same in two steps, so that the pass that writes the values can also
  // survey them: Survey for every part (from any thread, each part once),
  // then SortSurveyed on the calling thread.
  void Survey(ParticleSet& set, int part);
  void SortSurveyed(ParticleSet& set, int* perm, WorkerPool& pool);

 private:
  struct Storage;
  int threads_;
  int parts_;
  std::unique_ptr<Storage> storage_;
};

}  // namespace structpf
