#include "resample_parts.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <thread>

#include "chunk_chain.hpp"
#include "exact_sum.hpp"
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

constexpr double kMost = 1.7976931348623157e308;

}  // namespace

struct ResampleInParts::Storage {
  Storage(int n, int nx, int threads, int parts)
      : n(n),
        nx(nx),
        threads(threads),
        parts(parts),
        sumParts(nx, threads),
        lambda(std::make_unique<double[]>(static_cast<std::size_t>(nx))),
        sums(std::make_unique<double[]>(static_cast<std::size_t>(nx))),
        exponentials(std::make_unique<double[]>(static_cast<std::size_t>(n))),
        startInterval(std::make_unique<int[]>(static_cast<std::size_t>(parts))),
        endInterval(std::make_unique<int[]>(static_cast<std::size_t>(parts))),
        offset(std::make_unique<double[]>(static_cast<std::size_t>(sumParts.count))),
        end(std::make_unique<double[]>(static_cast<std::size_t>(sumParts.count))),
        clean(std::make_unique<unsigned char[]>(static_cast<std::size_t>(sumParts.count))),
        fold(sumParts.count),
        chain(sumParts.count) {}

  // The intervals of part c of the sum: those that end at the positions of
  // chunk c of Chunks(nx, threads), m = Begin(c) + 1 .. Last(c).
  int First(int c) const { return sumParts.Begin(c) + 1; }
  int Last(int c) const { return sumParts.End(c) < nx ? sumParts.End(c) : nx - 1; }
  int PartOf(int m) const { return (m - 1) / sumParts.size; }

  // The running sum up to interval m, of part c: its part's start and its
  // sum relative to it, or (offset 0) the sum itself.
  double Sum(int c, int m) const { return offset[c] + sums[m]; }

  // The plain running sum over the intervals of part c from `start`, in
  // index order, into sums. Locals in the loop: the stores to the array
  // could otherwise be taken for stores to the members, which would then go
  // through memory.
  double Accumulate(int c, double start) const {
    double sum = start;
    const int last = Last(c);
    for (int m = First(c); m <= last; ++m) {
      // Other threads wrote the probabilities: ask for them well ahead.
      __builtin_prefetch(&lambda[m + kAhead < nx ? m + kAhead : m]);
      sum = sum + lambda[m];
      sums[m] = sum;
    }
    return sum;
  }

  // The merge for draws first .. last - 1 (first < last), from interval m
  // on: each draw goes to the first interval from the current one on whose
  // running sum reaches its uniform, or beyond the last one. Returns the
  // interval of draw last - 1, nx for one beyond the last.
  int Place(ParticleSet& out, const SmoothPlacement& place, int first, int last, int m) const {
    const int lastInterval = nx - 1;
    int c = m <= lastInterval ? PartOf(m) : 0;
    int partEnd = Last(c);
    for (int k = first; k < last;) {
      if (m > lastInterval) {
        out[k] = place.Last(1.0);
        ++k;
        continue;
      }
      while (m > partEnd) {
        ++c;
        partEnd = Last(c);
      }
      const double u = stratified[k];
      const double S = Sum(c, m);
      if (u <= S) {
        out[k] = place.Place(m, u, S, lambda[m]);
        ++k;
      } else {
        ++m;
      }
    }
    return m;
  }

  void Exponentials(const ParticleSet& out, int first, int last) const {
    for (int k = first; k < last; ++k) {
      exponentials[k] = std::exp(out[k]);
    }
  }

  const int n;
  const int nx;
  const int threads;
  const int parts;
  const Chunks sumParts;  // the intervals' parts for their probabilities and running sum
  const double* stratified = nullptr;  // the draws of the present Resample
  // Indexed by interval, 1 .. nx - 1: its probability, and its running sum,
  // relative to its part's start where the fold took the part in one step.
  const std::unique_ptr<double[]> lambda;
  const std::unique_ptr<double[]> sums;
  const std::unique_ptr<double[]> exponentials;
  // Per part of draws: the interval found for its first draw, and that of
  // its last.
  const std::unique_ptr<int[]> startInterval;
  const std::unique_ptr<int[]> endInterval;
  // Per part of the sum: its start where the fold took it in one step, else
  // 0; the running sum after it; whether its probabilities are all finite
  // numbers >= 0.
  const std::unique_ptr<double[]> offset;
  const std::unique_ptr<double[]> end;
  const std::unique_ptr<unsigned char[]> clean;
  // The running sum in index order, carried over the parts as they are
  // ready, and whether every part so far is clean.
  ExactFold fold;
  ChunkChain chain;
  bool allClean = true;
  std::atomic<bool> fellBack{false};
};

ResampleInParts::ResampleInParts(int n, int nx, int threads, int parts)
    : storage_(std::make_unique<Storage>(n, nx, threads, parts)) {}

ResampleInParts::~ResampleInParts() = default;

