/*
 * Runs the particle filter over one firm and turns its output per observation into
 * log-likelihoods, credit measures and the position of an early stop. FilterFirm makes a single
 * run into fresh vectors, while FirmLikelihood keeps its buffers, seed and counters for many runs
 * at changing parameters. Ahead makes such runs on several threads, each with a FirmLikelihood of
 * its own, and parks the results in a shared PointRuns. The counters and console of the calling
 * object change only when the returned entries are called, and AtPoints calls them in order.
 */
#include "likelihood.hpp"

#include <algorithm>
#include <cmath>
#include <exception>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>

#include "console_log.hpp"
#include "data/number_text.hpp"
#include "side_by_side.hpp"
#include "filter/run_filter.hpp"
#include "model/call_value.hpp"
#include "model/console.hpp"

namespace structpf {
namespace {

// values[from] + ... + values[n - 1], in order.
double Sum(const std::vector<double>& values, std::size_t from) {
  // A start at or past the end gives 0, as for a firm of one observation summed from 1.
  double sum = 0.0;
  for (std::size_t k = from; k < values.size(); ++k) {
    sum += values[k];
  }
  return sum;
}

// Callers check before they convert M to an unsigned size, since a negative M would turn into a
// huge allocation.
void CheckParticles(int M) {
  if (M < kMinParticles) {
    throw std::invalid_argument("the filter needs at least " + std::to_string(kMinParticles) +
                                " particles, got " + std::to_string(M));
  }
}

// The values that AtPoints collects, one entry per point.
struct PointRuns {
  std::vector<double> values;
  std::vector<ConsoleRecord> consoles;
  std::vector<std::exception_ptr> failures;
  // A char and not a bool, because the packed elements of std::vector<bool> share bytes and
  // threads write neighbouring entries at the same time.
  std::vector<char> done;  // the point was run here; otherwise the caller runs it
  std::vector<int> stops;  // where its run stopped early, or -1
};

// Points [first, last) of `points` side by side, `side` at a time with
// `inner` threads inside each run, each thread with a likelihood of its own
// (for buffers of its own).
void RunPointsSideBySide(const FirmView& firm, double r, double dt, int M, int seed,
                         const std::vector<FreeParams>& points, std::size_t first, std::size_t last, int side,
                         int inner, PointRuns& runs) {
  // One slot per thread, filled at that thread's first point and reused for its later ones, so
  // buffers are allocated once per thread rather than once per point.
  std::vector<std::optional<FirmLikelihood>> own(static_cast<std::size_t>(side));
  try {
    RunSideBySide(last - first, side, [&](std::size_t k, std::size_t thread) {
      const std::size_t p = first + k;
      std::optional<FirmLikelihood>& likelihood = own[thread];
      if (!likelihood) {
        try {
          likelihood.emplace(firm, r, dt, M, seed, inner);
        } catch (...) {
          return;  // no buffers for runs of its own: the point is run by the caller
        }
      }
      try {
        const ScopedConsole installed(runs.consoles[p]);
        runs.values[p] = (*likelihood)(points[p]);
      } catch (...) {
        // Kept instead of thrown, so that the failure surfaces when the entry of this point is
        // called and the other points still run.
        runs.failures[p] = std::current_exception();
      }
      // Right after a failure too: operator() resets its stop to -1 before anything can throw, so
      // this is no leftover from the thread's previous point.
      runs.stops[p] = likelihood->lastStop();
      // Set for a failed point as well, whose exception is then rethrown rather than the run
      // repeated.
      runs.done[p] = 1;
    });
  } catch (const std::system_error&) {
    // No thread could be started: the caller runs every point left.
  }
}

}  // namespace

// The values are matched by position, and r and dt sit between the free parameters; all are
// doubles, so a swap would compile unnoticed.
ModelParams ToModelParams(const FreeParams& theta, double r, double dt) {
  return ModelParams{theta.sigma, r, theta.mu, dt, theta.delta};
}

// The step of observation 0 is left out because no return within the series spans it: steps 0.1,
// 0.25, 0.75 give (0.25 + 0.75) / 2 = 0.5.
double StepPerReturn(const FirmView& firm, double dt) {
  if (firm.dt == nullptr || firm.nObs < 1) {
    return dt;
  }
  if (firm.nObs == 1) {
    return firm.dt[0];
  }
  // Equal steps are returned as they stand, since summing and dividing could round away from the
  // common value.
  bool equal = true;
  double sum = 0.0;
  for (int k = 1; k < firm.nObs; ++k) {
    equal = equal && firm.dt[k] == firm.dt[1];
    sum += firm.dt[k];
  }
  return equal ? firm.dt[1] : sum / (firm.nObs - 1);
}

double InvertFirstObservation(const FirmView& firm, const ModelParams& p) {
  if (firm.nObs < 1) {
    throw std::invalid_argument("the first observation is needed to start the particles, and there is none");
  }
  return GetlnV_center(firm.equity[0], firm.debt[0], firm.maturity[0], ParamsAt(p, TermsOf(firm), 0));
}

FilteredSeries FilterFirm(const FirmView& firm, const ModelParams& p, int M, int seed, const std::vector<double>& x0,
                          const FilterExtras& extras) {
  CheckParticles(M);
  const auto m = static_cast<std::size_t>(M);
  if (!x0.empty() && x0.size() != m) {
    throw std::invalid_argument("the initial cloud holds " + std::to_string(x0.size()) + " values for " +
                                std::to_string(M) + " particles");
  }
  // The inversion runs only without a given cloud, so with one it can neither fail nor demand a
  // first observation.
  const std::vector<double> start = x0.empty() ? std::vector<double>(m, InvertFirstObservation(firm, p)) : x0;
  const auto n = static_cast<std::size_t>(firm.nObs > 0 ? firm.nObs : 0);
  FilteredSeries out;
  out.logLik.resize(n);
  out.meanV.resize(n);
  RunOptions options;
  options.horizon = extras.horizon;
  options.threads = extras.threads;
  if (extras.credit) {
    // Every series gets its full length before its address is handed to the filter; resizing one
    // afterwards would leave the filter writing through a stale pointer.
    out.credit.assign(kCreditMeasureCount, std::vector<double>(n));
    for (int m = 0; m < kCreditMeasureCount; ++m) {
      // The table entry holds a pointer to member, which picks the output pointer of measure m in
      // options.credit.
      options.credit.*kCreditMeasures[m].member = out.credit[static_cast<std::size_t>(m)].data();
    }
  }
  RunFilter(start.data(), M, p, seed, firm.equity, firm.debt, firm.maturity, TermsOf(firm), firm.nObs,
            out.logLik.data(), out.meanV.data(), options);
  out.sumLogLik = Sum(out.logLik, 0);
  out.logLikGivenFirst = Sum(out.logLik, 1);
  out.stoppedAt = FirstStop(out.meanV.data(), firm.nObs);
  return out;
}

// Compares exactly because kStoppedMeanV is a marker value, not a computed mean.
int FirstStop(const double* meanV, int nObs) {
  for (int k = 0; k < nObs; ++k) {
    if (meanV[k] == kStoppedMeanV) {
      return k;
    }
  }
  return -1;
}

// Indexes the firm's arrays directly, so FirstStop's -1 must be ruled out before the call. The
// text counts from one: index 4 of 250 reads "observation 5 of 250".
std::string FilterStoppedMessage(const FirmView& firm, int observation, const std::string& place) {
  const auto k = static_cast<std::size_t>(observation);
  return "the filter stopped at observation " + std::to_string(observation + 1) + " of " +
         std::to_string(firm.nObs) + (place.empty() ? std::string() : " (" + place + ")") + ", equity " +
         FormatNumber(firm.equity[k]) + ", debt " + FormatNumber(firm.debt[k]) + ", maturity " +
         FormatNumber(firm.maturity[k]) + ": no particle's asset value explains that equity (the weights summed " +
         "to zero or were not a number); from there on mean_asset_value is -9999 and the credit measures are nan";
}

CreditValues LastCreditAt(const FirmView& firm, double r, double dt, int M, int seed, const FreeParams& theta,
                          double horizon, int threads) {
  // FirmLikelihood's run: every particle at the inversion of the first
  // observation, which FilterFirm takes when given no cloud.
  const FilteredSeries run =
      FilterFirm(firm, ToModelParams(theta, r, dt), M, seed, {}, FilterExtras{true, horizon, threads});
  CreditValues last{};
  for (int m = 0; m < kCreditMeasureCount; ++m) {
    // The series cannot be empty here: with no cloud given, FilterFirm throws for a firm without
    // observations.
    last[static_cast<std::size_t>(m)] = run.credit[static_cast<std::size_t>(m)].back();
  }
  return last;
}

FirmLikelihood::FirmLikelihood(const FirmView& firm, double r, double dt, int M, int seed, int threads)
    : firm_(firm), r_(r), dt_(dt), M_(M), seed_(seed) {
  options_.threads = threads;
  CheckParticles(M);
  if (firm.nObs < 1) {
    throw std::invalid_argument("a likelihood needs at least one observation");
  }
  x0_.resize(static_cast<std::size_t>(M));
  logLik_.resize(static_cast<std::size_t>(firm.nObs));
  meanV_.resize(static_cast<std::size_t>(firm.nObs));
}

// Counts the evaluation and clears the last stop before any work, so an evaluation that throws is
// counted too and reports no stop of an earlier one.
double FirmLikelihood::operator()(const FreeParams& theta) {
  ++evaluations_;
  lastStop_ = -1;
  const ModelParams p = ToModelParams(theta, r_, dt_);
  const double start = InvertFirstObservation(firm_, p);
  // The starting value depends on theta, so the reused cloud is refilled for each evaluation.
  for (double& x : x0_) {
    x = start;
  }
  RunFilter(x0_.data(), M_, p, seed_, firm_.equity, firm_.debt, firm_.maturity, TermsOf(firm_), firm_.nObs,
            logLik_.data(), meanV_.data(), options_);
  for (int k = 0; k < firm_.nObs; ++k) {
    if (meanV_[static_cast<std::size_t>(k)] == kStoppedMeanV) {
      lastStop_ = k;
      furthestStop_ = std::max(furthestStop_, k);
      break;
    }
  }
  return Sum(logLik_, 1);
}

// If an entry throws, the later ones are not called and so add nothing to the counters or the
// console.
std::vector<double> FirmLikelihood::AtPoints(const std::vector<FreeParams>& points) {
  const std::vector<std::function<double()>> ahead = Ahead(points);
  std::vector<double> values;
  values.reserve(ahead.size());
  for (const std::function<double()>& value : ahead) {
    values.push_back(value());
  }
  return values;
}

// The entries refer to this object, which must stay alive and in place until the last of them has
// been called.
std::vector<std::function<double()>> FirmLikelihood::Ahead(const std::vector<FreeParams>& points) {
  const std::size_t n = points.size();
  std::vector<std::function<double()>> out;
  out.reserve(n);
  // Runs side by side beyond the cores present would only take turns.
  const auto threads = static_cast<std::size_t>(std::min(options_.threads, CoresPresent()));
  if (threads <= 1 || n <= 1) {
    for (const FreeParams& theta : points) {
      // theta is copied into the entry, so the caller's list of points may go away first.
      out.emplace_back([this, theta] { return (*this)(theta); });
    }
    return out;
  }
  // Split the threads as wide as the points allow: at a few hundred
  // particles a run gains little from threads of its own, and runs side by
  // side share nothing. Points past the last full round share out all the
  // threads instead of leaving most of them idle.
  const auto runs = std::make_shared<PointRuns>(PointRuns{std::vector<double>(n), std::vector<ConsoleRecord>(n),
                                                          std::vector<std::exception_ptr>(n), std::vector<char>(n, 0),
                                                          std::vector<int>(n, -1)});
  // Integer division keeps the full rounds: 10 points on 4 threads give 10 / 4 * 4 = 8, and the
  // remaining 2 points then run with 4 / 2 = 2 threads each.
  const std::size_t rounds = n / threads * threads;
  if (rounds > 0) {
    RunPointsSideBySide(firm_, r_, dt_, M_, seed_, points, 0, rounds, static_cast<int>(threads), 1, *runs);
  }
  if (rounds < n) {
    const auto rest = static_cast<int>(n - rounds);
    RunPointsSideBySide(firm_, r_, dt_, M_, seed_, points, rounds, n, rest, static_cast<int>(threads) / rest, *runs);
  }
  for (std::size_t p = 0; p < n; ++p) {
    // Each entry shares ownership of the results, which therefore live on after this call returns.
    out.emplace_back([this, runs, p, theta = points[p]] {
      if (!runs->done[p]) {
        return (*this)(theta);
      }
      // Repeats the bookkeeping operator() would do on this object; a stop of -1 leaves the
      // furthest stop as it was.
      ++evaluations_;
      lastStop_ = runs->stops[p];
      furthestStop_ = std::max(furthestStop_, lastStop_);
      // Comes before the rethrow, so what a failed point said is still told.
      runs->consoles[p].TellTo(CurrentConsole());
      if (runs->failures[p]) {
        std::rethrow_exception(runs->failures[p]);
      }
      return runs->values[p];
    });
  }
  return out;
}

// Errors are relative, so observations weigh alike whatever the asset value: 110 and 95 against
// 100 and 100 give sqrt((0.01 + 0.0025) / 2), about 0.079.
double RelativeTrackingError(const std::vector<double>& filtered, const std::vector<double>& truth) {
  if (filtered.size() != truth.size() || truth.empty()) {
    throw std::invalid_argument("a tracking error needs two series of one common, non-zero length");
  }
  double sum = 0.0;
  for (std::size_t k = 0; k < truth.size(); ++k) {
    const double e = filtered[k] / truth[k] - 1.0;
    sum += e * e;
  }
  return std::sqrt(sum / static_cast<double>(truth.size()));
}

}  // namespace structpf
