#include "resample_parts.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <thread>

#include "chunk_chain.hpp"
#include "resample.hpp"
#include "smooth_placement.hpp"
#include "worker_pool.hpp"

namespace structpf {
namespace {

// How far ahead a running sum asks for the values it adds, which other
// threads wrote: their cache lines come from other processors' caches.
constexpr int kAhead = 64;

// Spins between yields of a part of draws that waits for the running sum.
constexpr int kSpinsPerYield = 256;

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
      const double u = stratified[k];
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
  auto prepare = [&](int part) {
    const Share intervals(last, part, parts);
    for (int m = intervals.first + 1; m <= intervals.end; ++m) {
      s.lambda[m] = place.Lambda(m);
    }
    s.chain.Done(part, accumulate);
  };

  // A part's draws are placed as soon as the running sum reaches the
  // greatest of their uniforms: the intervals they take lie before that
  // point, every sum before it is a number, and the first interval whose
  // greatest sum so far reaches the first uniform is found among them. A
  // part whose uniforms the sums do not reach yet, or reach only past a sum
  // that is not a number, waits for the whole running sum.
  auto placeDraws = [&](int part) {
    const Share draws(n, part, parts);
    if (draws.first == draws.end) {
      return;
    }
    double most = stratified[draws.first];
    for (int k = draws.first + 1; k < draws.end; ++k) {
      most = stratified[k] > most ? stratified[k] : most;
    }
    int searched = 0;  // highest[1 .. searched] to search, or 0: all of them
    for (int spins = 1, linked = s.chain.Linked(); linked < parts; ++spins, linked = s.chain.Linked()) {
      const int reached = linked > 0 ? Share(last, linked - 1, parts).end : 0;
      if (reached > 0 && s.sums[reached] >= most) {
        searched = reached;
        break;
      }
      if (spins % kSpinsPerYield == 0) {
        std::this_thread::yield();
      } else {
        Relax();
      }
    }
    const int numbers = searched > 0 ? searched + 1 : s.numbers;
    // The first interval whose running sum reaches the first uniform: the
    // first whose greatest sum so far does, and no sum that is not a number
    // reaches any.
    const double* const begin = s.highest.get() + 1;
    const double* const end = s.highest.get() + numbers;
    const int m = static_cast<int>(std::lower_bound(begin, end, stratified[draws.first]) - s.highest.get());
    const int start = m < numbers ? m : nx;
    s.startInterval[part] = start;
    s.endInterval[part] = s.Place(out, place, draws.first, draws.end, start);
    s.Exponentials(out, draws.first, draws.end);
  };
  // The probabilities' parts first, then the draws': a part of draws waits
  // only for the running sum, which the parts before it carry.
  auto both = [&](int chunk) noexcept {
    if (chunk < parts) {
      prepare(chunk);
    } else {
      placeDraws(chunk - parts);
    }
  };
  pool.Run(s.threads, 2 * parts, both);

  // Each part's start against the interval where the draws before it ended.
  int previous = 1;
  for (int part = 0; part < parts; ++part) {
    const Share draws(n, part, parts);
    if (draws.first == draws.end) {
      continue;
    }
    if (previous > s.startInterval[part]) {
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
