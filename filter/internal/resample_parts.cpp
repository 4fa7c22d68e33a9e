#include "resample_parts.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "chunk_chain.hpp"
#include "resample.hpp"
#include "smooth_placement.hpp"
#include "worker_pool.hpp"

namespace structpf {
namespace {

// How far ahead a running sum asks for the values it adds, which other
// threads wrote: their cache lines come from other processors' caches.
constexpr int kAhead = 64;

}  // namespace

struct ResampleInParts::Storage {
  Storage(int n, int nx, int threads, int parts)
      : n(n),
        nx(nx),
        threads(threads),
        parts(parts),
        lambda(std::make_unique<double[]>(static_cast<std::size_t>(nx))),
        sums(std::make_unique<double[]>(static_cast<std::size_t>(nx))),
        highest(std::make_unique<double[]>(static_cast<std::size_t>(nx))),
        exponentials(std::make_unique<double[]>(static_cast<std::size_t>(n))),
        startInterval(std::make_unique<int[]>(static_cast<std::size_t>(parts))),
        endInterval(std::make_unique<int[]>(static_cast<std::size_t>(parts))),
        chain(parts) {}

  // The running sum over the intervals of part `part`, in index order, with
  // the greatest sum so far and the first interval whose sum is not a
  // number.
  // Locals in the loop: the stores to the arrays could otherwise be taken
  // for stores to the members, which would then go through memory.
  void Accumulate(int part) {
    const Share intervals(nx - 1, part, parts);
    double sum = S;
    double most = greatest;
    int first = numbers;
    for (int m = intervals.first + 1; m <= intervals.end; ++m) {
      // Other threads wrote the probabilities: ask for them well ahead.
      __builtin_prefetch(&lambda[m + kAhead < nx ? m + kAhead : m]);
      sum = sum + lambda[m];
      sums[m] = sum;
      if (sum != sum) {
        first = first < m ? first : m;
      } else {
        most = sum > most ? sum : most;
      }
      highest[m] = most;
    }
    S = sum;
    greatest = most;
    numbers = first;
  }

  // out[k] for draws first .. end - 1: the stratified uniform of draw k.
  void Stratify(ParticleSet& out, int first, int end) const {
    for (int k = first; k < end; ++k) {
      out[k] = stratified[k];
    }
  }

  // The merge for draws first .. end - 1 (first < end), from interval m on:
  // each draw goes to the first interval from the current one on whose
  // running sum reaches its uniform, or beyond the last one. Returns the
  // interval of draw end - 1, nx for one beyond the last.
  int Place(ParticleSet& out, const SmoothPlacement& place, int first, int end, int m) const {
    const int last = nx - 1;
    for (int k = first; k < end;) {
      if (m > last) {
        out[k] = place.Last(1.0);
        ++k;
        continue;
      }
      const double u = out[k];
      const double S = sums[m];
      if (u <= S) {
        out[k] = place.Place(m, u, S, lambda[m]);
        ++k;
      } else {
        ++m;
      }
    }
    return m;
  }

  void Exponentials(const ParticleSet& out, int first, int end) const {
    for (int k = first; k < end; ++k) {
      exponentials[k] = std::exp(out[k]);
    }
  }

  const int n;
  const int nx;
  const int threads;
  const int parts;
  const double* stratified = nullptr;  // the draws of the present Resample
  // Indexed by interval, 1 .. nx - 1: its probability, the running sum up
  // to it, and the greatest running sum up to it among those before the
  // first that is not a number.
  const std::unique_ptr<double[]> lambda;
  const std::unique_ptr<double[]> sums;
  const std::unique_ptr<double[]> highest;
  const std::unique_ptr<double[]> exponentials;
  // Per part: the interval found for its first draw, and that of its last.
  const std::unique_ptr<int[]> startInterval;
  const std::unique_ptr<int[]> endInterval;
  // The running sum, carried over the parts as their probabilities are
  // ready.
  ChunkChain chain;
  double S = 0.0;
  double greatest = 0.0;
  int numbers = 0;  // intervals 1 .. numbers - 1 have sums that are numbers
};

ResampleInParts::ResampleInParts(int n, int nx, int threads, int parts)
    : storage_(std::make_unique<Storage>(n, nx, threads, parts)) {}

ResampleInParts::~ResampleInParts() = default;

void ResampleInParts::Resample(ParticleSet& out, const ParticleSet& x, const ParticleSet& w, double B,
                               const double* stratified, WorkerPool& pool) {
  Storage& s = *storage_;
  s.stratified = stratified;
  const int n = s.n;
  const int nx = s.nx;
  const int parts = s.parts;
  const int last = nx - 1;
  const SmoothPlacement place(x, w, B);

  // The probabilities, and the running sum in index order behind them.
  s.S = 0.0;
  s.greatest = -std::numeric_limits<double>::infinity();
  s.numbers = nx;
  s.chain.Start(parts);
  auto accumulate = [&](int part) { s.Accumulate(part); };
  auto prepare = [&](int part) noexcept {
    const Share draws(n, part, parts);
    s.Stratify(out, draws.first, draws.end);
    const Share intervals(last, part, parts);
    for (int m = intervals.first + 1; m <= intervals.end; ++m) {
      s.lambda[m] = place.Lambda(m);
    }
    s.chain.Done(part, accumulate);
  };
  pool.Run(s.threads, parts, prepare);
  s.chain.Finish(accumulate);
  const int numbers = s.numbers;

  auto placeDraws = [&](int part) noexcept {
    const Share draws(n, part, parts);
    if (draws.first == draws.end) {
      return;
    }
    // The first interval whose running sum reaches the first uniform: the
    // first whose greatest sum so far does, and no sum that is not a number
    // reaches any.
    const double* const begin = s.highest.get() + 1;
    const double* const end = s.highest.get() + numbers;
    const int m = static_cast<int>(std::lower_bound(begin, end, out[draws.first]) - s.highest.get());
    const int start = m < numbers ? m : nx;
    s.startInterval[part] = start;
    s.endInterval[part] = s.Place(out, place, draws.first, draws.end, start);
    s.Exponentials(out, draws.first, draws.end);
  };
  pool.Run(s.threads, parts, placeDraws);

  // Each part's start against the interval where the draws before it ended.
  int previous = 1;
  for (int part = 0; part < parts; ++part) {
    const Share draws(n, part, parts);
    if (draws.first == draws.end) {
      continue;
    }
    if (previous > s.startInterval[part]) {
      s.Stratify(out, draws.first, draws.end);
      s.endInterval[part] = s.Place(out, place, draws.first, draws.end, previous);
      s.Exponentials(out, draws.first, draws.end);
    }
    previous = s.endInterval[part];
  }
}

double ResampleInParts::SumOfExponentials() const {
  const Storage& s = *storage_;
  double sum = 0.0;
  for (int i = 0; i < s.n; ++i) {
    sum += s.exponentials[i];
  }
  return sum;
}

}  // namespace structpf
