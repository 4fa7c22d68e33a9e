// The sampler against a brute-force grid posterior of a tiny firm from the
// same likelihood estimator, and by simulation-based calibration. Both run
// their filter runs side by side on every core.
//
// The grid: the chains target the prior times the expected likelihood
// estimate, which the grid gets at every point as the mean of kGridRuns
// estimates (in likelihood space, each from a seed of its own). The
// marginal means and quantiles must agree within four standard errors of
// the difference, the chains' Monte Carlo error (sd / sqrt(ESS)) and the
// grid's (a jackknife over its runs) together, plus a quarter of a grid
// step for its midpoint rule.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "estimation/likelihood.hpp"
#include "estimation/prior.hpp"
#include "estimation/sample.hpp"
#include "estimation/side_by_side.hpp"
#include "estimation/simulate.hpp"
#include "firms.hpp"
#include "model/random.hpp"

namespace {

constexpr double kR = 0.03;
constexpr double kDt = 1.0 / 250.0;
constexpr int kGridRuns = 16;
constexpr int kParticles = 60;

int Cores() { return static_cast<int>(std::max(1u, std::thread::hardware_concurrency())); }

// The chi-square distribution's upper tail at x for an odd number k of
// degrees of freedom: Q(k/2, x/2) = erfc(sqrt(y)) + e^-y sum_{j<(k-1)/2}
// y^(j+1/2) / Gamma(j+3/2), y = x/2 (Abramowitz and Stegun 26.4.4).
double ChiSquareTail(double x, int k) {
  const double y = x / 2;
  double gamma = std::sqrt(M_PI);
  double sum = 0.0;
  for (int j = 0; j < (k - 1) / 2; ++j) {
    gamma *= j + 0.5;
    sum += std::pow(y, j + 0.5) / gamma;
  }
  return std::erfc(std::sqrt(y)) + std::exp(-y) * sum;
}

// A marginal on the grid's cells: its mean and a quantile, linear within the
// cell where the running mass crosses q.
struct Marginal {
  std::vector<double> mass;
  double lo, step;

