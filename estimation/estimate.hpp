#pragma once

#include <array>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>

#include "data/firm.hpp"
#include "estimate_types.hpp"
#include "likelihood.hpp"

// Maximum-likelihood estimation of (sigma, mu, delta) for one firm, with r
// and dt given: the summed log-likelihood of FirmLikelihood (one seed for
// every evaluation) maximised by NLopt's Subplex, then polished by NLopt's
// Nelder-Mead restarted until a run gains less than 1e-4; standard errors
// from the observed information at the optimum.

namespace structpf {

// Default start values need two returns and one pair of neighbouring returns.
constexpr int kMinEstimationObservations = 3;

struct EstimateSettings {
  double r;         // riskless rate, given
  double dt;        // time between observations, given
  int particles;    // M of every filter run
  int seed;         // the one seed of every filter run
  // Threads of the search's filter runs (RunOptions::threads), and of the
  // standard errors' runs side by side (FirmLikelihood::AtPoints); no bit
  // depends on them.
  int threads = 1;
};

// Start values computed from the firm's data (needs kMinEstimationObservations):
// - delta from the first-order autocovariance of the equity log returns, which
//   the noise makes -delta^2 (floored at 1e-3, so that the proposal's noise
//   span is not degenerate at the start);
// - sigma by the fixed point of the Merton relation: invert every equity
//   value with GetlnV_center at the current sigma and take the volatility of
//   the implied log asset returns, less the noise's share
//   (variance + 2 autocovariance), until sigma settles;
// - mu from the mean implied log asset return: mean / dt + sigma^2 / 2.
// Every value is then held inside the search box.
FreeParams DefaultStart(const FirmView& firm, double r, double dt);

// A start given in part: the missing values are taken from DefaultStart.
struct StartOverride {
  std::optional<double> sigma;
  std::optional<double> mu;
  std::optional<double> delta;

  bool complete() const { return sigma && mu && delta; }
};

// The start of one firm: the override where given, DefaultStart elsewhere
// (computed only when something is missing). Throws std::invalid_argument
// when a given value lies outside the search box.
FreeParams ResolveStart(const FirmView& firm, double r, double dt, const StartOverride& given);

// Outside the box (or not a number): what was wrong and what was expected.
// Empty when the start is usable.
std::string CheckStart(const StartOverride& given);

struct FirmEstimate {
  FreeParams start{};
  FreeParams estimate{};
  // Standard errors from the inverse of the observed information; not a
  // number when it is not defined (see note).
  FreeParams stdError{};
  // The inverse of the observed information in the optimiser's coordinates
  // (ln sigma, mu, ln delta), row-major; not a number in the rows and
  // columns of a coordinate without a standard error, and everywhere when
  // there are none.
  std::array<double, 9> covarianceU{};
  // 95 % intervals of sigma, mu and delta, in that order.
  std::array<Interval, 3> interval{};
  // Each estimate within 1 % of the box's width (in the optimiser's
  // coordinates) from an edge of the search box.
  std::array<bool, 3> onEdge{};
  double logLik = 0.0;          // the maximised summed log-likelihood
  int evaluations = 0;          // filter runs of the optimiser, every run of the search
  int hessianEvaluations = 0;   // filter runs of the standard errors
  int profileEvaluations = 0;   // filter runs of the profile intervals
  double elapsedSeconds = 0.0;  // wall time of all three
  // Empty when all went well; otherwise what limits the result (the
  // evaluation limit reached, an estimate on the edge of the box, no
  // standard errors where the log-likelihood is not concave, a profile that
  // rose above the estimate's log-likelihood).
  std::string note;
};

// The filter stopped early (its weights summed to zero or were not a number)
// at every parameter vector the optimiser tried, so there is no
// log-likelihood to maximise. observation: the furthest observation (0-based)
// at which a run stopped; evaluations: the points tried.
class FilterStopError : public std::runtime_error {
 public:
  FilterStopError(const std::string& message, int observation, int evaluations)
      : std::runtime_error(message), observation(observation), evaluations(evaluations) {}
  int observation;
  int evaluations;
};

// The message of a FilterStopError: the observation's position in the
// series, its place in the input (`place`, e.g. "line 12 of firms.csv";
// empty when unknown), its equity, debt and maturity, and what can be done.
std::string FilterStopMessage(const FirmView& firm, int observation, int evaluations, const std::string& place);

// Called after every evaluation of the optimiser, with its running count and
// its log-likelihood.
using EvaluationObserver = std::function<void(int evaluation, double logLik)>;

// Estimates one firm from `start` (inside the box), with standard errors and
// 95 % intervals: Wald intervals, except for a parameter whose estimate is on
// the edge of the box, whose Wald interval reaches past the box, or that has
// no standard error (a log-likelihood not concave at the estimate); these
// get profile intervals (ProfileInterval). Throws
// std::invalid_argument for unusable settings (fewer than 3 particles, dt not
// positive, r not finite, a start outside the box, no observations),
// BracketError when an inversion fails at any evaluation (after its three
// values were printed on this thread's console), FilterStopError (its message
// without a place) when no point tried has a log-likelihood, std::bad_alloc.
FirmEstimate EstimateFirm(const FirmView& firm, const EstimateSettings& settings, const FreeParams& start,
                          const EvaluationObserver& observer = {});

// Standard errors of `estimate` from the observed information -H, H the
// matrix of second derivatives of the summed log-likelihood at the estimate,
// in the optimiser's coordinates (ln sigma, mu, ln delta) and carried to
// (sigma, mu, delta) by the delta method: se(sigma) = sigma se(ln sigma).
//
// Steps: the log-likelihood is close to quadratic within a few standard
// errors but carries an evaluation noise of about 1e-5 (the bisection's
// tolerance moves the inverted grid by a few units in the 7th digit). A pilot
// pass of curvatures with steps of half the standard error an exactly observed
// firm would have (1/sqrt(2 n) in ln sigma and ln delta, sigma/sqrt(n dt) in
// mu) gives each coordinate's own scale; the Hessian then uses a fifth of
// that scale's standard error, 1/(5 sqrt(-H_ii)), so that each second
// difference moves the log-likelihood by about 0.02, thousands of times the
// noise, while staying well inside the region where it is quadratic.
//
// Coordinates flagged in `onEdge` (an estimate on the edge of the box) are
// left out: their standard error is not a number and the others come from the
// information of the free ones. When the free block of -H is not positive
// definite every standard error is not a number and `note` says so. logLik is
// the value at the estimate; the filter runs are counted by `likelihood`.
// When `covarianceU` is given it receives FirmEstimate::covarianceU.
FreeParams StandardErrors(FirmLikelihood& likelihood, const FreeParams& estimate, double logLik,
                          const std::array<bool, 3>& onEdge, std::string& note,
                          std::array<double, 9>* covarianceU = nullptr);

// The Wald intervals of an estimate with its standard errors: kNone for a
// parameter whose standard error is not a number.
std::array<Interval, 3> WaldIntervals(const FreeParams& estimate, const FreeParams& stdError);

}  // namespace structpf
