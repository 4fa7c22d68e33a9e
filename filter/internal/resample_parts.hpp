#pragma once

#include <memory>

#include "particle_set.hpp"

namespace structpf {

class WorkerPool;

// ResampleInOnePass shared out among the threads of a pool, bit for bit,
// the draws and the intervals cut into parts. The running sum of the
// interval probabilities, in index order, is an ExactFold over parts of the
// intervals: each part's probabilities, their count at the binade where the
// running sum is guessed to start the part, and for a part the fold takes in
// one step its running sums relative to its start, in one pass on the thread
// that takes the part; behind them, in part order, each part's exact start,
// a part that the fold cannot take in one step added one interval after
// another. Each part of draws is placed as soon as the exact running sum
// reaches its uniforms, reading each sum as its part's start and its
// relative sum. The draws are the caller's, in draw order.
//
// The guesses: the weights before the first position of each of the parts
// of Chunks(nx, threads), added in any order (the weight sum's own parts
// give them); without them every part is added one interval after another.
// Weights that are not all finite numbers >= 0 make the running sum fall or
// stop being a number: those are placed on the calling thread as
// PlaceStratified places them.
//
// The merge of the uniforms with the intervals is shared out by the draws:
// each part starts its draws at the first interval whose running sum reaches
// its first uniform, found by bisection over the ascending sums. That is the
// merge's own interval for that draw unless a draw before it went past that
// interval, which ascending uniforms rule out; rounding can break their
// order by an ulp in clouds of millions, and a part whose start is found
// that way is placed again from the true interval on the calling thread.
class ResampleInParts {
 public:
  // For n draws from nx >= 3 support points on `threads` threads of a pool,
  // in `parts` parts. Throws std::bad_alloc when the storage cannot be
  // obtained.
  ResampleInParts(int n, int nx, int threads, int parts);
  ~ResampleInParts();
  ResampleInParts(const ResampleInParts&) = delete;
  ResampleInParts& operator=(const ResampleInParts&) = delete;

  // out[0 .. n-1] = PlaceStratified(out, x, w, B, stratified)'s values;
  // w holds the unnormalised weights and B their sum, and weightsBefore, when
  // not null, the guesses (one per part of Chunks(nx, threads)). Keeps
  // exp(out[i]) for SumOfExponentials.
  void Resample(ParticleSet& out, const ParticleSet& x, const ParticleSet& w, double B, const double* stratified,
                WorkerPool& pool, const double* weightsBefore = nullptr);

  // exp(out[0]) + ... + exp(out[n-1]) of the last Resample, added in index
  // order from 0.0, as ResampleInOnePass returns it; on the calling thread,
  // which may do this while the pool works on something else.
  double SumOfExponentials() const;

 private:
  struct Storage;
  std::unique_ptr<Storage> storage_;
};

}  // namespace structpf
