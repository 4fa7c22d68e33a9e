/*
 * Draws one firm's posterior with Metropolis-Hastings chains whose likelihood is a particle
 * filter's noisy estimate. SampleFirm checks the settings, fits the maximum-likelihood estimate,
 * measures the log-likelihood's spread there to settle the particle count, and derives the start
 * and proposal covariance that the chains share. RunChain walks one chain, using Runner for a
 * filter run at a proposal and KeepCredit for a separate run at a kept draw. The outputs are
 * joined in chain order and reduced by Summarise. Seeds come from SampleSeed by position, so
 * scheduling does not decide which random numbers a chain sees.
 */
#include "sample.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <stdexcept>

#include "cholesky.hpp"
#include "data/number_text.hpp"
#include "fit_firm.hpp"
#include "mcmc_diagnostics.hpp"
#include "model/errors.hpp"
#include "model/random.hpp"
#include "filter/run_filter.hpp"
#include "filter/run_options.hpp"
#include "panel.hpp"
#include "search_coordinates.hpp"
#include "side_by_side.hpp"

namespace structpf {
namespace {

using Point = std::array<double, kFree>;
using Matrix = std::array<double, kFree * kFree>;

double Nan() { return std::nan(""); }

// Xor-shifts and multiplications by odd constants can each be undone, so two different 64-bit
// inputs never give the same output.
std::uint64_t Mix(std::uint64_t z) {
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
  return z ^ (z >> 31);
}

// The lower Cholesky factor of a (3 x 3, row-major); false when a is not
// positive definite.
bool Cholesky(const Matrix& a, Matrix& l) {
  l.fill(0.0);
  const auto n = static_cast<std::size_t>(kFree);
  return CholeskyRows(a.data(), n, l.data()) == n;
}

// Moves to the coordinates the walk uses, (ln sigma, mu, ln delta). There a normal step of any
// size still maps back to a positive sigma and delta.
Point ToPoint(const FreeParams& theta) {
  const std::vector<double> u = ToU(theta);
  return {u[0], u[1], u[2]};
}

FreeParams FromPoint(const Point& u) { return FromU({u[0], u[1], u[2]}); }

// The proposal's covariance at the start: 2.38^2 / d times the inverse of the
// observed information where the estimate has it; a coordinate without it
// takes the variance its profile interval implies (a quarter of the
// interval's width in u over 1.96, squared), or else that of an exactly
// observed firm, uncorrelated with the others.
Matrix StartCovariance(const FirmView& firm, double dt, const FirmEstimate& e) {
  // The entries are filled in two ways: where both coordinates have a finite variance the
  // estimate's covariance is copied, and otherwise the diagonal gets a stand-alone variance while
  // the off-diagonal entry stays zero.
  Matrix c{};
  const std::array<double, kFree> exact = ExactObservationScale(firm.nObs, dt, e.estimate.sigma);
  std::array<bool, kFree> has{};
  for (int i = 0; i < kFree; ++i) {
    has[static_cast<std::size_t>(i)] = std::isfinite(e.covarianceU[static_cast<std::size_t>(i * kFree + i)]);
  }
  for (int i = 0; i < kFree; ++i) {
    const auto si = static_cast<std::size_t>(i);
    for (int j = 0; j < kFree; ++j) {
      const auto at = static_cast<std::size_t>(i * kFree + j);
      if (has[si] && has[static_cast<std::size_t>(j)]) {
        c[at] = e.covarianceU[at];
      } else if (i == j) {
        const Interval& ci = e.interval[si];
        // The lower end must be positive for sigma and delta because the width is taken between
        // logarithms; mu is not transformed, so its interval may lie anywhere.
        const bool interval = ci.kind != IntervalKind::kNone && std::isfinite(ci.lower) && std::isfinite(ci.upper) &&
                              (i == kMu || ci.lower > 0.0);
        const double width = !interval ? 0.0 : i == kMu ? ci.upper - ci.lower : std::log(ci.upper / ci.lower);
        // A 95% normal interval spans 2 x 1.96 standard deviations. For sigma between 0.2 and 0.3
        // the width is ln 1.5 = 0.405, so sd is about 0.103 and the variance 0.0107, which the
        // scaling below turns into about 0.0202. A missing or zero-width interval falls back to
        // the exact-observation scale.
        const double sd = width > 0.0 ? width / (2.0 * kNormal975) : exact[si];
        c[at] = sd * sd;
      }
    }
  }
  for (double& x : c) {
    x *= kRandomWalkScale;
  }
  Matrix l{};
  // The factor is computed here just as a test; RunChain factors the returned matrix again for its
  // steps.
  if (!Cholesky(c, l)) {
    // Correlations from a noisy Hessian that leave no positive definite
    // matrix: keep the variances alone.
    for (int i = 0; i < kFree; ++i) {
      for (int j = 0; j < kFree; ++j) {
        if (i != j) {
          c[static_cast<std::size_t>(i * kFree + j)] = 0.0;
        }
      }
    }
  }
  return c;
}

// A start the prior allows: a coordinate outside a bounded prior's bounds is
// moved a thousandth of their width inside them.
Point StartInsidePrior(const Priors& priors, Point u) {
  for (int i = 0; i < kFree; ++i) {
    const auto s = static_cast<std::size_t>(i);
    const Prior& p = priors[s];
    // Other families are skipped, as they have no bounds to be moved inside.
    if (p.family != PriorFamily::kUniform && p.family != PriorFamily::kLogUniform) {
      continue;
    }
    // The bounds are stated for the parameter itself, so those of sigma and delta are logged to
    // compare with u.
    const double lo = i == kMu ? p.a : std::log(p.a);
    const double hi = i == kMu ? p.b : std::log(p.b);
    const double margin = (hi - lo) * 1e-3;
    // A point inside the bounds but closer than the margin is moved too. With mu uniform on -1 to
    // 1 the margin is 0.002, so both 1.5 and 0.9995 become 0.998.
    u[s] = std::min(std::max(u[s], lo + margin), hi - margin);
  }
  return u;
}

// What the runs of a chain have in common. It holds references, so the firm and the settings must
// outlive it, and it has no mutable state: the failure counter is passed in so that chains running
// side by side each count into their own.
struct Runner {
  const FirmView& firm;
  const SampleSettings& s;
  int M;
  int threads;  // inside each run

