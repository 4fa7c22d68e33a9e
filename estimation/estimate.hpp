#pragma once

#include <array>
#include <cmath>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>

#include "data/firm.hpp"
#include "estimate_types.hpp"
#include "likelihood.hpp"

// Maximum-likelihood estimation of (sigma, mu, delta) for one firm, with r
// and dt given: the summed log-likelihood of FirmLikelihood (one seed for
// every evaluation) maximised by BOBYQA, polished by Nelder-Mead where the
// curvature at its result says it stopped short; standard errors from the
// observed information at the optimum.

namespace structpf {

// Default start values need two returns and one pair of neighbouring returns:
// the least any minimum of observations can be.
constexpr int kMinEstimationObservations = 3;

// The observations below which a firm is not estimated unless the caller
// lowers the minimum. Three parameters, a Hessian and the noise's
// autocovariance need far more than three: on 100 simulated firms each
// (sigma 0.25, delta 0.01, dt 0.004, 300 particles, 'structpf study
// --observations N'), sigma's estimates had a bias of -48 %, -23 %, -7 %
// and -4 % at 10, 20, 50 and 100 observations, their spread 2.5, 1.9, 1.1
// and 1.0 times the mean standard error, and the 95 % intervals of sigma
// covered the truth for 55 %, 73 %, 92 % and 94 % of the firms (delta's 53 %,
// 71 %, 84 %, 86 %). From 50 on the standard errors say what the estimates
// are worth.
constexpr int kDefaultMinObservations = 50;

// Why a series of nObs observations is not estimated under `minimum`:
// "12 observations, fewer than the minimum of 50 for an estimation" (or for
// another purpose, such as "a posterior").
std::string TooFewObservations(int nObs, int minimum, const std::string& purpose = "an estimation");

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

// Throws std::invalid_argument unless dt is positive and finite and r
// finite, or where the firm has a step (a rate) per observation, each of
// those, which take their place.
void CheckStepsAndRates(const FirmView& firm, double r, double dt);

// Start values computed from the firm's data (needs kMinEstimationObservations):
// - delta from the first-order autocovariance of the equity log returns, which
//   the noise makes -delta^2 (floored at 1e-3, so that the proposal's noise
//   span is not degenerate at the start);
// - sigma by the fixed point of the Merton relation: invert every equity
//   value with GetlnV_center at the current sigma and take the volatility of
//   the implied log asset returns, less the noise's share
//   (variance + 2 autocovariance), until sigma settles;
// - mu from the mean implied log asset return: mean / dt + sigma^2 / 2.
// Where the firm has a step and a rate per observation, each return is
// carried to the first return's step (its mean by the ratio of the steps,
// its spread by the square root of that) and each equity value inverted at
// its own rate; steps that are all equal leave the returns as they are.
// Every value is then held inside the search box. Throws what
// CheckStepsAndRates throws.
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
  int profileEvaluations = 0;   // filter runs of the intervals' check and the profile intervals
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
//
// `startStdError`, when given, are the standard errors of an estimate at
// `start` of nearly the same data (the window before, in rolling windows):
// the search's first trust region and the standard errors' steps then come
// from them (see StandardErrors' `scale`) instead of from the fixed first
// step and a pilot pass; a standard error not a number leaves that
// coordinate as it would be without.
FirmEstimate EstimateFirm(const FirmView& firm, const EstimateSettings& settings, const FreeParams& start,
                          const EvaluationObserver& observer = {},
                          const std::optional<FreeParams>& startStdError = std::nullopt);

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
//
// `scale`, when every free coordinate has one (standard errors in u of an
// estimate of nearly the same data, finite and positive), stands in for the
// pilot pass: the Hessian's steps are then a fifth of them, held within the
// same factor of ten of the pilot's steps, and its six runs are saved.
struct StandardErrorFit {
  FreeParams stdError;
  // What the quadratic of the same points (the Hessian's, with the central
  // first differences g of its axis points) rises to above logLik at its
  // maximum over the free coordinates, g' (-H)^-1 g / 2: how far short of
  // the maximum the estimate stopped, as far as the curvature tells. Not a
  // number when the free block of -H is not positive definite.
  double shortfall;
  // The inverse of -H, as FirmEstimate::covarianceU.
  std::array<double, 9> covarianceU;
};
StandardErrorFit StandardErrors(FirmLikelihood& likelihood, const FreeParams& estimate, double logLik,
                                const std::array<bool, 3>& onEdge, std::string& note,
                                const std::array<double, 3>& scale = {NAN, NAN, NAN});

// The Wald intervals of an estimate with its standard errors: kNone for a
// parameter whose standard error is not a number.
std::array<Interval, 3> WaldIntervals(const FreeParams& estimate, const FreeParams& stdError);

}  // namespace structpf
