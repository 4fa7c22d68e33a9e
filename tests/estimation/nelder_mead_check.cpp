#include "nelder_mead_check.hpp"

#include <nlopt.hpp>

#include <cmath>
#include <vector>

#include "estimation/estimate.hpp"

namespace structpf_test {
namespace {

// Stops when the simplex's values agree to 1e-8, a thousandth of the
// likelihood's evaluation noise, or after 3000 evaluations, many times what
// a search of three parameters needs from a point near its maximum.
constexpr double kFtolAbs = 1e-8;
constexpr int kMaxEvaluations = 3000;
// The first simplex: a fifth of a standard error or less in each coordinate
// of a firm of a few hundred daily observations, so that the search starts
// by the estimate and climbs what it missed.
constexpr double kStepLnSigma = 0.02, kStepMuPerSigma = 0.05, kStepLnDelta = 0.05;

structpf::FreeParams FromU(const std::vector<double>& u) { return {std::exp(u[0]), u[1], std::exp(u[2])}; }

}  // namespace

Polish NelderMeadPolish(const structpf::FirmView& firm, double r, double dt, int M, int seed,
                        const structpf::FreeParams& from) {
  structpf::FirmLikelihood likelihood(firm, r, dt, M, seed);
  // Nelder-Mead, J. A. Nelder and R. Mead, The Computer Journal 7 (1965).
  nlopt::opt search(nlopt::LN_NELDERMEAD, 3);
  search.set_lower_bounds({std::log(structpf::kSigmaMin), structpf::kMuMin, std::log(structpf::kDeltaMin)});
  search.set_upper_bounds({std::log(structpf::kSigmaMax), structpf::kMuMax, std::log(structpf::kDeltaMax)});
  search.set_max_objective(
      [](const std::vector<double>& u, std::vector<double>&, void* data) {
        const double value = (*static_cast<structpf::FirmLikelihood*>(data))(FromU(u));
        return std::isnan(value) ? -HUGE_VAL : value;
      },
      &likelihood);
  search.set_ftol_abs(kFtolAbs);
  search.set_maxeval(kMaxEvaluations);
  search.set_initial_step({kStepLnSigma, kStepMuPerSigma * from.sigma, kStepLnDelta});
  std::vector<double> u{std::log(from.sigma), from.mu, std::log(from.delta)};
  double best = -HUGE_VAL;
  try {
    search.optimize(u, best);
  } catch (const nlopt::roundoff_limited&) {
    // u and best hold the best point so far.
  }
  return Polish{FromU(u), best, likelihood.evaluations()};
}

}  // namespace structpf_test
