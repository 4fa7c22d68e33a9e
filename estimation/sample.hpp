#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "data/firm.hpp"
#include "data/run_settings.hpp"
#include "estimate.hpp"
#include "likelihood.hpp"
#include "prior.hpp"

// The posterior of (sigma, mu, delta) for one firm, with r and dt given, by
// particle marginal Metropolis-Hastings (C. Andrieu, A. Doucet and
// R. Holenstein, "Particle Markov chain Monte Carlo methods", JRSS B 72,
// 2010): a random-walk Metropolis-Hastings chain in (ln sigma, mu, ln delta)
// whose target density is the prior times the filter's estimate of the
// likelihood given the first observation, a fresh filter run (a generator
// stream of its own) at every proposal, the current point's estimate kept
// until a proposal is accepted.

namespace structpf {

// The kinds of draws a fit makes, each a stream of its own.
enum class SampleStream : std::uint32_t {
  kMove = 0,        // a proposal's three normal steps and its acceptance uniform
  kLikelihood = 1,  // a proposal's filter run
  kCredit = 2,      // the filter run of the credit measures at a kept draw
  kPilot = 3,       // the runs that measure the log-likelihood's spread at the start
};

// The 32-bit seed of one stream, chain and iteration: the four words fed in
// turn through SplitMix64's finaliser (G. L. Steele, D. Lea and C. H. Flood,
// "Fast splittable pseudorandom number generators", OOPSLA 2014),
// h <- mix(h + 0x9e3779b97f4a7c15 + word) from h = 0 over seed, chain,
// iteration and stream (each as an unsigned 64-bit word), then the high 32
// bits of h. Every draw of a chain depends on these four alone, never on the
// threads or the order in which chains run.
std::uint32_t SampleSeed(std::uint32_t seed, std::uint64_t chain, std::uint64_t iteration, SampleStream stream);

// --particles auto: the particle count chosen from the measured spread.
constexpr int kAutoParticles = 0;

// The target of the log-likelihood estimate's standard deviation for an
// automatic particle count, and the range it must land in: A. Doucet,
// M. K. Pitt, G. Deligiannidis and R. Kohn ("Efficient implementation of
// Markov chain Monte Carlo when using an unbiased likelihood estimator",
// Biometrika 102, 2015) find the efficiency per unit of cost of a
// pseudo-marginal chain best near 1.2 and flat from about 1 to 1.7
// (M. K. Pitt, R. S. Silva, P. Giordani and R. Kohn, J. Econometrics 171,
// 2012, give 0.92 for a chain whose exact version mixes perfectly), for a
// run whose cost grows as M. A run here also has a part that does not grow
// with M (the inversion grid, 21 inversions per observation up to 420
// particles), which moves the best spread toward the low end of that range.
constexpr double kTargetLogLikSd = 1.1;
constexpr double kEfficientLogLikSdLow = 1.0;
constexpr double kEfficientLogLikSdHigh = 1.7;
// Runs at the start per measurement of the spread, the particle count of
// the first measurement (and of the start's estimate with --particles auto),
// and the bounds of a chosen count.
constexpr int kPilotRuns = 24;
constexpr int kPilotParticles = 250;
constexpr int kMinAutoParticles = 20;
constexpr int kMaxAutoParticles = 50000;

// The scale of the random walk's covariance, 2.38^2 / d for d = 3
// coordinates (G. O. Roberts, A. Gelman and W. R. Gilks, Ann. Appl. Probab.
// 7, 1997).
constexpr double kRandomWalkScale = 2.38 * 2.38 / 3.0;
// The adaptive Metropolis's epsilon (H. Haario, E. Saksman and J. Tamminen,
// "An adaptive Metropolis algorithm", Bernoulli 7, 2001): small against the
// posterior's spread in every coordinate, it only keeps the adapted
// covariance positive definite.
constexpr double kAdaptEpsilon = 1e-6;

struct SampleSettings {
  double r;                   // riskless rate, given; NaN where the firm has a rate per observation
  double dt;                  // time between observations, given
  int particles;              // M of every run of the chains, or kAutoParticles
  std::uint32_t seed;         // the seed every stream derives from (SampleSeed); also the start's estimate's
  int chains = 4;
  int iterations = 20000;     // per chain after the burn-in
  int burnIn = 1000;          // per chain, adapting the proposal, not kept
  int thin = 10;              // every thin-th iteration after the burn-in is kept
  Priors priors = DefaultPriors();
  double horizon = kMaturityHorizon;  // of the credit measures at the kept draws
  bool everyObservation = false;      // keep every observation's credit measures, not only the last one's
  int threads = 1;  // chains side by side, the threads left over inside each run; no bit depends on them
};

// The credit measures at each kept draw: the filtered mean asset value and
// kCreditMeasures' dd, pd and pd_rn, in that order, under these names (with
// kLastObservation before them for the last observation: LastCreditColumn).
inline constexpr const char* kPosteriorCredit[] = {"mean_asset_value", "dd", "pd", "pd_rn"};
constexpr int kPosteriorCreditCount = 4;
inline std::string LastCreditColumn(int m) {
  return std::string(kLastObservation) + kPosteriorCredit[static_cast<std::size_t>(m)];
}

struct Draw {
  int chain = 0;      // 0-based
  int iteration = 0;  // 1-based, counted after the burn-in
  FreeParams theta{};
  double logLik = 0.0;     // the chain's estimate at theta, given the first observation
  bool accepted = false;   // theta was proposed and accepted at this iteration
  std::array<double, kPosteriorCreditCount> last{};  // at the firm's last observation
};

// One quantity's posterior from the kept draws of every chain.
struct PosteriorSummary {
  std::string name;
  double mean, sd, q025, q50, q975;
  double rhat, bulkEss, tailEss;  // Rhat, BulkEss, TailEss (mcmc_diagnostics.hpp)
};

// The columns of the summary, as every front end names them (those of the
// kept draws: kDrawChain, kDrawIteration, sigma, mu, delta, the
// log-likelihood, kDrawAccepted, and LastCreditColumn).
inline constexpr const char* kSummaryQuantity = "quantity";
inline constexpr const char* kSummaryColumns[] = {"mean", "sd", "q2.5", "q50", "q97.5", "rhat", "ess_bulk", "ess_tail"};
constexpr std::size_t kSummaryColumnCount = 8;

// A summary's values in the order of kSummaryColumns.
std::array<double, kSummaryColumnCount> SummaryValues(const PosteriorSummary& s);

// The R-hat above which, and the ESS below which, a summary warns
// (A. Vehtari et al., Bayesian Analysis 16, 2021).
constexpr double kRhatWarning = 1.01;
constexpr double kEssWarning = 400.0;

struct FirmPosterior {
  FirmEstimate estimate;     // the maximum-likelihood estimate the chains start from
  int particles = 0;         // M of the chains' runs
  bool particlesChosen = false;  // chosen by kAutoParticles
  // The standard deviation of the log-likelihood estimate at the estimate
  // over kPilotRuns runs with M particles.
  double logLikSd = 0.0;
  // The proposal's covariance in (ln sigma, mu, ln delta), row-major: at the
  // start, and each chain's after the burn-in.
  std::array<double, 9> startCovariance{};
  std::vector<std::array<double, 9>> adaptedCovariance;
  std::vector<Draw> draws;   // chain after chain, each in iteration order
  std::vector<double> acceptance;  // per chain: accepted / proposed after the burn-in
  int failedRuns = 0;        // proposals whose filter run failed (an inversion) and were rejected
  std::vector<PosteriorSummary> summary;  // sigma, mu, delta, then LastCreditColumn(0 to 3)
  // With everyObservation: per observation k and measure m, the measures at
  // every kept draw, everyCredit[m][k][d] for draw d of `draws`.
  std::vector<std::vector<std::vector<double>>> everyCredit;
  double elapsedSeconds = 0.0;
};

// The checks of the settings: what is wrong and what was expected, or empty.
// A NaN r stands for the firm's own rates, which the sampling of a firm
// checks against the firm (CheckStepsAndRates).
std::string CheckSampleSettings(const SampleSettings& settings);

// The standard deviation of the log-likelihood estimate (given the first
// observation) at theta over kPilotRuns runs with M particles, the seeds
// SampleSeed(seed, round, run, kPilot), side by side on `threads`.
double LogLikSpread(const FirmView& firm, const SampleSettings& settings, const FreeParams& theta, int M, int round);

// The whole fit: the maximum-likelihood estimate from the start resolved
// from `given` (FitFirm, with settings.particles or kPilotParticles and the
// seed; `place` as FitOptions::place), the particle count, the chains side by
// side, and the summary. Throws std::invalid_argument for unusable settings,
// what FitFirm throws, and std::runtime_error when the log-likelihood at the
// estimate has no finite estimate to start a chain from.
FirmPosterior SampleFirm(const FirmView& firm, const SampleSettings& settings, const StartOverride& given,
                         const std::function<std::string(int k)>& place = {});

// The summary rows of a fit's kept draws, in FirmPosterior::summary's order.
std::vector<PosteriorSummary> Summarise(const std::vector<Draw>& draws, int chains);

// One warning per quantity whose R-hat is above kRhatWarning or whose bulk or
// tail ESS is below kEssWarning, saying which and what to do.
std::vector<std::string> SummaryWarnings(const std::vector<PosteriorSummary>& summary);

}  // namespace structpf
