#pragma once

#include <array>
#include <functional>
#include <iterator>
#include <vector>

#include "data/firm.hpp"
#include "filter/run_options.hpp"
#include "model/params.hpp"

namespace structpf {

// The parameters an estimation is free to move; r and dt are given.
struct FreeParams {
  double sigma;  // asset volatility
  double mu;     // asset drift
  double delta;  // standard deviation of the log equity noise
};

// The model parameters in the order RunFilter takes them.
ModelParams ToModelParams(const FreeParams& theta, double r, double dt);

// The firm's step and rate per observation, as RunFilter takes them: where
// the firm has them, they take the place of the parameters' dt and r.
inline ObservationTerms TermsOf(const FirmView& firm) { return ObservationTerms{firm.dt, firm.r}; }

// The time per return over the firm's series: dt, or where the firm has a
// step per observation their mean over observations 1 to nObs - 1, which is
// the common step itself where they are all equal (and dt[0] for a firm of
// one observation).
double StepPerReturn(const FirmView& firm, double dt);

// The log asset value that inverts the first observation,
// GetlnV_center(equity[0], debt[0], maturity[0], p) (at the firm's r[0]
// where it has rates of its own): the starting point of
// every particle when no initial cloud is given. Needs nObs >= 1. Throws
// BracketError after printing its three values when the inversion fails.
double InvertFirstObservation(const FirmView& firm, const ModelParams& p);

// What a FilterFirm run computes beyond the first two outputs.
struct FilterExtras {
  bool credit = false;                // the seven credit measures of every observation
  double horizon = kMaturityHorizon;  // their horizon, as RunOptions::horizon
  int threads = 1;                    // threads inside the run, as RunOptions::threads
};

// The outputs of one filter run over a firm, one entry per observation.
struct FilteredSeries {
  std::vector<double> logLik;  // log-likelihood contribution of observation k
  std::vector<double> meanV;   // filtered mean asset value after observation k
  double sumLogLik = 0.0;      // logLik summed in observation order
  // logLik summed from the second observation on: the log-likelihood given
  // the first observation, which FirmLikelihood gives and estimation maximises.
  double logLikGivenFirst = 0.0;
  // With FilterExtras::credit: one series per measure, in the order of
  // kCreditMeasures; otherwise empty.
  std::vector<std::vector<double>> credit;
  // The observation (0-based) at which the run stopped early, or -1.
  int stoppedAt = -1;
};

// The first observation (0-based) whose mean asset value is kStoppedMeanV,
// where a run stopped early; -1 when it ran to the end.
int FirstStop(const double* meanV, int nObs);

// What a front end says of a filter run that stopped early at `observation`
// (0-based): its position, its place in the input (`place`, e.g. "line 12
// of firm.csv"; empty when unknown), its equity, debt and maturity, and what
// the outputs hold from there on.
std::string FilterStoppedMessage(const FirmView& firm, int observation, const std::string& place);

// RunFilter over the firm with M particles and the seed, at the firm's own
// steps and rates where it has them (TermsOf). x0 holds the initial
// log asset values (M of them); when it is empty every particle starts at
// InvertFirstObservation(firm, p). Throws std::invalid_argument for M < 3, an
// x0 whose size is not M or a horizon RunFilter refuses, and what RunFilter
// throws.
FilteredSeries FilterFirm(const FirmView& firm, const ModelParams& p, int M, int seed,
                          const std::vector<double>& x0 = {}, const FilterExtras& extras = {});

// One observation's credit measures, in the order of kCreditMeasures.
using CreditValues = std::array<double, kCreditMeasureCount>;

// The ends of the last observation's 95 % intervals of the asset value, the
// default probability under mu and under the riskless rate, and the distance
// to default, that carry the parameters' uncertainty (see
// PooledStateIntervals), in the order of kLastIntervals; not a number when
// not computed.
inline constexpr const char* kLastIntervals[] = {"asset_value_lower", "asset_value_upper", "pd_lower", "pd_upper",
                                                 "pd_rn_lower",       "pd_rn_upper",       "dd_lower", "dd_upper"};
using LastIntervalValues = std::array<double, std::size(kLastIntervals)>;

// The credit measures of the firm's last observation at theta, from the run
// FirmLikelihood makes there (the same particles, M and seed), at the
// horizon, on `threads` threads inside the run. Needs nObs >= 1; throws
// what FilterFirm throws.
CreditValues LastCreditAt(const FirmView& firm, double r, double dt, int M, int seed, const FreeParams& theta,
                          double horizon = kMaturityHorizon, int threads = 1);

// The log-likelihood of one firm's observations after the first, given the
// first, as a function of (sigma, mu, delta): each evaluation is one
// FilterFirm run with every particle starting at the inversion of the first
// observation, always with the same seed, and the contributions of
// observations 1 to n - 1 summed in order. The first observation only places
// the particles: its own contribution, the density of the first equity value
// given assets a step earlier at that value's inversion, is about
// -ln(sigma sqrt(dt)) whatever the data, and its score of -1/sigma would pull
// sigma's estimate down by about one standard error squared over sigma (-0.3 %
// for a firm of 500 daily observations, -0.6 % at high leverage).
//
// The common random numbers make it a deterministic function of the
// parameters; the smooth resampling keeps it nearly continuous (it jumps by
// about 1e-4 where two proposals trade places in the sort), so an optimiser
// can compare nearby points. Each run on `threads` threads, which changes no
// bit; AtPoints spends them on several runs at once. The firm's own steps
// and rates, where it has them, take the place of dt and r. The firm's
// arrays must outlive this object.
class FirmLikelihood {
 public:
  FirmLikelihood(const FirmView& firm, double r, double dt, int M, int seed, int threads = 1);