  // The log-likelihood estimate given the first observation; not a number
  // when the run failed (failed counts it).
  double LogLik(const Point& u, std::uint32_t seed, int& failed) const {
    FilterExtras extras;
    extras.threads = threads;
    // A failed inversion is turned into a value that the chain rejects; any other exception passes
    // through and ends the fit.
    try {
      return FilterFirm(firm, ToModelParams(FromPoint(u), s.r, s.dt), M, SeedWord(seed), {}, extras).logLikGivenFirst;
    } catch (const BracketError&) {
      ++failed;
      return Nan();
    }
  }
};

// What one chain hands back. SampleFirm allocates one per chain before they start and joins them
// once all have finished.
struct ChainOutput {
  std::vector<Draw> draws;
  int accepted = 0;
  int proposed = 0;
  int failed = 0;
  Matrix covariance{};
  // every[m][k][d]: measure m at observation k of kept draw d.
  std::vector<std::vector<std::vector<double>>> every;
};

// The credit measures of a kept draw, from a run of their own.
void KeepCredit(const Runner& run, const Point& u, std::uint32_t seed, Draw& draw, ChainOutput& out) {
  // This run has its own seed stream, and its log-likelihood is not used: the chain goes on with
  // the estimate it accepted, so computing credit measures does not influence where it moves.
  FilterExtras extras;
  extras.credit = true;
  extras.horizon = run.s.horizon;
  extras.threads = run.threads;
  const auto n = static_cast<std::size_t>(run.firm.nObs);
  std::array<const std::vector<double>*, kPosteriorCreditCount> series{};
  FilteredSeries f;
  try {
    f = FilterFirm(run.firm, ToModelParams(FromPoint(u), run.s.r, run.s.dt), run.M, SeedWord(seed), {}, extras);
  } catch (const BracketError&) {
    // A failed run keeps the draw, with its credit measures not a number, since dropping it would
    // distort the sample of theta. It is not added to the chain's count of failures.
    f.meanV.assign(n, Nan());
    f.credit.assign(kCreditMeasureCount, std::vector<double>(n, Nan()));
  }
  // The pointers refer into f, which must stay unchanged from here on. The mean asset value is a
  // series of its own, while the other measures are looked up by name, so their order in f.credit
  // may differ from kPosteriorCredit.
  series[0] = &f.meanV;
  for (int m = 1; m < kPosteriorCreditCount; ++m) {
    series[static_cast<std::size_t>(m)] =
        &f.credit[static_cast<std::size_t>(CreditMeasureIndex(kPosteriorCredit[m]))];
  }
  for (std::size_t m = 0; m < series.size(); ++m) {
    const std::vector<double>& x = *series[m];
    // A run stopped early holds its marker in meanV: no value there.
    draw.last[m] = x.back() == kStoppedMeanV && m == 0 ? Nan() : x.back();
    if (run.s.everyObservation) {
      for (std::size_t k = 0; k < n; ++k) {
        out.every[m][k].push_back(m == 0 && x[k] == kStoppedMeanV ? Nan() : x[k]);
      }
    }
  }
}

// One chain (see the header of sample.hpp): adaptive Metropolis during the
// burn-in, a fixed random walk after it.
ChainOutput RunChain(const Runner& run, int chain, const FreeParams& start, const Matrix& c0) {
  const SampleSettings& s = run.s;
  const auto c = static_cast<std::uint64_t>(chain);
  ChainOutput out;
  if (s.everyObservation) {
    out.every.assign(kPosteriorCreditCount, std::vector<std::vector<double>>(static_cast<std::size_t>(run.firm.nObs)));
  }
  Point u = StartInsidePrior(s.priors, ToPoint(start));
  double lp = LogPriorU(s.priors, u);
  double ll = run.LogLik(u, SampleSeed(s.seed, c, 0, SampleStream::kLikelihood), out.failed);
  // A start that is not a number would make each later acceptance comparison false, and the chain
  // would never leave it.
  if (!std::isfinite(ll) || !std::isfinite(lp)) {
    throw std::runtime_error("chain " + std::to_string(chain + 1) + " has no finite log-likelihood estimate at its "
                             "start (sigma " + FormatNumber(start.sigma) + ", mu " + FormatNumber(start.mu) +
                             ", delta " + FormatNumber(start.delta) + "); expected a start where the filter runs "
                             "through, which more particles may give");
  }
  Matrix covariance = c0;
  Matrix factor{};
  Cholesky(covariance, factor);
  // The running mean and sum of squared deviations of X_0, ..., X_t
  // (Welford), for the adaptive Metropolis's covariance.
  Point mean = u;
  Matrix squares{};
  long long count = 1;
  // Haario, Saksman and Tamminen (2001): C_t = C_0 for t <= t_0, and
  // C_t = s_d Cov(X_0, ..., X_t-1) + s_d epsilon I_d after, here for the
  // iterations up to the first after the burn-in, whose C stays.
  const long long t0 = std::max<long long>(s.burnIn / 2, kFree + 1);
  const long long total = static_cast<long long>(s.burnIn) + s.iterations;
  for (long long t = 1; t <= total; ++t) {
    // With a burn-in of 1000, t0 is 500 and the covariance is renewed at iterations 501 to 1001.
    // Iteration 1001 is included because it is the first to see X_1000; from then on the proposal
    // is fixed, so the kept draws come from an ordinary Metropolis chain.
    if (s.burnIn > 0 && t > t0 && t <= static_cast<long long>(s.burnIn) + 1) {
      Matrix adapted{};
      for (std::size_t e = 0; e < adapted.size(); ++e) {
        // On entering iteration t, count equals t, as X_0 is counted too, so this divides by t -
        // 1, the sample covariance's denominator.
        adapted[e] = kRandomWalkScale * squares[e] / static_cast<double>(count - 1);
      }
      for (int i = 0; i < kFree; ++i) {
        adapted[static_cast<std::size_t>(i * kFree + i)] += kRandomWalkScale * kAdaptEpsilon;
      }
      // Factored into a local matrix so that a failure leaves the last usable covariance and
      // factor in place, still matching one another.
      Matrix l{};
      if (Cholesky(adapted, l)) {
        covariance = adapted;
        factor = l;
      }
    }
    const auto iteration = static_cast<std::uint64_t>(t);
    // Reseeding at each iteration ties the move to the seed, chain and iteration, whatever ran on
    // this thread before. All four draws are taken before the filter run starts.
    RandSeed(SampleSeed(s.seed, c, iteration, SampleStream::kMove));
    std::array<double, kFree> z{};
    for (double& x : z) {
      x = RandNormal();
    }
    const double a = RandUniform();
    Point proposal{};
    for (int i = 0; i < kFree; ++i) {
      double step = 0.0;
      // The step is L z with L lower triangular, so its covariance is L L^T; the entries above the
      // diagonal are zero and are skipped.
      for (int j = 0; j <= i; ++j) {
        step += factor[static_cast<std::size_t>(i * kFree + j)] * z[static_cast<std::size_t>(j)];
      }
      proposal[static_cast<std::size_t>(i)] = u[static_cast<std::size_t>(i)] + step;
    }
    bool accepted = false;
    const double lpProposal = LogPriorU(s.priors, proposal);
    // A proposal the prior rules out is rejected without paying for a filter run.
    if (std::isfinite(lpProposal)) {
      const double llProposal =
          run.LogLik(proposal, SampleSeed(s.seed, c, iteration, SampleStream::kLikelihood), out.failed);
      // The random walk is symmetric, so no proposal ratio enters. If the sum falls from -100 to
      // -101, the move is accepted when a is below exp(-1) = 0.368: a = 0.3 passes and a = 0.5
      // does not. A failed run is rejected by the finite check.
      if (std::isfinite(llProposal) && std::log(a) < (llProposal + lpProposal) - (ll + lp)) {
        u = proposal;
        // The three values change together: ll must remain the very estimate that was accepted for
        // u, because a fresh one would change the chain's target.
        ll = llProposal;
        lp = lpProposal;
        accepted = true;
      }
    }
    if (t <= s.burnIn) {
      // A rejected iteration counts the current point once more, as the chain's distribution
      // requires.
      ++count;
      Point before{};
      for (int i = 0; i < kFree; ++i) {
        const auto si = static_cast<std::size_t>(i);
        before[si] = u[si] - mean[si];
        mean[si] += before[si] / static_cast<double>(count);
      }
      for (int i = 0; i < kFree; ++i) {
        for (int j = 0; j < kFree; ++j) {
          // One factor uses the mean before the update and the other the mean after it, so the
          // means must all be updated first. In one coordinate, X_0 = 1 and X_1 = 3 give before =
          // 2, mean = 2 and a sum of 2 x 1 = 2, hence a variance of 2 / 1 = 2.
          squares[static_cast<std::size_t>(i * kFree + j)] +=
              before[static_cast<std::size_t>(i)] * (u[static_cast<std::size_t>(j)] - mean[static_cast<std::size_t>(j)]);
        }
      }
      continue;
    }
    // Counted before thinning, so the acceptance rate covers every iteration after the burn-in.
    ++out.proposed;
    out.accepted += accepted ? 1 : 0;
    const long long kept = t - s.burnIn;
    // With thin = 10, iterations 10, 20, 30 and so on after the burn-in are kept, and 20000
    // iterations give 2000 draws.
    if (kept % s.thin != 0) {
      continue;
    }
    Draw draw;
    draw.chain = chain;
    draw.iteration = static_cast<int>(kept);
    draw.theta = FromPoint(u);
    draw.logLik = ll;
    // Tells whether this very iteration moved, not whether the point changed since the previous
    // kept draw.
    draw.accepted = accepted;
    KeepCredit(run, u, SampleSeed(s.seed, c, iteration, SampleStream::kCredit), draw, out);
    out.draws.push_back(draw);
  }
  out.covariance = covariance;
  return out;
}

// An empty text means the check passed, which is what the loop in CheckSampleSettings looks for.
std::string Check(bool ok, const std::string& what) { return ok ? std::string() : what; }

}  // namespace

std::uint32_t SampleSeed(std::uint32_t seed, std::uint64_t chain, std::uint64_t iteration, SampleStream stream) {
  std::uint64_t h = 0;
  for (const std::uint64_t word : {static_cast<std::uint64_t>(seed), chain, iteration,
                                   static_cast<std::uint64_t>(stream)}) {
    // Mix maps 0 to 0, so the added constant keeps zero words from leaving h at zero. As h carries
    // over from word to word, the same numbers in another order, such as chain and iteration
    // exchanged, follow another path.
    h = Mix(h + 0x9e3779b97f4a7c15ULL + word);
  }
  return static_cast<std::uint32_t>(h >> 32);
}

std::string CheckSampleSettings(const SampleSettings& s) {
  // The first problem in this order is the one reported. NaN passes for r and for the horizon,
  // whereas an infinite r is refused. With thin = 10 at least 40 iterations are needed.
  for (const std::string& problem :
       {Check(s.dt > 0.0 && std::isfinite(s.dt), "dt must be a positive finite number, got " + FormatNumber(s.dt)),
        Check(std::isfinite(s.r) || std::isnan(s.r), "r must be a finite number, got " + FormatNumber(s.r)),
        Check(s.particles == kAutoParticles || s.particles >= kMinParticles,
              "the particles must be auto or at least " + std::to_string(kMinParticles) + ", got " +
                  std::to_string(s.particles)),
        Check(s.chains >= 1, "the chains must be at least 1, got " + std::to_string(s.chains)),
        Check(s.burnIn >= 0, "the burn-in must be at least 0 iterations, got " + std::to_string(s.burnIn)),
        Check(s.thin >= 1, "the thinning must be at least 1, got " + std::to_string(s.thin)),
        Check(s.iterations >= 4 * std::max(s.thin, 1),
              "the iterations after the burn-in must keep at least 4 draws per chain (4 x thin = " +
                  std::to_string(4 * std::max(s.thin, 1)) + "), got " + std::to_string(s.iterations)),
        Check(std::isnan(s.horizon) || IsHorizon(s.horizon),
              "the horizon must be a positive finite number, got " + FormatNumber(s.horizon)),
        Check(IsThreadCount(s.threads),
              "the threads must be from 1 to " + std::to_string(kMaxThreads) + ", got " +
                  std::to_string(s.threads))}) {
    if (!problem.empty()) {
      return problem;
    }
  }
  return {};
}

double LogLikSpread(const FirmView& firm, const SampleSettings& settings, const FreeParams& theta, int M, int round) {
  // Threads are given to the runs first, and the inside of a run gets more than one when there are
  // at least twice as many threads as runs: 48 threads give 2 each, 8 give 1.
  const Runner run{firm, settings, M, std::max(1, settings.threads / kPilotRuns)};
  std::vector<double> values(kPilotRuns);
  const Point u = ToPoint(theta);
  RunAsIfInTurn(values.size(), settings.threads, [&](std::size_t i) {
    int failed = 0;
    // The round takes the chain's place in the seed and the run's index the iteration's, so a
    // repeated measurement uses fresh random numbers.
    values[i] = run.LogLik(u, SampleSeed(settings.seed, static_cast<std::uint64_t>(round), i, SampleStream::kPilot),
                           failed);
  });
  double sum = 0.0;
  for (const double v : values) {
    if (!std::isfinite(v)) {
      // One failed run makes the spread infinite, which SampleFirm reads as a call for many more
      // particles.
      return HUGE_VAL;
    }
    sum += v;
  }
  const double mean = sum / static_cast<double>(values.size());
  double ss = 0.0;
  for (const double v : values) {
    ss += (v - mean) * (v - mean);
  }
  return std::sqrt(ss / static_cast<double>(values.size() - 1));
}

// Moments and quantiles pool the draws of all chains, while R-hat and the effective sample sizes
// need them separated by chain. The standard deviation needs at least two draws, which the
// settings' minimum of four per chain ensures within SampleFirm.
std::vector<PosteriorSummary> Summarise(const std::vector<Draw>& draws, int chains) {
  const auto nChains = static_cast<std::size_t>(chains);
  std::vector<std::string> names{"sigma", "mu", "delta"};
  for (int m = 0; m < kPosteriorCreditCount; ++m) {
    names.push_back(LastCreditColumn(m));
  }
  std::vector<PosteriorSummary> out;
  for (std::size_t q = 0; q < names.size(); ++q) {
    ChainDraws x(nChains);
    std::vector<double> all;
    for (const Draw& d : draws) {
      const double v = q == 0 ? d.theta.sigma : q == 1 ? d.theta.mu : q == 2 ? d.theta.delta : d.last[q - 3];
      // Draw::chain is used as an index, so it must be below `chains`.
      x[static_cast<std::size_t>(d.chain)].push_back(v);
      all.push_back(v);
    }
    PosteriorSummary s{names[q], Nan(), Nan(), Nan(), Nan(), Nan(), Nan(), Nan(), Nan()};
    double sum = 0.0;
    for (const double v : all) {
      sum += v;
    }
    s.mean = sum / static_cast<double>(all.size());
    double ss = 0.0;
    for (const double v : all) {
      ss += (v - s.mean) * (v - s.mean);
    }
    s.sd = std::sqrt(ss / static_cast<double>(all.size() - 1));
    s.q025 = Quantile(all, 0.025);
    s.q50 = Quantile(all, 0.5);
    s.q975 = Quantile(all, 0.975);
    s.rhat = Rhat(x);
    s.bulkEss = BulkEss(x);
    s.tailEss = TailEss(x);
    out.push_back(s);
  }
  return out;
}

std::array<double, kSummaryColumnCount> SummaryValues(const PosteriorSummary& s) {
  return {s.mean, s.sd, s.q025, s.q50, s.q975, s.rhat, s.bulkEss, s.tailEss};
}

std::vector<std::string> SummaryWarnings(const std::vector<PosteriorSummary>& summary) {
  std::vector<std::string> out;
  for (const PosteriorSummary& s : summary) {
    std::string why;
    if (s.rhat > kRhatWarning) {
      why = "R-hat " + ShortNumber(s.rhat, 4) + " > " + ShortNumber(kRhatWarning);
    }
    // The smaller of the two sizes decides: 900 in bulk and 250 in the tail warn with 250. Both
    // reasons are joined into one line when R-hat is too high as well.
    const double ess = std::min(s.bulkEss, s.tailEss);
    if (ess < kEssWarning) {
      why += (why.empty() ? "" : ", ") + std::string("ESS ") + ShortNumber(ess, 4) + " < " +
             ShortNumber(kEssWarning);
    }
    if (!why.empty()) {
      out.push_back(s.name + ": " + why + "; the chains have not converged or are too short for their summary, "
                    "expected more iterations (or chains)");
    }
  }
  return out;
}

FirmPosterior SampleFirm(const FirmView& firm, const SampleSettings& settings, const StartOverride& given,
                         const std::function<std::string(int k)>& place) {
  const std::string problem = CheckSampleSettings(settings);
  if (!problem.empty()) {
    throw std::invalid_argument(problem);
  }
  const auto began = std::chrono::steady_clock::now();
  FirmPosterior out;
  const bool automatic = settings.particles == kAutoParticles;
  const int estimateM = automatic ? kPilotParticles : settings.particles;
  FitOptions options;
  options.place = place;
  out.estimate = FitFirm(firm, EstimateSettings{settings.r, settings.dt, estimateM, SeedWord(settings.seed),
                                                settings.threads},
                         given, options)
                     .estimate;
  // A reference into out, so out.estimate must not be replaced while the chains run.
  const FreeParams& at = out.estimate.estimate;
  int M = estimateM;
  // Measured for a given particle count too, because the result reports it.
  double sd = LogLikSpread(firm, settings, at, M, 0);
  if (automatic) {
    out.particlesChosen = true;
    // The variance of the log-likelihood estimate falls about as 1 / M; two
    // corrections from the measured spread land in the efficient range.
    for (int round = 1; round <= 2; ++round) {
      // The first correction is made even if the spread is already in range, since it aims at the
      // target itself; the second is skipped once the range is reached.
      if (round > 1 && sd >= kEfficientLogLikSdLow && sd <= kEfficientLogLikSdHigh) {
        break;
      }
      // With M = 250 and a spread of 2.2 the ratio is 2, so 250 x 4 = 1000 particles are wanted.
      // An infinite spread counts as a ratio of 4, and growth is capped at 16 times per round,
      // here 4000.
      const double ratio = std::isfinite(sd) ? sd / kTargetLogLikSd : 4.0;
      const double wanted = std::ceil(static_cast<double>(M) * std::min(ratio * ratio, 16.0));
      const int next = static_cast<int>(
          std::min(std::max(wanted, static_cast<double>(kMinAutoParticles)), static_cast<double>(kMaxAutoParticles)));
      if (next == M && round > 1) {
        break;
      }
      M = next;
      sd = LogLikSpread(firm, settings, at, M, round);
    }
  }
  out.particles = M;
  out.logLikSd = sd;
  const Matrix c0 = StartCovariance(firm, settings.dt, out.estimate);
  out.startCovariance = c0;

  const auto nChains = static_cast<std::size_t>(settings.chains);
  std::vector<ChainOutput> chains(nChains);
  const Runner run{firm, settings, M, RunThreads(settings.threads, nChains)};
  // All chains start from the same point and covariance and differ by their index in the seeds.
  // Each writes to its own preallocated element, so no lock is needed.
  RunAsIfInTurn(nChains, settings.threads,
                       [&](std::size_t c) { chains[c] = RunChain(run, static_cast<int>(c), at, c0); });
  if (settings.everyObservation) {
    out.everyCredit.assign(kPosteriorCreditCount,
                           std::vector<std::vector<double>>(static_cast<std::size_t>(firm.nObs)));
  }
  for (ChainOutput& c : chains) {
    out.draws.insert(out.draws.end(), c.draws.begin(), c.draws.end());
    // The settings check requires iterations after the burn-in, so proposed is not zero.
    out.acceptance.push_back(static_cast<double>(c.accepted) / static_cast<double>(c.proposed));
    out.adaptedCovariance.push_back(c.covariance);
    out.failedRuns += c.failed;
    for (std::size_t m = 0; m < c.every.size(); ++m) {
      for (std::size_t k = 0; k < c.every[m].size(); ++k) {
        // Appended in the same chain order as the draws, which keeps index d here and in `draws`
        // on the same draw.
        std::vector<double>& to = out.everyCredit[m][k];
        to.insert(to.end(), c.every[m][k].begin(), c.every[m][k].end());
      }
    }
  }
  out.summary = Summarise(out.draws, settings.chains);
  // The time includes the maximum-likelihood fit and the pilot runs, not the chains alone.
  out.elapsedSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
  return out;
}

}  // namespace structpf
