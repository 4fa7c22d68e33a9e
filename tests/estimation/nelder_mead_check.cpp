#include "nelder_mead_check.hpp"

#include <cmath>
#include <vector>

#include "estimation/estimate.hpp"
#include "estimation/local_search.hpp"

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
  const structpf::LocalSearch search{structpf::LocalMethod::kNelderMead,
                                     {std::log(structpf::kSigmaMin), structpf::kMuMin, std::log(structpf::kDeltaMin)},
                                     {std::log(structpf::kSigmaMax), structpf::kMuMax, std::log(structpf::kDeltaMax)},
                                     {kStepLnSigma, kStepMuPerSigma * from.sigma, kStepLnDelta},
                                     kFtolAbs,
                                     kMaxEvaluations};
  const structpf::LocalResult polish = structpf::MaximiseLocally(
      [&](const std::vector<double>& u) { return likelihood(FromU(u)); },
      {std::log(from.sigma), from.mu, std::log(from.delta)}, search);
  return Polish{FromU(polish.u), polish.value, likelihood.evaluations()};
}

}  // namespace structpf_test