  // Sum over k >= 1 of logLik[k], in observation order (0 for a single
  // observation); minus infinity or not a number after an early stop of the
  // filter.
  double operator()(const FreeParams& theta);

  // operator() at each point, entry p for point p: the same values, the same
  // count and the same console lines as calling it at each in turn (every
  // run reseeds its thread's generator and fills buffers of its own), up to
  // `threads` points side by side on threads started for the call, the
  // threads left over inside each run: rounds of `threads` points on one
  // thread each, then the points that do not fill a round side by side on
  // all the threads between them. A failure at some point is thrown after
  // the console lines of the points before it and its own.
  std::vector<double> AtPoints(const std::vector<FreeParams>& points);

  // The runs of AtPoints made now, their values taken later: entry p, when
  // called, gives what operator() at point p gives (its value, or what it
  // throws) and counts it, tells its console lines and its early stop then,
  // as operator() called at that moment would; an entry never called leaves
  // no trace. On one thread (or for one point) nothing is run ahead: each
  // entry is operator() at its point. Calling the entries in order is
  // AtPoints.
  std::vector<std::function<double()>> Ahead(const std::vector<FreeParams>& points);

  // The threads of the runs from here on; no bit depends on them.
  void SetThreads(int threads) { options_.threads = threads; }

  int evaluations() const { return evaluations_; }
  // The furthest observation (0-based) at which an evaluation's filter
  // stopped early, or -1 when none stopped: the observation that no
  // parameter vector tried so far got the filter past.
  int furthestStop() const { return furthestStop_; }
  // The observation at which the last evaluation's filter stopped early, or
  // -1.
  int lastStop() const { return lastStop_; }
  const FirmView& firm() const { return firm_; }
  // The time per return (StepPerReturn).
  double dt() const { return StepPerReturn(firm_, dt_); }

 private:
  FirmView firm_;
  double r_;
  double dt_;
  int M_;
  int seed_;
  RunOptions options_;
  int evaluations_ = 0;
  int furthestStop_ = -1;
  int lastStop_ = -1;
  // Reused by every evaluation.
  std::vector<double> x0_;
  std::vector<double> logLik_;
  std::vector<double> meanV_;
};

// Root mean square of filtered / true - 1 over the observations, for
// comparing a filtered asset value with the truth of a simulated firm. Both
// series must have the same, non-zero length.
double RelativeTrackingError(const std::vector<double>& filtered, const std::vector<double>& truth);

}  // namespace structpf
