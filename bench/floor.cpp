/*
 * Times the bare arithmetic of a filter run, to set beside RunFilter. FloorFor works out once per
 * cloud size how many bisection passes the grid points take, checking its own bisection against
 * GetlnV_center on the way, and keeps the counts. RunFloor then replays those counts without any
 * convergence test and adds the particles' arithmetic on the recorded states. Its results flow
 * into a sum that is returned, so that the compiler cannot drop the work. FloorFor has to come
 * before RunFloor, which takes the counts as an argument.
 */
#include "floor.hpp"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>

#include "filter/internal/proposal.hpp"
#include "model/call_at_strike.hpp"
#include "model/call_value.hpp"
#include "model/normal.hpp"
#include "model/random.hpp"

namespace structpf::bench {
namespace {

// The tolerance and the pass limit have to stop Bisect where GetlnV_center stops: another stopping
// pass gives another midpoint, and Count aborts.
constexpr double kTolerance = 1e-7;
constexpr int kLanes = 4;
constexpr int kMaxPasses = 1000;

// The bisection of GetlnV_center on CallAtStrike, returning its result
// and the passes it took. The bench's data never fail the bracket.
double Bisect(const CallAtStrike& value, double E, double disc, double K, int& passes) {
  // A call is worth at most V and at least V - disc K, so the root lies between E and E + disc K;
  // both ends are widened by 0.1 %. With E = 100 and disc K = 100 the bracket is ln 99.9 to ln
  // 200.2.
  double upper = std::log((disc * K + E) * 1.001);
  double lower = std::log(E * 0.999);
  passes = 0;
  double mid;
  for (;;) {
    ++passes;
    mid = (lower + upper) * 0.5;
    const double v = value(mid);
    // A NaN fails both comparisons, so without its own test it would keep raising lower until the
    // pass limit.
    if (std::fabs(v - E) < kTolerance || std::isnan(v)) {
      break;
    }
    if (v > E) {
      upper = mid;
    } else {
      lower = mid;
    }
    // At the limit the result is the last midpoint evaluated, not the middle of the bracket just
    // narrowed.
    if (passes == kMaxPasses) {
      break;
    }
  }
  return mid;
}

FloorData Count(const Workload& wl) {
  FloorData fd;
  fd.G = GridSize(wl.M);
  const double W = wl.p.delta * 10.0;
  // The G points run from -W/2 to +W/2 in log equity, both ends included, so G must be at least 2.
  const double step = W / (fd.G - 1);
  const double half = W * 0.5;
  fd.passes.resize(static_cast<std::size_t>(wl.nObs));
  fd.evaluatedPasses.resize(static_cast<std::size_t>(wl.nObs));
  for (int k = 0; k < wl.nObs; ++k) {
    const double K = wl.debt[k];
    const double T = wl.maturity[k];
    const CallAtStrike value(K, T, wl.p.r, wl.p.sigma);
    for (int j = 0; j < fd.G; ++j) {
      const double Ej = wl.equity[k] * std::exp(j * step - half);
      int passes = 0;
      const double mid = Bisect(value, Ej, value.discount(), K, passes);
      const double real = GetlnV_center(Ej, K, T, wl.p);
      // Compares bits, not values, so even a difference in the last place is caught.
      if (std::memcmp(&mid, &real, sizeof mid) != 0) {
        std::fprintf(stderr, "floor: the hoisted bisection differs from GetlnV_center at k = %d, j = %d\n", k, j);
        std::abort();
      }
      fd.passes[k].push_back(passes);
    }
    // The call values that the run's batched inversion of this grid
    // computes (all of it at once, so that no guess is lost between
    // blocks: at most what the run computes), spread evenly over the
    // grid's points, two of each for the bracket.
    std::vector<double> E(static_cast<std::size_t>(fd.G));
    std::vector<double> lnV(E.size());
    for (int j = 0; j < fd.G; ++j) {
      E[j] = wl.equity[k] * std::exp(j * step - half);
    }
    const int evaluations = GetlnV_centerBatch(E.data(), fd.G, K, T, wl.p, lnV.data());
    const int passes = evaluations - 2 * fd.G;
    for (int j = 0; j < fd.G; ++j) {
      // The first passes % G points take one pass more, which keeps the total exact: 10 passes
      // over 4 points become 3, 3, 2, 2.
      fd.evaluatedPasses[k].push_back(passes / fd.G + (j < passes % fd.G ? 1 : 0));
    }
  }
  return fd;
}

}  // namespace

const FloorData& FloorFor(int M) {
  static std::map<int, std::unique_ptr<FloorData>> cache;
  auto& slot = cache[M];
  if (!slot) {
    // Counting happens on the first request for an M only, so a caller that times RunFloor asks
    // for the counts beforehand.
    slot = std::make_unique<FloorData>(Count(FirmWorkload(M)));
  }
  return *slot;
}

namespace {

// The grid of observation k one bisection after the other, each to its end.
double GridOneAtATime(const CallAtStrike& value, const std::vector<int>& passes, double E, double K, int G,
                      double step, double half) {
  double sink = 0.0;
  for (int j = 0; j < G; ++j) {
    const double Ej = E * std::exp(j * step - half);
    double upper = std::log((value.discount() * K + Ej) * 1.001);
    double lower = std::log(Ej * 0.999);
    sink += value(upper) + value(lower);
    double mid = 0.0;
    // The recorded count replaces the tolerance test; the halving is the same as in Bisect, so mid
    // ends on the same value.
    for (int pass = passes[j]; pass > 0; --pass) {
      mid = (lower + upper) * 0.5;
      if (value(mid) > Ej) {
        upper = mid;
      } else {
        lower = mid;
      }
    }
    sink += mid;
  }
  return sink;
}

// The same passes four bisections at a time, without branches on the
// halves, as the filter runs them.
double GridSideBySide(const CallAtStrike& value, const std::vector<int>& passes, double E, double K, int G,
                      double step, double half) {
  double sink = 0.0;
  for (int begin = 0; begin < G; begin += kLanes) {
    // The last block may be narrower: G = 10 gives blocks of 4, 4 and 2.
    const int lanes = G - begin < kLanes ? G - begin : kLanes;
    double Ej[kLanes];
    double lower[kLanes];
    double upper[kLanes];
    // Zeroed because a lane with a count of 0 never sets its midpoint, yet it is added to the sum
    // below.
    double mid[kLanes] = {};
    int count[kLanes];
    int most = 0;
    for (int l = 0; l < lanes; ++l) {
      Ej[l] = E * std::exp((begin + l) * step - half);
      upper[l] = std::log((value.discount() * K + Ej[l]) * 1.001);
      lower[l] = std::log(Ej[l] * 0.999);
      sink += value(upper[l]) + value(lower[l]);
      count[l] = passes[begin + l];
      most = count[l] > most ? count[l] : most;
    }
    for (int pass = 0; pass < most; ++pass) {
      for (int l = 0; l < lanes; ++l) {
        // The block lasts as long as its longest lane, and a finished lane computes no more call
        // values: counts 20, 22, 21, 22 make 22 rounds but 85 values.
        if (pass < count[l]) {
          mid[l] = (lower[l] + upper[l]) * 0.5;
          const bool above = value(mid[l]) > Ej[l];
          upper[l] = Select(above, mid[l], upper[l]);
          lower[l] = Select(above, lower[l], mid[l]);
        }
      }
    }
    for (int l = 0; l < lanes; ++l) {
      sink += mid[l];
    }
  }
  return sink;
}

}  // namespace

double RunFloor(const Workload& wl, const FloorData& fd, FloorGrid grid) {
  constexpr double kPi = 3.14159265358979;
  const ModelParams& p = wl.p;
  const int M = wl.M;
  const int G = fd.G;
  const double W = p.delta * 10.0;
  const double step = W / (G - 1);
  const double half = W * 0.5;
  const double drift = (p.mu - std::pow(p.sigma, 2.0) * 0.5) * p.dt;
  const double sd = std::sqrt(p.dt) * p.sigma;
  const double norm = 1 / (std::sqrt(kPi + kPi) * sd);
  const double den = 2 * sd * sd;
  // Reseeding here makes repeated calls work on the same draws.
  RandSeed(static_cast<std::uint32_t>(wl.seed));
  double sink = 0.0;
  for (int k = 0; k < wl.nObs; ++k) {
    const double E = wl.equity[k];
    const double K = wl.debt[k];
    const CallAtStrike value(K, wl.maturity[k], p.r, p.sigma);
    if (grid == FloorGrid::kOneAtATime) {
      sink += GridOneAtATime(value, fd.passes[k], E, K, G, step, half);
    } else if (grid == FloorGrid::kSideBySide) {
      sink += GridSideBySide(value, fd.passes[k], E, K, G, step, half);
    } else if (grid == FloorGrid::kEvaluated) {
      sink += GridSideBySide(value, fd.evaluatedPasses[k], E, K, G, step, half);
    }
    const StepState& s = StateFor(M, k);
    for (int i = 0; i < M; ++i) {
      const double eta = NormInv(RandUniform()) * p.delta;
      const double x = s.sorted[i].value;
      const double diff = x - (drift + s.prevPaired[i]);
      const double dens = std::exp(-(diff * diff) / den) * norm;
      const double d1 = value.d1()(x);
      // The weight: exp(eta) times the normal density of x about the paired previous value plus
      // drift, divided by exp(x) and by the call's delta N(d1).
      sink += ((std::exp(eta) * dens) / std::exp(x)) / NormCdf(d1);
    }
  }
  return sink;
}

}  // namespace structpf::bench