  double at(int k) const { return lo + step * (k + 0.5); }
  double Mean() const {
    double total = 0.0;
    double sum = 0.0;
    for (std::size_t k = 0; k < mass.size(); ++k) {
      total += mass[k];
      sum += mass[k] * at(static_cast<int>(k));
    }
    return sum / total;
  }
  double Quantile(double q) const {
    double total = 0.0;
    for (const double m : mass) {
      total += m;
    }
    double run = 0.0;
    for (std::size_t k = 0; k < mass.size(); ++k) {
      const double next = run + mass[k] / total;
      if (next >= q) {
        return at(static_cast<int>(k)) - step / 2 + step * (q - run) / (next - run);
      }
      run = next;
    }
    return at(static_cast<int>(mass.size()) - 1);
  }
};

TEST(SampleValidation, TheChainsAgreeWithAGridPosteriorOfTheSameEstimator) {
  const structpf::FirmSeries firm = structpf_test::SimulatedSeries(40, 41, 0.02);
  using structpf::Prior;
  using structpf::PriorFamily;
  // Priors narrow enough for a grid to cover their mass (mu's to 4 sd).
  const structpf::Priors priors{Prior{PriorFamily::kUniform, 0.1, 0.5}, Prior{PriorFamily::kNormal, 0.05, 0.3},
                                Prior{PriorFamily::kUniform, 0.005, 0.05}};
  constexpr int n = 24;
  const std::array<double, 3> lo{0.1, 0.05 - 4 * 0.3, 0.005};
  const std::array<double, 3> hi{0.5, 0.05 + 4 * 0.3, 0.05};
  const auto at = [&](int i, int k) { return lo[i] + (hi[i] - lo[i]) * (k + 0.5) / n; };
  // Each point's log prior (in the parameters themselves: the grid is
  // uniform in sigma, mu, delta, so without the Jacobian) and its runs'
  // log-likelihood estimates.
  constexpr int kPoints = n * n * n;
  std::vector<double> logPrior(kPoints);
  std::vector<std::array<double, kGridRuns>> logLik(kPoints);
  structpf::RunSideBySide(kPoints, Cores(), [&](std::size_t point, std::size_t) {
    const int a = static_cast<int>(point) / (n * n);
    const int b = static_cast<int>(point) / n % n;
    const int c = static_cast<int>(point) % n;
    const structpf::FreeParams theta{at(0, a), at(1, b), at(2, c)};
    const std::array<double, 3> u{std::log(theta.sigma), theta.mu, std::log(theta.delta)};
    logPrior[point] = structpf::LogPriorU(priors, u) - u[0] - u[2];
    for (int s = 0; s < kGridRuns; ++s) {
      const int seed = 1000 + static_cast<int>(point) * kGridRuns + s;
      logLik[point][static_cast<std::size_t>(s)] =
          structpf::FilterFirm(firm.View(), structpf::ToModelParams(theta, kR, kDt), kParticles, seed)
              .logLikGivenFirst;
    }
  });
  // The marginals of the grid posterior from the mean of the runs other than
  // `left` (none: all of them).
  const auto marginals = [&](int left) {
    std::vector<double> logPost(kPoints);
    for (int p = 0; p < kPoints; ++p) {
      const auto& ll = logLik[static_cast<std::size_t>(p)];
      double m = -HUGE_VAL;
      for (int s = 0; s < kGridRuns; ++s) {
        m = s == left ? m : std::max(m, ll[static_cast<std::size_t>(s)]);
      }
      double sum = 0.0;
      for (int s = 0; s < kGridRuns; ++s) {
        sum += s == left ? 0.0 : std::exp(ll[static_cast<std::size_t>(s)] - m);
      }
      logPost[static_cast<std::size_t>(p)] = logPrior[static_cast<std::size_t>(p)] + m + std::log(sum);
    }
    const double top = *std::max_element(logPost.begin(), logPost.end());
    std::array<Marginal, 3> out;
    for (int i = 0; i < 3; ++i) {
      out[static_cast<std::size_t>(i)] = Marginal{std::vector<double>(n, 0.0), lo[i], (hi[i] - lo[i]) / n};
    }
    for (int p = 0; p < kPoints; ++p) {
      const double w = std::exp(logPost[static_cast<std::size_t>(p)] - top);
      out[0].mass[static_cast<std::size_t>(p / (n * n))] += w;
      out[1].mass[static_cast<std::size_t>(p / n % n)] += w;
      out[2].mass[static_cast<std::size_t>(p % n)] += w;
    }
    return out;
  };
  const std::array<Marginal, 3> grid = marginals(-1);
  std::vector<std::array<Marginal, 3>> jackknife;
  for (int s = 0; s < kGridRuns; ++s) {
    jackknife.push_back(marginals(s));
  }
  // The jackknife's standard error of a figure of the grid.
  const auto gridError = [&](int i, double (*figure)(const Marginal&)) {
    double mean = 0.0;
    for (const auto& j : jackknife) {
      mean += figure(j[static_cast<std::size_t>(i)]) / kGridRuns;
    }
    double ss = 0.0;
    for (const auto& j : jackknife) {
      ss += std::pow(figure(j[static_cast<std::size_t>(i)]) - mean, 2);
    }
    return std::sqrt((kGridRuns - 1.0) / kGridRuns * ss);
  };

  structpf::SampleSettings s{kR, kDt, kParticles, 3};
  s.priors = priors;
  s.chains = 4;
  s.burnIn = 1000;
  s.iterations = 6000;
  s.thin = 2;
  s.threads = 4;
  const structpf::FirmPosterior post = structpf::SampleFirm(firm.View(), s, {});
  for (int i = 0; i < 3; ++i) {
    const Marginal& g = grid[static_cast<std::size_t>(i)];
    const structpf::PosteriorSummary& p = post.summary[static_cast<std::size_t>(i)];
    const double mcse = p.sd / std::sqrt(p.bulkEss);
    struct Figure {
      const char* name;
      double chains;
      double (*grid)(const Marginal&);
      double mcse;  // a quantile's Monte Carlo error is about twice the mean's here
    };
    for (const Figure& f : {Figure{"mean", p.mean, [](const Marginal& m) { return m.Mean(); }, mcse},
                            Figure{"q2.5", p.q025, [](const Marginal& m) { return m.Quantile(0.025); }, 2 * mcse},
                            Figure{"q50", p.q50, [](const Marginal& m) { return m.Quantile(0.5); }, 2 * mcse},
                            Figure{"q97.5", p.q975, [](const Marginal& m) { return m.Quantile(0.975); }, 2 * mcse}}) {
      const double gridSe = gridError(i, f.grid);
      const double error = std::hypot(f.mcse, gridSe);
      EXPECT_NEAR(f.chains, f.grid(g), 4 * error + g.step / 4) << p.name << " " << f.name;
      std::printf("%s %s: chains %.5g, grid %.5g; difference %.2f standard errors (chains %.2g, grid %.2g)\n",
                  p.name.c_str(), f.name, f.chains, f.grid(g), (f.chains - f.grid(g)) / error, f.mcse, gridSe);
    }
  }
}

// Simulation-based calibration (S. Talts, M. Betancourt, D. Simpson,
// A. Vehtari and A. Gelman, 2018): firms drawn from the prior, each sampled,
// the rank of each true parameter among its kept draws uniform, and the 95 %
// intervals covering the truth at their rate. Failure budget, for seeds
// drawn at random: the chi-square test over 10 bins of 100 ranks (p > 0.01)
// fails a calibrated sampler with probability 0.01 per parameter, the
// coverage band 89 to 99 of 100 with probability 0.010 per parameter
// (binomial, 0.95: 0.0043 below 89, 0.0059 at 100); about 6 % for the whole
// test. A band of 93 to 97 would hold a calibrated sampler's count with
// probability 0.75 per parameter only: at 100 firms coverage is known to
// about 2 percentage points either way.
TEST(SampleValidation, SimulationBasedCalibration) {
  constexpr int kFirms = 100;
  constexpr int kBins = 10;
  using structpf::Prior;
  using structpf::PriorFamily;
  const structpf::Priors priors{Prior{PriorFamily::kLogNormal, 0.25, 0.2}, Prior{PriorFamily::kNormal, 0.05, 0.3},
                                Prior{PriorFamily::kLogNormal, 0.01, 0.5}};
  std::vector<std::array<int, 3>> rank(kFirms);
  std::vector<std::array<bool, 3>> covered(kFirms);
  std::vector<int> drawsKept(kFirms, 0);
  structpf::RunSideBySide(kFirms, Cores(), [&](std::size_t firm, std::size_t) {
    const int i = static_cast<int>(firm);
    structpf::RandSeed(static_cast<std::uint32_t>(5000 + i));
    const double sigma = 0.25 * std::exp(0.2 * structpf::RandNormal());
    const double mu = 0.05 + 0.3 * structpf::RandNormal();
    const double delta = 0.01 * std::exp(0.5 * structpf::RandNormal());
    const structpf::ModelParams truth{sigma, kR, mu, kDt, delta};
    const structpf::SimulatedFirm f =
        structpf::SimulateFirm(truth, 100.0, 60.0, 1.0, 250, static_cast<std::uint32_t>(i + 1));
    const structpf::FirmView view{f.equity.data(), f.debt.data(), f.maturity.data(), 250};
    structpf::SampleSettings s{kR, kDt, 60, static_cast<std::uint32_t>(i + 7)};
    s.priors = priors;
    s.chains = 4;
    s.burnIn = 500;
    s.iterations = 1000;
    s.thin = 20;
    const structpf::FirmPosterior post = structpf::SampleFirm(view, s, {});
    const double values[3] = {sigma, mu, delta};
    for (int q = 0; q < 3; ++q) {
      int below = 0;
      for (const structpf::Draw& d : post.draws) {
        const double x = q == 0 ? d.theta.sigma : q == 1 ? d.theta.mu : d.theta.delta;
        below += x < values[q] ? 1 : 0;
      }
      rank[static_cast<std::size_t>(i)][static_cast<std::size_t>(q)] = below;
      const structpf::PosteriorSummary& p = post.summary[static_cast<std::size_t>(q)];
      covered[static_cast<std::size_t>(i)][static_cast<std::size_t>(q)] = p.q025 <= values[q] && values[q] <= p.q975;
    }
    drawsKept[static_cast<std::size_t>(i)] = static_cast<int>(post.draws.size());
  });
  const char* names[] = {"sigma", "mu", "delta"};
  for (int q = 0; q < 3; ++q) {
    std::array<int, kBins> bins{};
    int cover = 0;
    for (int i = 0; i < kFirms; ++i) {
      const int L = drawsKept[static_cast<std::size_t>(i)];
      const int r = rank[static_cast<std::size_t>(i)][static_cast<std::size_t>(q)];
      bins[static_cast<std::size_t>(std::min(kBins - 1, r * kBins / (L + 1)))] += 1;
      cover += covered[static_cast<std::size_t>(i)][static_cast<std::size_t>(q)] ? 1 : 0;
    }
    double chi2 = 0.0;
    const double expected = static_cast<double>(kFirms) / kBins;
    std::string counts;
    for (const int b : bins) {
      chi2 += (b - expected) * (b - expected) / expected;
      counts += std::to_string(b) + " ";
    }
    const double p = ChiSquareTail(chi2, kBins - 1);
    std::printf("%s: rank bins %s chi-square %.2f (9 dof), p = %.3f; 95 %% intervals cover %d of %d\n", names[q],
                counts.c_str(), chi2, p, cover, kFirms);
    EXPECT_GT(p, 0.01) << names[q];
    EXPECT_GE(cover, 89) << names[q];
    EXPECT_LE(cover, 99) << names[q];
  }
}

}  // namespace