void ResampleInParts::Resample(ParticleSet& out, const ParticleSet& x, const ParticleSet& w, double B,
                               const double* stratified, WorkerPool& pool, const double* weightsBefore) {
  Storage& s = *storage_;
  s.stratified = stratified;
  const int n = s.n;
  const int nx = s.nx;
  const int parts = s.parts;
  const int sumParts = s.sumParts.count;
  const SmoothPlacement place(x, w, B);

  // Each part's probabilities, and where the guess puts its start and its
  // end in one binade, their count at its unit and the running sums
  // relative to the start; behind them, in part order, the exact start, in
  // one step where the count allows, else the plain running sum from it.
  s.fold.Start();
  s.chain.Start(sumParts);
  s.allClean = true;
  s.fellBack.store(false, std::memory_order_relaxed);
  auto link = [&](int c) {
    s.fold.Link(c, [&](double start) { return s.Accumulate(c, start); });
    s.offset[c] = s.fold.InOneStep(c) ? s.fold.StartOf(c) : 0.0;
    s.end[c] = s.fold.Sum();
    s.allClean = s.allClean && s.clean[c] != 0;
  };
  auto prepare = [&](int c) {
    const int first = s.First(c);
    const int lastOfPart = s.Last(c);
    const double unit =
        weightsBefore == nullptr
            ? 0.0
            : ExactFold::UnitOfPart(weightsBefore[c] / B, (c + 1 < sumParts ? weightsBefore[c + 1] : B) / B);
    bool clean = true;
    if (unit == 0.0) {
      for (int m = first; m <= lastOfPart; ++m) {
        const double lambda = place.Lambda(m);
        s.lambda[m] = lambda;
        clean = clean && lambda >= 0.0 && lambda <= kMost;
      }
      s.fold.Counted(c, 0.0, 0.0);
    } else {
      ExactFold::Counter count(unit);
      double steps = 0.0;
      for (int m = first; m <= lastOfPart; ++m) {
        const double lambda = place.Lambda(m);
        s.lambda[m] = lambda;
        clean = clean && lambda >= 0.0 && lambda <= kMost;
        steps = steps + count(lambda);
        // Exact while the part can go in one step: an integer below 2^53
        // times a power of two.
        s.sums[m] = steps * unit;
      }
      s.fold.Counted(c, count.Fits() ? unit : 0.0, steps);
    }
    s.clean[c] = clean ? 1 : 0;
    s.chain.Done(c, link);
  };

  // A part's draws are placed as soon as the running sum reaches the
  // greatest of their uniforms: the intervals they take lie before that
  // point, and with every probability so far a finite number >= 0 the sums
  // ascend, so that the first interval whose sum reaches the first uniform
  // is found by bisection among them. Where a probability is not, the
  // parts give up and the calling thread places the draws.
  auto placeDraws = [&](int part) {
    const Share draws(n, part, parts);
    if (draws.first == draws.end) {
      return;
    }
    double most = stratified[draws.first];
    for (int k = draws.first + 1; k < draws.end; ++k) {
      most = stratified[k] > most ? stratified[k] : most;
    }
    int linked = s.chain.Linked();
    for (int spins = 1; linked < sumParts && !(linked > 0 && s.end[linked - 1] >= most); ++spins) {
      if (spins % kSpinsPerYield == 0) {
        std::this_thread::yield();
      } else {
        Relax();
      }
      linked = s.chain.Linked();
    }
    for (int c = 0; c < linked; ++c) {
      if (s.clean[c] == 0) {
        s.fellBack.store(true, std::memory_order_relaxed);
        return;
      }
    }
    // The first part whose end reaches the first uniform, then the first
    // interval in it whose sum does.
    const double u = stratified[draws.first];
    const double* const ends = s.end.get();
    const int c = static_cast<int>(std::lower_bound(ends, ends + linked, u) - ends);
    int start = nx;
    if (c < linked) {
      // Its last sum is its end, which does.
      int high = s.Last(c);
      start = s.First(c);
      while (start < high) {
        const int half = start + (high - start) / 2;
        if (s.Sum(c, half) < u) {
          start = half + 1;
        } else {
          high = half;
        }
      }
    }
    s.startInterval[part] = start;
    s.endInterval[part] = s.Place(out, place, draws.first, draws.end, start);
    s.Exponentials(out, draws.first, draws.end);
  };
  // The probabilities' parts first, then the draws': a part of draws waits
  // only for the running sum, which the parts before it carry.
  auto both = [&](int chunk) noexcept {
    if (chunk < sumParts) {
      prepare(chunk);
    } else {
      placeDraws(chunk - sumParts);
    }
  };
  pool.Run(s.threads, sumParts + parts, both);
  s.chain.Finish(link);

  if (!s.allClean || s.fellBack.load(std::memory_order_relaxed)) {
    PlaceStratified(out, x, w, B, stratified);
    s.Exponentials(out, 0, n);
    return;
  }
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
