#include "estimate.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <stdexcept>
#include <utility>
#include <vector>

#include "data/number_text.hpp"
#include "hessian.hpp"
#include "local_search.hpp"
#include "profile.hpp"
#include "search_coordinates.hpp"
#include "side_by_side.hpp"
#include "model/call_value.hpp"

namespace structpf {
namespace {

// BOBYQA's first trust region: 10 % in sigma, 0.3 sigma in mu (mu is known
// to about sigma / sqrt(years of data)), 35 % in delta, which the data pin
// down least; about a standard error of a firm of a few hundred daily
// observations in each. Its last radius is a hundredth of that: a
// hundredth of a standard error, where the model's points still differ by
// more than the log-likelihood's roughness near its maximum.
constexpr double kStepLnSigma = 0.1, kStepMuPerSigma = 0.3, kStepLnDelta = 0.3;
constexpr double kFinalStepFraction = 0.01;
// From an estimate of nearly the same data (the window before, its
// observations mostly this one's), whose standard errors are known, the
// first trust region is one of them in each coordinate (never wider than the
// step above, nor narrower than a tenth of it): the maximum has moved a
// fraction of a standard error, and the log-likelihood at a standard error's
// distance falls by about 1/2, far above its roughness, so that BOBYQA's first
// quadratic already fits the peak.
constexpr double kWarmStepInStdErrors = 1.0;
// The curvature at BOBYQA's result (the standard errors' points) predicts
// how far short of the maximum it stopped; beyond this Nelder-Mead polishes.
// The log-likelihood's roughness can mislead BOBYQA's models and end it
// early (at low leverage and 3 % pricing noise, 0.002 to 0.06 short on firms
// of 500 observations, predicted at 0.0015 to 0.06), while the prediction
// itself carries about 1e-3 of that roughness where BOBYQA did end at the
// maximum.
constexpr double kShortfall = 5e-4;
// The polish: Nelder-Mead with a first simplex of a fifth of BOBYQA's first
// step, until the values at its vertices agree within kPolishFtolAbs; after
// a run that gains at least kRestartGain the standard errors are taken at
// its result, and it is restarted from there only while their quadratic
// still says it stopped more than kShortfall short (and the last run gained
// that much). Where the log-likelihood is rough a single run to 1e-4 can end
// up to 0.002 short, which the quadratic then sees; the standard errors'
// points, wanted at the result anyway, decide that in place of a further run
// of 50 to 80 points that mostly confirmed the maximum.
constexpr double kPolishStepFraction = 0.2;
// Where the quadratic is not concave (a direction with no curvature, delta
// running out to the edge of its box, say), Subplex from BOBYQA's first
// step walks along it first, until a cycle over its subspaces gains less
// than this: BOBYQA's region, which only shrinks, can stop on such a slope
// far from the edge (0.08 below the profile's maximum on a firm of 500
// observations at 1000 particles).
constexpr double kWalkFtolAbs = 1e-4;
constexpr double kPolishFtolAbs = 1e-4;
constexpr double kRestartGain = 1e-3;
// A firm needs about 40 to 300 evaluations in all; the limit, shared by the
// whole search, only ends one that has stopped making progress.
constexpr int kMaxEvaluations = 2000;

// Steps of StandardErrors (see the header): the pilot at half an exactly
// observed firm's standard error, the Hessian at a fifth of the pilot's, held
// within a factor of ten of the pilot.
constexpr double kPilotFraction = 0.5;
constexpr double kStepFraction = 0.2;
constexpr double kStepRange = 10.0;

// An estimate within 1 % of the box's width from its edge (in u) is taken as
// on the edge: the search only approaches an edge that far when the
// log-likelihood keeps rising toward it (a delta of 1.15e-6 against the box's
// 1e-6, say), and there the curvature says nothing about the uncertainty.
constexpr double kEdgeFraction = 0.01;

// A profile that rises above the estimate's log-likelihood by more than
// this is noted: the estimate was not
// the maximum.
constexpr double kProfileRiseNoted = 1e-3;

// The delta start's floor; see DefaultStart.
constexpr double kStartDeltaFloor = 1e-3;
// The sigma fixed point: relative change that ends it, and a limit on passes
// (it settles within about ten).
constexpr double kStartSigmaTolerance = 1e-6;
constexpr int kStartSigmaPasses = 100;

// Notes on one estimate, joined by "; ".
void AddNote(std::string& note, const std::string& text) {
  if (!note.empty()) {
    note += "; ";
  }
  note += text;
}

double Clamp(double x, double lo, double hi) { return std::min(std::max(x, lo), hi); }

struct Moments {
  double mean;
  double variance;       // 1/m sum (x - mean)^2
  double autocovariance;  // 1/m sum (x_k - mean)(x_k+1 - mean), lag one
};

// The moments of the values x[0 .. m-1].
Moments MomentsOf(const std::vector<double>& x) {
  const std::size_t m = x.size();
  double sum = 0.0;
  for (std::size_t k = 0; k < m; ++k) {
    sum += x[k];
  }
  const double mean = sum / static_cast<double>(m);
  double ss = 0.0;
  double cross = 0.0;
  for (std::size_t k = 0; k < m; ++k) {
    ss += (x[k] - mean) * (x[k] - mean);
    if (k + 1 < m) {
      cross += (x[k] - mean) * (x[k + 1] - mean);
    }
  }
  return Moments{mean, ss / static_cast<double>(m), cross / static_cast<double>(m)};
}

// The moments of the returns of a series of log levels, each return
// level[k + 1] - level[k] as if it spanned `step`: where the firm has a step
// per observation, the return into observation k + 1 spans dt[k + 1], and
// its mean is carried by step / dt[k + 1] and its spread by the square root
// of that (the moments of a random walk's increments); a firm without steps
// of its own, or whose steps all equal `step`, keeps its returns as they are.
Moments ReturnMoments(const std::vector<double>& level, const FirmView& firm, double step) {
  const std::size_t m = level.size() - 1;
  std::vector<double> x(m);
  for (std::size_t k = 0; k < m; ++k) {
    x[k] = level[k + 1] - level[k];
  }
  if (firm.dt == nullptr) {
    return MomentsOf(x);
  }
  std::vector<double> spread(m);
  for (std::size_t k = 0; k < m; ++k) {
    const double scale = step / firm.dt[k + 1];
    spread[k] = x[k] * std::sqrt(scale);
    x[k] = x[k] * scale;
  }
  Moments moments = MomentsOf(spread);
  moments.mean = MomentsOf(x).mean;
  return moments;
}

// Volatility per unit of time from the moments of noisy returns: a white
// noise adds twice its variance to the variance and minus its variance to the
// lag-one autocovariance. Never below half the raw volatility, as the
// autocovariance of a few hundred returns is itself noisy.
double NoiseFreeVolatility(const Moments& m, double dt) {
  const double corrected = m.variance + 2.0 * std::min(m.autocovariance, 0.0);
  return std::sqrt(std::max(corrected, m.variance * 0.25) / dt);
}

// The Wald interval of a parameter is trusted where the log-likelihood at
// each of its two ends, the other coordinates where the quadratic of the
// standard errors puts their maximum given it (u_o + C_oi / C_ii (t - u_i),
// C the inverse information), has dropped from the estimate's by 1.92 within
// this share of 1.92: a profile quadratic on that side to within a factor
// of 1.25 in curvature, whose end lies within about 12 % of a standard error
// of the Wald end. (In ln delta the drop above the estimate is often two to
// four times that below it.)
constexpr double kWaldEndTolerance = 0.25;

// Where the Wald interval of each parameter cannot be trusted: an estimate
// on the edge of the box, no standard error (a log-likelihood not concave
// at the estimate), a Wald interval that reaches past the box, or one whose
// ends the log-likelihood does not drop to as a quadratic would (checked
// at two points per parameter, side by side).
std::array<bool, kFree> WaldUntrusted(FirmLikelihood& likelihood, const FirmEstimate& out,
                                      const std::array<double, kFree * kFree>& covarianceU) {
  const std::vector<double> u = ToU(out.estimate);
  std::array<bool, kFree> untrusted{};
  std::vector<int> checked;
  std::vector<FreeParams> ends;
  for (int i = 0; i < kFree; ++i) {
    const auto s = static_cast<std::size_t>(i);
    const double seU = StdErrorInU(out.stdError, out.estimate, i);
    untrusted[s] = out.onEdge[s] || !std::isfinite(seU) || u[s] - kNormal975 * seU < LowerU()[s] ||
                   u[s] + kNormal975 * seU > UpperU()[s];
    if (untrusted[s]) {
      continue;
    }
    checked.push_back(i);
    for (const double side : {-1.0, 1.0}) {
      const double shift = side * kNormal975 * seU;
      std::vector<double> at = u;
      for (int j = 0; j < kFree; ++j) {
        const double c = covarianceU[s * kFree + static_cast<std::size_t>(j)];
        if (j != i && std::isfinite(c)) {
          at[static_cast<std::size_t>(j)] += c / (seU * seU) * shift;
        }
      }
      at[s] += shift;
      ends.push_back(FromU(at));
    }
  }
  const std::vector<double> values = likelihood.AtPoints(ends);
  for (std::size_t c = 0; c < checked.size(); ++c) {
    for (std::size_t side = 0; side < 2; ++side) {
      const double drop = out.logLik - values[2 * c + side];
      if (!(std::fabs(drop - kProfileDrop) <= kWaldEndTolerance * kProfileDrop)) {
        untrusted[static_cast<std::size_t>(checked[c])] = true;
      }
    }
  }
  return untrusted;
}

// A profile interval for each parameter flagged in `profile`, its two ends
// found side by side, each end on a likelihood of its own whose every run
// takes its share of the threads among the ends still being found: the
// ends of one firm take unequal numbers of runs (36 to 66 for the four of a
// firm of 500 observations), and the threads of those found first go to the
// others. Returns the filter runs they took.
int ProfileWhereFlagged(const FirmLikelihood& likelihood, const EstimateSettings& settings,
                        const std::array<bool, kFree>& profile, FirmEstimate& out) {
  const std::array<double, kFree> exact =
      ExactObservationScale(likelihood.firm().nObs, likelihood.dt(), out.estimate.sigma);
  std::array<double, kFree> scale{};
  std::vector<std::pair<int, bool>> ends;  // parameter, upper end
  for (int i = 0; i < kFree; ++i) {
    const auto s = static_cast<std::size_t>(i);
    const double seU = StdErrorInU(out.stdError, out.estimate, i);
    scale[s] = std::isfinite(seU) ? seU : exact[s];
    if (profile[s]) {
      ends.emplace_back(i, false);
      ends.emplace_back(i, true);
    }
  }
  if (ends.empty()) {
    return 0;
  }
  std::vector<ProfileEnd> found(ends.size());
  std::vector<int> runs(ends.size(), 0);
  ThreadShare share(settings.threads);
  RunAsIfInTurn(ends.size(), settings.threads, [&](std::size_t k) {
    const ThreadShare::Running running(share, k);
    FirmLikelihood own(likelihood.firm(), settings.r, settings.dt, settings.particles, settings.seed);
    const LogLikelihood shared = [&](const FreeParams& theta) {
      own.SetThreads(running.threads());
      return own(theta);
    };
    const LogLikelihoodsAhead ahead = [&](const std::vector<FreeParams>& thetas) {
      own.SetThreads(running.threads());
      return own.Ahead(thetas);
    };
    found[k] = ProfileIntervalEnd(shared, out.estimate, out.logLik, ends[k].first, scale, ends[k].second, ahead);
    runs[k] = own.evaluations();
  });
  int total = 0;
  for (std::size_t k = 0; k < ends.size(); k += 2) {
    const int i = ends[k].first;
    const ProfileEnd& lower = found[k];
    const ProfileEnd& upper = found[k + 1];
    out.interval[static_cast<std::size_t>(i)] =
        Interval{lower.value, upper.value, IntervalKind::kProfile, lower.atEdge, upper.atEdge};
    const double highest = std::max(lower.highest, upper.highest);
    if (highest > out.logLik + kProfileRiseNoted) {
      AddNote(out.note, std::string("the profile of ") + Name(i) + " rose " + ShortNumber(highest - out.logLik, 3) +
                            " above the estimate's log-likelihood, so the estimate is not the maximum");
    }
    total += runs[k] + runs[k + 1];
  }
  return total;
}

// One local search from u with the first step `step` (and, for BOBYQA, the
// last `finalStep`), which leaves u at the best point found (best its
// value), within what is left of the shared budget once `spent` evaluations
// are; false when the budget is spent. BOBYQA takes its first points'
// values from `ahead`.
bool SearchWithinBudget(LocalMethod method, double ftolAbs, const std::vector<double>& step,
                        const std::vector<double>& finalStep, const LocalObjective& objective, int spent,
                        std::vector<double>& u, double& best, std::string& note, const EvaluationsAhead& ahead = {}) {
  const int left = kMaxEvaluations - spent;
  if (left <= 0) {
    return false;
  }
  LocalResult result = MaximiseLocally(objective, u, LocalSearch{method, LowerU(), UpperU(), step, ftolAbs, left,
                                                                 finalStep, ahead});
  u = std::move(result.u);
  best = result.value;
  if (result.stop == LocalStop::kRoundoff) {
    note = "the optimiser was limited by rounding";
  }
  return result.stop != LocalStop::kEvaluationLimit;
}

}  // namespace

std::array<Interval, 3> WaldIntervals(const FreeParams& estimate, const FreeParams& stdError) {
  const double nan = std::nan("");
  std::array<Interval, 3> out{};
  const std::vector<double> u = ToU(estimate);
  for (int i = 0; i < kFree; ++i) {
    const auto s = static_cast<std::size_t>(i);
    // The standard error in the optimiser's coordinate, back from the delta method.
    const double seU = StdErrorInU(stdError, estimate, i);
    if (!std::isfinite(seU)) {
      out[s] = Interval{nan, nan, IntervalKind::kNone};
      continue;
    }
    out[s] = Interval{FromUCoordinate(u[s] - kNormal975 * seU, i), FromUCoordinate(u[s] + kNormal975 * seU, i),
                      IntervalKind::kWald};
  }
  return out;
}

std::string FilterStopMessage(const FirmView& firm, int observation, int evaluations, const std::string& place) {
  const auto k = static_cast<std::size_t>(observation);
  return "the filter stopped at observation " + std::to_string(observation + 1) + " of " +
         std::to_string(firm.nObs) + (place.empty() ? std::string() : " (" + place + ")") + ", equity " +
         FormatNumber(firm.equity[k]) + ", debt " + FormatNumber(firm.debt[k]) + ", maturity " + FormatNumber(firm.maturity[k]) +
         " (equity / debt " + FormatNumber(firm.equity[k] / firm.debt[k]) + "), at every one of the " +
         std::to_string(evaluations) + " points the optimiser tried: no particle's asset value explains that " +
         "equity (the weights summed to zero or were not a number), so there is no log-likelihood. Check that " +
         "observation for a data error (equity and debt in one unit, a maturity in the unit of dt); a firm this " +
         "near default is better estimated on its series before that observation; more particles or other start " +
         "values may get the filter past it";
}

void CheckStepsAndRates(const FirmView& firm, double r, double dt) {
  const auto positive = [](double x) { return x > 0.0 && std::isfinite(x); };
  if (firm.dt == nullptr && !positive(dt)) {
    throw std::invalid_argument("dt must be a positive finite number, got " + FormatNumber(dt));
  }
  if (firm.r == nullptr && !std::isfinite(r)) {
    throw std::invalid_argument("r must be a finite number, got " + FormatNumber(r));
  }
  for (int k = 0; k < firm.nObs; ++k) {
    if (firm.dt != nullptr && !positive(firm.dt[k])) {
      throw std::invalid_argument("the step of observation " + std::to_string(k + 1) +
                                  " must be a positive finite number, got " + FormatNumber(firm.dt[k]));
    }
    if (firm.r != nullptr && !std::isfinite(firm.r[k])) {
      throw std::invalid_argument("the rate of observation " + std::to_string(k + 1) +
                                  " must be a finite number, got " + FormatNumber(firm.r[k]));
    }
  }
}

std::string TooFewObservations(int nObs, int minimum, const std::string& purpose) {
  return Counted(static_cast<std::size_t>(std::max(nObs, 0)), "observation") + ", fewer than the minimum of " +
         std::to_string(minimum) + " for " + purpose;
}

FreeParams DefaultStart(const FirmView& firm, double r, double dt) {
  CheckStepsAndRates(firm, r, dt);
  if (firm.nObs < kMinEstimationObservations) {
    throw std::invalid_argument("default start values need at least " + std::to_string(kMinEstimationObservations) +
                                " observations, the firm has " + std::to_string(firm.nObs));
  }
  const auto n = static_cast<std::size_t>(firm.nObs);
  // The returns are taken as spanning the first return's step: the moments
  // below are per that step, and carried to one unit of time by it.
  const double step = firm.dt != nullptr ? firm.dt[1] : dt;
  const ObservationTerms terms = TermsOf(firm);
  std::vector<double> level(n);
  for (std::size_t k = 0; k < n; ++k) {
    level[k] = std::log(firm.equity[k]);
  }
  const Moments equity = ReturnMoments(level, firm, step);
  const double delta = std::max(std::sqrt(std::max(-equity.autocovariance, 0.0)), kStartDeltaFloor);

  // Leverage E / (E + K exp(-r T)) carries the equity volatility to the
  // assets to first order; the fixed point below refines it.
  double leverage = 0.0;
  for (std::size_t k = 0; k < n; ++k) {
    const double rk = terms.r != nullptr ? terms.r[k] : r;
    leverage += firm.equity[k] / (firm.equity[k] + firm.debt[k] * std::exp(-(rk * firm.maturity[k])));
  }
  leverage /= static_cast<double>(n);
  double sigma = Clamp(NoiseFreeVolatility(equity, step) * leverage, kSigmaMin, kSigmaMax);
  Moments assets{};
  for (int pass = 0; pass < kStartSigmaPasses; ++pass) {
    const ModelParams p{sigma, r, 0.0, dt, delta};
    for (std::size_t k = 0; k < n; ++k) {
      level[k] = GetlnV_center(firm.equity[k], firm.debt[k], firm.maturity[k], ParamsAt(p, terms, static_cast<int>(k)));
    }
    assets = ReturnMoments(level, firm, step);
    const double next = Clamp(NoiseFreeVolatility(assets, step), kSigmaMin, kSigmaMax);
    const bool settled = std::fabs(next - sigma) <= kStartSigmaTolerance * sigma;
    sigma = next;
    if (settled) {
      break;
    }
  }
  const double mu = assets.mean / step + sigma * sigma * 0.5;
  return FreeParams{sigma, Clamp(mu, kMuMin, kMuMax), Clamp(delta, kDeltaMin, kDeltaMax)};
}

std::string CheckStart(const StartOverride& given) {
  const std::optional<double>* const values[kFree] = {&given.sigma, &given.mu, &given.delta};
  for (int i = 0; i < kFree; ++i) {
    const std::optional<double>& value = *values[i];
    const double lo = BoxEdge(i, false);
    const double hi = BoxEdge(i, true);
    if (value && !(*value >= lo && *value <= hi)) {
      return std::string(Name(i)) + " = " + FormatNumber(*value) + " is outside the search box; expected a value from " +
             FormatNumber(lo) + " to " + FormatNumber(hi);
    }
  }
  return {};
}

FreeParams ResolveStart(const FirmView& firm, double r, double dt, const StartOverride& given) {
  const std::string problem = CheckStart(given);
  if (!problem.empty()) {
    throw std::invalid_argument(problem);
  }
  if (given.complete()) {
    return FreeParams{*given.sigma, *given.mu, *given.delta};
  }
  const FreeParams computed = DefaultStart(firm, r, dt);
  return FreeParams{given.sigma.value_or(computed.sigma), given.mu.value_or(computed.mu),
                    given.delta.value_or(computed.delta)};
}

StandardErrorFit StandardErrors(FirmLikelihood& likelihood, const FreeParams& estimate, double logLik,
                                const std::array<bool, 3>& onEdge, std::string& note,
                                const std::array<double, 3>& scale) {
  const double nan = std::nan("");
  StandardErrorFit out{FreeParams{nan, nan, nan}, nan, {}};
  out.covarianceU.fill(nan);
  FreeParams& se = out.stdError;
  const std::vector<double> u = ToU(estimate);
  std::vector<int> free;
  for (int i = 0; i < kFree; ++i) {
    if (!onEdge[static_cast<std::size_t>(i)]) {
      free.push_back(i);
    }
  }
  if (free.empty()) {
    out.shortfall = 0.0;
    return out;
  }
  // The log-likelihood as a function of the free coordinates alone, each
  // list of points side by side on the likelihood's threads.
  const PointValues f = [&](const std::vector<std::vector<double>>& points) {
    std::vector<FreeParams> thetas;
    for (const std::vector<double>& v : points) {
      std::vector<double> full = u;
      for (std::size_t j = 0; j < free.size(); ++j) {
        full[static_cast<std::size_t>(free[j])] = v[j];
      }
      thetas.push_back(FromU(full));
    }
    return likelihood.AtPoints(thetas);
  };
  const std::array<double, kFree> exactScale =
      ExactObservationScale(likelihood.firm().nObs, likelihood.dt(), estimate.sigma);
  std::vector<double> v;
  std::vector<double> pilot;
  std::vector<double> known;
  for (const int i : free) {
    const auto s = static_cast<std::size_t>(i);
    v.push_back(u[s]);
    pilot.push_back(kPilotFraction * exactScale[s]);
    if (scale[s] > 0.0 && std::isfinite(scale[s])) {
      known.push_back(scale[s]);
    }
  }
  // The pilot's curvature c gives the step 1/(5 sqrt(-c)), a fifth of the
  // standard error had the others been known; a standard error known from
  // nearly the same data is a little wider than that (it carries the
  // others' uncertainty too), a step well inside the quadratic region still.
  std::vector<double> h = pilot;
  if (known.size() == free.size()) {
    for (std::size_t j = 0; j < free.size(); ++j) {
      h[j] = Clamp(kStepFraction * known[j], pilot[j] / kStepRange, pilot[j] * kStepRange);
    }
  } else {
    const std::vector<double> curvature = CentralCurvatures(f, v, logLik, pilot);
    for (std::size_t j = 0; j < free.size(); ++j) {
      if (curvature[j] < 0.0) {
        h[j] = Clamp(kStepFraction / std::sqrt(-curvature[j]), pilot[j] / kStepRange, pilot[j] * kStepRange);
      }
    }
  }
  const CentralDifferences differences = CentralDerivatives(f, v, logLik, h);
  const std::vector<double>& H = differences.hessian;
  const int k = static_cast<int>(free.size());
  std::vector<double> information(H.size());
  for (std::size_t e = 0; e < H.size(); ++e) {
    information[e] = -H[e];
  }
  std::vector<double> covariance;
  if (!InvertPositiveDefinite(information, k, covariance)) {
    AddNote(note, "the log-likelihood is not concave at the estimate, so there are no standard errors");
    return out;
  }
  out.shortfall = 0.0;
  for (std::size_t a = 0; a < free.size(); ++a) {
    for (std::size_t b = 0; b < free.size(); ++b) {
      out.shortfall += 0.5 * differences.gradient[a] * covariance[a * free.size() + b] * differences.gradient[b];
    }
  }
  for (std::size_t j = 0; j < free.size(); ++j) {
    Coordinate(se, free[j]) = StdErrorFromU(std::sqrt(covariance[j * free.size() + j]), estimate, free[j]);
    for (std::size_t l = 0; l < free.size(); ++l) {
      out.covarianceU[static_cast<std::size_t>(free[j] * kFree + free[l])] = covariance[j * free.size() + l];
    }
  }
  return out;
}

FirmEstimate EstimateFirm(const FirmView& firm, const EstimateSettings& settings, const FreeParams& start,
                          const EvaluationObserver& observer, const std::optional<FreeParams>& startStdError) {
  CheckStepsAndRates(firm, settings.r, settings.dt);
  const std::string problem = CheckStart(StartOverride{start.sigma, start.mu, start.delta});
  if (!problem.empty()) {
    throw std::invalid_argument("start " + problem);
  }
  const auto began = std::chrono::steady_clock::now();
  FirmLikelihood likelihood(firm, settings.r, settings.dt, settings.particles, settings.seed, settings.threads);

  // BOBYQA (M. J. D. Powell, Cambridge report DAMTP 2009/NA06) walks from
  // the start to the maximum on quadratic models of the log-likelihood, in
  // 30 to 60 evaluations where it is smooth. The standard errors' points
  // then fit a quadratic about its result; where that quadratic says the
  // result stopped more than kShortfall short of the maximum (the model's
  // points misled by the log-likelihood's roughness), or is not concave
  // there (then Subplex, T. Rowan, PhD thesis, University of Texas at
  // Austin, 1990, walks first), Nelder-Mead (J. A. Nelder and R. Mead, The
  // Computer Journal 7, 1965), which only ranks values, polishes from it and
  // the standard errors are taken again at its result.
  FirmEstimate out;
  out.start = start;
  // A point where the filter stopped early has no likelihood: the searches
  // rank it last.
  int searchEvaluations = 0;
  const auto counted = [&](double value) {
    ++searchEvaluations;
    if (observer) {
      observer(searchEvaluations, value);
    }
    return value;
  };
  const LocalObjective objective = [&](const std::vector<double>& v) { return counted(likelihood(FromU(v))); };
  // BOBYQA's first 2n + 1 points side by side, each counted and observed
  // when the search takes its value.
  const EvaluationsAhead ahead = [&](const std::vector<std::vector<double>>& points) {
    std::vector<FreeParams> thetas;
    for (const std::vector<double>& v : points) {
      thetas.push_back(FromU(v));
    }
    std::vector<Evaluation> made;
    for (std::function<double()>& value : likelihood.Ahead(thetas)) {
      made.emplace_back([&counted, value = std::move(value)] { return counted(value()); });
    }
    return made;
  };
  std::vector<double> u = ToU(start);
  double best = -HUGE_VAL;
  std::vector<double> step{kStepLnSigma, kStepMuPerSigma * start.sigma, kStepLnDelta};
  std::array<double, kFree> knownScale{NAN, NAN, NAN};
  if (startStdError) {
    for (int i = 0; i < kFree; ++i) {
      const auto s = static_cast<std::size_t>(i);
      const double seU = StdErrorInU(*startStdError, start, i);
      if (seU > 0.0 && std::isfinite(seU)) {
        knownScale[s] = seU;
        step[s] = Clamp(kWarmStepInStdErrors * seU, step[s] / kStepRange, step[s]);
      }
    }
  }
  std::vector<double> finalStep;
  for (const double s : step) {
    finalStep.push_back(kFinalStepFraction * s);
  }
  bool withinBudget =
      SearchWithinBudget(LocalMethod::kBobyqa, 0.0, step, finalStep, objective, searchEvaluations, u, best, out.note,
                         ahead);
  if (!std::isfinite(best) && likelihood.furthestStop() >= 0) {
    throw FilterStopError(FilterStopMessage(firm, likelihood.furthestStop(), searchEvaluations, ""),
                          likelihood.furthestStop(), searchEvaluations);
  }
  if (!std::isfinite(best)) {
    throw std::runtime_error("the log-likelihood was not finite at any of the " + std::to_string(searchEvaluations) +
                             " points the optimiser tried");
  }
  // The estimate at u: its edges, its standard errors and what they say of
  // a shortfall, with their own notes.
  std::string curvatureNote;
  StandardErrorFit fit{};
  const auto assess = [&] {
    curvatureNote.clear();
    for (int i = 0; i < kFree; ++i) {
      const auto s = static_cast<std::size_t>(i);
      const double tolerance = kEdgeFraction * (UpperU()[s] - LowerU()[s]);
      out.onEdge[s] = u[s] - LowerU()[s] <= tolerance || UpperU()[s] - u[s] <= tolerance;
      if (out.onEdge[s]) {
        AddNote(curvatureNote, std::string(Name(i)) + " is on the edge of the search box, so it has no standard error");
      }
    }
    fit = StandardErrors(likelihood, FromU(u), best, out.onEdge, curvatureNote, knownScale);
  };
  assess();
  if (withinBudget && !(fit.shortfall <= kShortfall)) {
    const std::vector<double> from = u;
    if (std::isnan(fit.shortfall)) {
      withinBudget = SearchWithinBudget(LocalMethod::kSubplex, kWalkFtolAbs, step, {}, objective, searchEvaluations,
                                        u, best, out.note);
    }
    std::vector<double> simplex;
    for (const double s : step) {
      simplex.push_back(kPolishStepFraction * s);
    }
    std::vector<double> assessed = from;
    for (double before = best; withinBudget; before = best) {
      withinBudget = SearchWithinBudget(LocalMethod::kNelderMead, kPolishFtolAbs, simplex, {}, objective,
                                        searchEvaluations, u, best, out.note);
      if (!(best - before >= kRestartGain)) {
        break;
      }
      assess();
      assessed = u;
      if (fit.shortfall <= kShortfall) {
        break;
      }
    }
    if (u != assessed) {
      assess();
    }
  }
  out.evaluations = searchEvaluations;
  out.hessianEvaluations = likelihood.evaluations() - searchEvaluations;
  if (!withinBudget) {
    out.note = "the optimiser stopped at its limit of " + std::to_string(kMaxEvaluations) + " evaluations";
  }
  if (!curvatureNote.empty()) {
    AddNote(out.note, curvatureNote);
  }
  out.estimate = FromU(u);
  out.logLik = best;
  out.stdError = fit.stdError;
  out.interval = WaldIntervals(out.estimate, out.stdError);
  out.covarianceU = fit.covarianceU;
  const int beforeCheck = likelihood.evaluations();
  const std::array<bool, kFree> profile = WaldUntrusted(likelihood, out, out.covarianceU);
  out.profileEvaluations = likelihood.evaluations() - beforeCheck + ProfileWhereFlagged(likelihood, settings, profile, out);
  out.elapsedSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
  return out;
}

}  // namespace structpf
