// Measurements behind the last observation's intervals of the asset value
// and the default probability, one firm per line of output (CSV), the firms
// simulated and estimated as `structpf study` does them:
//   - where the true ln V, DD under mu and DD under r fall in each pooled
//     distribution (its probability integral transform: 95 % intervals
//     cover where it lies in [0.025, 0.975]): the filter at the truth, the
//     filter at the estimate, and the pool of the estimate's first D draws
//     for each D asked for;
//   - the Monte Carlo error of the pool's ends: the standard deviation of
//     each end over disjoint groups of D draws, against the interval's width;
//   - delta's error in standard errors, and how wide the pool is against the
//     filter's own cloud.
//
//   structpf_state_interval_probe SIGMA MU DELTA DEBT MATURITY FIRMS PARTICLES THREADS DRAWS...
//
// The largest D is the pool every smaller one is cut from (its first D
// draws), and the groups of the Monte Carlo error are its disjoint groups of
// the smallest D.

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "estimation/estimate.hpp"
#include "estimation/search_coordinates.hpp"
#include "estimation/state_intervals.hpp"
#include "estimation/study.hpp"
#include "model/random.hpp"

namespace {

using structpf::FreeParams;

constexpr double kNormal95 = 1.6448536269514722;

double Phi(double z) { return 0.5 * std::erfc(-z / std::sqrt(2.0)); }

// One run's last observation: its cloud of ln V as PooledStateIntervals
// summarises it, and the draw's parameters.
struct Piece {
  double m, lower, upper;
  FreeParams at;
  double Cdf(double x, double shift, double scale) const {
    const double c = (m + shift) / scale, s = (x < c ? lower : upper) / scale;
    return s > 0 ? Phi((x - c) / s) : (x < c ? 0.0 : 1.0);
  }
};

Piece LastPiece(const structpf::FirmView& firm, const FreeParams& at, double r, double dt, int M, int seed) {
  const structpf::FilteredSeries run =
      structpf::FilterFirm(firm, structpf::ToModelParams(at, r, dt), M, seed, {}, structpf::FilterExtras{true});
  const std::size_t k = static_cast<std::size_t>(firm.nObs - 1);
  const auto q = [&](const char* name) {
    return std::log(run.credit[static_cast<std::size_t>(structpf::CreditMeasureIndex(name))][k]);
  };
  const double m = q("asset_value_q50");
  return Piece{m, (m - q("asset_value_q05")) / kNormal95, (q("asset_value_q95") - m) / kNormal95, at};
}

// The three transforms of the truth under the equal mixture of pieces:
// ln V, DD under mu and DD under r (each draw's own DD of its ln V).
struct Pit {
  double lnV, dd, ddRn;
};

Pit PitOf(const std::vector<Piece>& pieces, std::size_t D, double lnV, double ddTrue, double ddRnTrue, double lnK,
          double H, double r) {
  Pit p{0, 0, 0};
  for (std::size_t d = 0; d < D; ++d) {
    const Piece& x = pieces[d];
    const double scale = x.at.sigma * std::sqrt(H);
    p.lnV += x.Cdf(lnV, 0.0, 1.0);
    p.dd += x.Cdf(ddTrue, -lnK + (x.at.mu - 0.5 * x.at.sigma * x.at.sigma) * H, scale);
    p.ddRn += x.Cdf(ddRnTrue, -lnK + (r - 0.5 * x.at.sigma * x.at.sigma) * H, scale);
  }
  const double n = static_cast<double>(D);
  return Pit{p.lnV / n, p.dd / n, p.ddRn / n};
}

// The level's quantile of ln V of the equal mixture of pieces[first, first + D).
double Quantile(const std::vector<Piece>& pieces, std::size_t first, std::size_t D, double level) {
  double lo = 1e300, hi = -1e300;
  for (std::size_t d = first; d < first + D; ++d) {
    lo = std::min(lo, pieces[d].m - 10 * pieces[d].lower);
    hi = std::max(hi, pieces[d].m + 10 * pieces[d].upper);
  }
  for (int b = 0; b < 100; ++b) {
    const double mid = 0.5 * (lo + hi);
    double c = 0;
    for (std::size_t d = first; d < first + D; ++d) c += pieces[d].Cdf(mid, 0.0, 1.0);
    (c / static_cast<double>(D) < level ? lo : hi) = mid;
  }
  return 0.5 * (lo + hi);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 10) {
    std::fprintf(stderr, "usage: %s SIGMA MU DELTA DEBT MATURITY FIRMS PARTICLES THREADS DRAWS...\n", argv[0]);
    return 2;
  }
  const structpf::ModelParams truth{std::atof(argv[1]), 0.03, std::atof(argv[2]), 0.004, std::atof(argv[3])};
  const structpf::StudyDesign design{truth, 100.0, std::atof(argv[4]), std::atof(argv[5]), 500, std::atoi(argv[6]), 1};
  const int M = std::atoi(argv[7]);
  const int threads = std::atoi(argv[8]);
  std::vector<std::size_t> draws;
  for (int a = 9; a < argc; ++a) draws.push_back(static_cast<std::size_t>(std::atoi(argv[a])));
  std::sort(draws.begin(), draws.end());
  const std::size_t most = draws.back(), group = draws.front();
  std::vector<structpf::LastTruth> last;
  const std::vector<structpf::FirmSeries> firms = structpf::SimulateStudyFirms(design, &last);
  const int seed = 7;
  std::printf("firm,delta_z,pool_over_cloud,pit_truth_v,pit_truth_dd,pit_est_v,pit_est_dd");
  for (const std::size_t D : draws) std::printf(",pit_v_%zu,pit_dd_%zu,pit_ddrn_%zu", D, D, D);
  std::printf(",mc_lower_over_width,mc_upper_over_width\n");
  std::mutex out;
  std::atomic<std::size_t> next{0};
  const auto work = [&] {
    for (std::size_t i = next++; i < firms.size(); i = next++) {
      const structpf::FirmView view = firms[i].View();
      const structpf::EstimateSettings settings{truth.r, truth.dt, M, seed};
      const structpf::FirmEstimate e =
          structpf::EstimateFirm(view, settings, structpf::DefaultStart(view, truth.r, truth.dt));
      const std::size_t k = static_cast<std::size_t>(view.nObs - 1);
      const double lnK = std::log(view.debt[k]), H = view.maturity[k], lnV = std::log(last[i].assetValue);
      const double scaleTrue = truth.sigma * std::sqrt(H);
      const double ddTrue = (lnV - lnK + (truth.mu - 0.5 * truth.sigma * truth.sigma) * H) / scaleTrue;
      const double ddRnTrue = (lnV - lnK + (truth.r - 0.5 * truth.sigma * truth.sigma) * H) / scaleTrue;
      const FreeParams trueFree{truth.sigma, truth.mu, truth.delta};
      const std::vector<Piece> atTruth{LastPiece(view, trueFree, truth.r, truth.dt, M, seed)};
      const std::vector<Piece> atEstimate{LastPiece(view, e.estimate, truth.r, truth.dt, M, seed)};
      const std::vector<FreeParams> at = structpf::ParameterDraws(e, static_cast<int>(most), structpf::SeedBits(seed));
      std::vector<Piece> pieces;
      for (const FreeParams& p : at) pieces.push_back(LastPiece(view, p, truth.r, truth.dt, M, seed));
      char buf[64];
      std::string line = std::to_string(i + 1);
      const auto add = [&](double x) {
        std::snprintf(buf, sizeof buf, ",%.6g", x);
        line += buf;
      };
      const double seDelta = std::sqrt(e.covarianceU[8]);
      add((std::log(e.estimate.delta) - std::log(truth.delta)) / seDelta);
      const double width = Quantile(pieces, 0, most, 0.975) - Quantile(pieces, 0, most, 0.025);
      add(width / (atEstimate[0].lower + atEstimate[0].upper) / 1.959963984540054);
      const Pit t = PitOf(atTruth, 1, lnV, ddTrue, ddRnTrue, lnK, H, truth.r);
      const Pit s = PitOf(atEstimate, 1, lnV, ddTrue, ddRnTrue, lnK, H, truth.r);
      add(t.lnV), add(t.dd), add(s.lnV), add(s.dd);
      for (const std::size_t D : draws) {
        const Pit p = PitOf(pieces, D, lnV, ddTrue, ddRnTrue, lnK, H, truth.r);
        add(p.lnV), add(p.dd), add(p.ddRn);
      }
      double s1 = 0, s2 = 0, u1 = 0, u2 = 0;
      const std::size_t groups = most / group;
      for (std::size_t g = 0; g < groups; ++g) {
        const double lo = Quantile(pieces, g * group, group, 0.025), hi = Quantile(pieces, g * group, group, 0.975);
        s1 += lo, s2 += lo * lo, u1 += hi, u2 += hi * hi;
      }
      const double n = static_cast<double>(groups);
      add(std::sqrt((s2 - s1 * s1 / n) / (n - 1)) / width), add(std::sqrt((u2 - u1 * u1 / n) / (n - 1)) / width);
      const std::lock_guard<std::mutex> lock(out);
      std::printf("%s\n", line.c_str());
      std::fflush(stdout);
    }
  };
  std::vector<std::thread> pool;
  for (int t = 0; t < threads; ++t) pool.emplace_back(work);
  for (std::thread& t : pool) t.join();
  return 0;
}
