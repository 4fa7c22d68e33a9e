#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "data/firm.hpp"
#include "estimate.hpp"
#include "likelihood.hpp"
#include "search_coordinates.hpp"

// 95 % intervals of the asset value, the distance to default and the default
// probability of each observation that carry the parameters' uncertainty as
// well as the filter's: the filter run at parameter vectors drawn from the
// estimate's sampling distribution, and the clouds of those runs pooled.

namespace structpf {

// Parameter draws of an estimate, their filter runs side by side: 40 runs
// fill five rounds of 8 threads, about an eighth of an estimate's runs.
constexpr int kDefaultDraws = 40;
// The most any front end takes: far beyond any use, it bounds the memory of
// the draws' runs (each holds its series).
constexpr int kMaxDraws = 100000;

// `draws` parameter vectors from the estimate's sampling distribution, in the
// optimiser's coordinates u = (ln sigma, mu, ln delta): u = u_hat + L e, e
// standard normal (this thread's generator seeded with `seed`, three draws
// per vector), L the Cholesky factor of covarianceU's defined block (read
// from its lower triangle). A
// coordinate with a profile interval is stretched on each side to that
// side's half of the interval (its deviate times (end - u_hat) / 1.96 over
// its standard error), so that its draws follow the profile's asymmetry;
// without a standard error its own deviate alone, so stretched. A coordinate
// with neither stays at the estimate. ln delta's deviation from the estimate
// is then widened 1.5 times (see state_intervals.cpp for why). Every draw is
// held inside the box.
std::vector<FreeParams> ParameterDraws(const FirmEstimate& estimate, int draws, std::uint32_t seed);

// Parameter draws around given parameters (the module's params, Python's and
// R's filter) with a covariance of u given with them, rather than an
// estimate's. Each fault below is a text that follows the name of what was
// given ("is not symmetric: ..."); empty when there is none.

// What keeps `covarianceU` (row-major) from being the covariance of
// parameter draws: a value that is not finite, a matrix that is not
// symmetric to within 1e-8 of sqrt(c_ii c_jj) (an inverted information
// matrix is symmetric only to rounding; the draws read its lower triangle),
// or one that is not positive definite.
std::string CovarianceFault(const std::array<double, kFree * kFree>& covarianceU);

// What keeps `at` from being the centre of parameter draws: a parameter
// outside the search box, which holds every draw.
std::string DrawCentreFault(const FreeParams& at);

// The estimate ParameterDraws takes for draws around `at` with the
// covariance `covarianceU` of u: those two alone, its intervals none, so that
// every coordinate is drawn from the covariance as for Wald intervals.
// Both faults above must be empty.
FirmEstimate EstimateForDraws(const FreeParams& at, const std::array<double, kFree * kFree>& covarianceU);

// Per observation, the ends of the 95 % intervals.
struct StateIntervals {
  std::vector<double> assetValueLower, assetValueUpper;
  std::vector<double> ddLower, ddUpper;
  std::vector<double> pdLower, pdUpper;
  std::vector<double> pdRnLower, pdRnUpper;  // pd under the riskless rate in place of mu
};

// The filter at each of `draws` (FilterFirm with M particles and the seed,
// from the initial cloud x0, or when it is empty from the same particles'
// start as FirmLikelihood's), up to `threads` runs side
// by side, and per observation the 2.5 % and 97.5 % quantiles of the pooled
// clouds: each run's cloud of ln V taken as the two-piece normal of its
// median and its 5 % and 95 % quantiles (the filtered ln V is close to
// normal, a little skewed near the debt), the D clouds weighted equally. dd
// and pd follow from ln V by each draw's own DD = (ln V - ln K +
// (mu - sigma^2 / 2) H) / (sigma sqrt(H)) and pd = Phi(-DD) at the horizon
// (kMaturityHorizon: each observation's maturity), so pd's interval is
// [Phi(-dd upper), Phi(-dd lower)]; pd_rn's likewise with the observation's
// riskless rate (the firm's own, else r) in place of mu. From a draw whose run stopped early,
// that run is left out of the observations from its stop on; an observation
// with no run left has intervals that are not a number. Throws what
// FilterFirm throws, std::invalid_argument for no draws.
StateIntervals PooledStateIntervals(const FirmView& firm, double r, double dt, int M, int seed,
                                    const std::vector<FreeParams>& draws, double horizon, int threads,
                                    const std::vector<double>& x0 = {});

}  // namespace structpf
