// The sampler against a brute-force grid posterior of a tiny firm, from the
// same likelihood estimator: the chains target the prior times the expected
// likelihood estimate, which the grid gets by averaging the estimate of
// kGridRuns runs (fresh seeds) at every point, in likelihood space. The
// marginal means and quantiles must agree within four Monte Carlo standard
// errors of the chains (sd / sqrt(ESS)) plus the grid's own step.

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>
#include <vector>

#include "estimation/likelihood.hpp"
#include "estimation/mcmc_diagnostics.hpp"
#include "estimation/prior.hpp"
#include "estimation/sample.hpp"
#include "estimation/simulate.hpp"
#include "firms.hpp"
#include "model/random.hpp"

namespace {

constexpr double kR = 0.03;
constexpr double kDt = 1.0 / 250.0;
constexpr int kGridRuns = 8;
constexpr int kParticles = 60;

TEST(SampleValidation, TheChainsAgreeWithAGridPosteriorOfTheSameEstimator) {
  const structpf::FirmSeries firm = structpf_test::SimulatedSeries(40, 41, 0.02);
  using structpf::Prior;
  using structpf::PriorFamily;
  // Priors narrow enough for a grid to cover their mass.
  const structpf::Priors priors{Prior{PriorFamily::kUniform, 0.1, 0.5}, Prior{PriorFamily::kNormal, 0.05, 0.3},
                                Prior{PriorFamily::kUniform, 0.005, 0.05}};
  const int n = 24;
  const auto at = [&](int i, int k) {
    const double lo = i == 0 ? 0.1 : i == 1 ? 0.05 - 4 * 0.3 : 0.005;
    const double hi = i == 0 ? 0.5 : i == 1 ? 0.05 + 4 * 0.3 : 0.05;
    return lo + (hi - lo) * (k + 0.5) / n;
  };
  // log posterior on the grid, in the parameters themselves (no Jacobian:
  // the grid is uniform in sigma, mu, delta).
  std::vector<double> logPost(static_cast<std::size_t>(n * n * n));
  double top = -HUGE_VAL;
  for (int a = 0; a < n; ++a) {
    for (int b = 0; b < n; ++b) {
      for (int c = 0; c < n; ++c) {
        const structpf::FreeParams theta{at(0, a), at(1, b), at(2, c)};
        const std::array<double, 3> u{std::log(theta.sigma), theta.mu, std::log(theta.delta)};
        const double lp = structpf::LogPriorU(priors, u) - u[0] - u[2];
        double m = -HUGE_VAL;
        std::vector<double> ll(kGridRuns);
        for (int s = 0; s < kGridRuns; ++s) {
          ll[static_cast<std::size_t>(s)] =
              structpf::FilterFirm(firm.View(), structpf::ToModelParams(theta, kR, kDt), kParticles, 1000 + s)
                  .logLikGivenFirst;
          m = std::max(m, ll[static_cast<std::size_t>(s)]);
        }
        double sum = 0.0;
        for (const double v : ll) {
          sum += std::exp(v - m);
        }
        const double value = lp + m + std::log(sum / kGridRuns);
        logPost[static_cast<std::size_t>((a * n + b) * n + c)] = value;
        top = std::max(top, value);
      }
    }
  }
  std::array<std::vector<double>, 3> marginal;
  for (auto& m : marginal) {
    m.assign(static_cast<std::size_t>(n), 0.0);
  }
  for (int a = 0; a < n; ++a) {
    for (int b = 0; b < n; ++b) {
      for (int c = 0; c < n; ++c) {
        const double w = std::exp(logPost[static_cast<std::size_t>((a * n + b) * n + c)] - top);
        marginal[0][static_cast<std::size_t>(a)] += w;
        marginal[1][static_cast<std::size_t>(b)] += w;
        marginal[2][static_cast<std::size_t>(c)] += w;
      }
    }
  }

  structpf::SampleSettings s{kR, kDt, kParticles, 3};
  s.priors = priors;
  s.chains = 4;
  s.burnIn = 1000;
  s.iterations = 6000;
  s.thin = 2;
  s.threads = 4;
  const structpf::FirmPosterior post =
      structpf::SampleFirm(firm.View(), s, {});
  for (int i = 0; i < 3; ++i) {
    const auto& m = marginal[static_cast<std::size_t>(i)];
    double total = 0.0;
    double mean = 0.0;
    for (int k = 0; k < n; ++k) {
      total += m[static_cast<std::size_t>(k)];
      mean += m[static_cast<std::size_t>(k)] * at(i, k);
    }
    mean /= total;
    // The grid's quantile: linear within the cell where the running mass
    // crosses q.
    const auto quantile = [&](double q) {
      double run = 0.0;
      for (int k = 0; k < n; ++k) {
        const double next = run + m[static_cast<std::size_t>(k)] / total;
        if (next >= q) {
          const double step = at(i, 1) - at(i, 0);
          return at(i, k) - step / 2 + step * (q - run) / (next - run);
        }
        run = next;
      }
      return at(i, n - 1);
    };
    const structpf::PosteriorSummary& p = post.summary[static_cast<std::size_t>(i)];
    const double mcse = p.sd / std::sqrt(p.bulkEss);
    const double step = at(i, 1) - at(i, 0);
    EXPECT_NEAR(p.mean, mean, 4 * mcse + step / 4) << p.name;
    // A quantile's Monte Carlo error is about twice the mean's here.
    EXPECT_NEAR(p.q50, quantile(0.5), 8 * mcse + step / 2) << p.name;
    EXPECT_NEAR(p.q025, quantile(0.025), 8 * mcse + step / 2) << p.name;
    EXPECT_NEAR(p.q975, quantile(0.975), 8 * mcse + step / 2) << p.name;
    std::printf("%s: chains mean %.5g q2.5 %.5g q50 %.5g q97.5 %.5g (ESS %.0f, mcse %.2g); grid %.5g %.5g %.5g %.5g\n",
                p.name.c_str(), p.mean, p.q025, p.q50, p.q975, p.bulkEss, mcse, mean, quantile(0.025), quantile(0.5),
                quantile(0.975));
  }
}

// Simulation-based calibration (S. Talts, M. Betancourt, D. Simpson,
// A. Vehtari and A. Gelman, 2018): firms drawn from the prior, each sampled,
// the rank of each true parameter among its kept draws uniform, and the 95 %
// intervals covering the truth at their rate. Failure budget: the
// chi-square test over 10 bins of 100 ranks fails a calibrated sampler with
// probability 0.01 per parameter (critical value 21.666, 9 degrees of
// freedom), the coverage band 89 to 99 of 100 with probability about 0.012
// per parameter (binomial, 0.95): about 6.6 % for the whole test.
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
  std::atomic<int> next{0};
  const auto work = [&] {
    for (int i = next++; i < kFirms; i = next++) {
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
    }
  };
  std::vector<std::thread> pool;
  const unsigned threads = std::max(1u, std::min(15u, std::thread::hardware_concurrency()));
  for (unsigned t = 0; t < threads; ++t) {
    pool.emplace_back(work);
  }
  for (std::thread& t : pool) {
    t.join();
  }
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
    std::printf("%s: rank bins %s chi-square %.2f (9 dof; 21.666 at p = 0.01), 95 %% intervals cover %d of %d\n",
                names[q], counts.c_str(), chi2, cover, kFirms);
    EXPECT_LT(chi2, 21.666) << names[q];
    EXPECT_GE(cover, 89) << names[q];
    EXPECT_LE(cover, 99) << names[q];
  }
}

}  // namespace
