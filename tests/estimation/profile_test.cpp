// Profile-likelihood intervals: on log-likelihoods whose profiles are known
// in closed form, and on a tiny firm against a brute-force profile.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "estimation/estimate.hpp"
#include "estimation/likelihood.hpp"
#include "estimation/profile.hpp"
#include "firms.hpp"

namespace {

using structpf::FreeParams;

std::vector<double> U(const FreeParams& t) { return {std::log(t.sigma), t.mu, std::log(t.delta)}; }

// -1/2 (u - a)' A (u - a) in u = (ln sigma, mu, ln delta), correlated: the
// profile of coordinate i is a quadratic of curvature 1 / (A^-1)_ii, so its
// interval is a_i -+ 1.96 sqrt((A^-1)_ii).
TEST(ProfileInterval, OfAQuadraticIsTheEstimatePlusMinusZTimesItsMarginalStandardError) {
  const FreeParams top{0.25, 0.08, 0.01};
  const std::vector<double> a = U(top);
  const double A[3][3] = {{900.0, 30.0, 80.0}, {30.0, 36.0, 0.0}, {80.0, 0.0, 16.0}};
  const structpf::LogLikelihood f = [&](const FreeParams& theta) {
    const std::vector<double> u = U(theta);
    double q = 0.0;
    for (int r = 0; r < 3; ++r) {
      for (int c = 0; c < 3; ++c) {
        q += (u[r] - a[r]) * A[r][c] * (u[c] - a[c]);
      }
    }
    return -0.5 * q;
  };
  // (A^-1)_ii by cofactors.
  const double det = A[0][0] * (A[1][1] * A[2][2] - A[1][2] * A[2][1]) -
                     A[0][1] * (A[1][0] * A[2][2] - A[1][2] * A[2][0]) +
                     A[0][2] * (A[1][0] * A[2][1] - A[1][1] * A[2][0]);
  const double marginal[3] = {(A[1][1] * A[2][2] - A[1][2] * A[2][1]) / det,
                              (A[0][0] * A[2][2] - A[0][2] * A[2][0]) / det,
                              (A[0][0] * A[1][1] - A[0][1] * A[1][0]) / det};
  const std::array<double, 3> scale{1.0 / std::sqrt(A[0][0]), 1.0 / std::sqrt(A[1][1]), 1.0 / std::sqrt(A[2][2])};
  for (int i = 0; i < 3; ++i) {
    const structpf::ProfileResult p = structpf::ProfileInterval(f, top, 0.0, i, scale);
    const double sd = std::sqrt(marginal[i]);
    const double lo = a[static_cast<std::size_t>(i)] - structpf::kNormal975 * sd;
    const double hi = a[static_cast<std::size_t>(i)] + structpf::kNormal975 * sd;
    const auto back = [&](double u) { return i == 1 ? u : std::exp(u); };
    EXPECT_EQ(p.interval.kind, structpf::IntervalKind::kProfile);
    EXPECT_FALSE(p.interval.lowerAtEdge);
    EXPECT_FALSE(p.interval.upperAtEdge);
    // The ends are met within 0.02 of the level; there the profile falls by
    // 1.96 per marginal sd, so the ends are within 0.01 sd, plus the inner
    // maximisations' tolerance.
    const double tolerance = 0.03 * sd;
    const double got[2] = {i == 1 ? p.interval.lower : std::log(p.interval.lower),
                           i == 1 ? p.interval.upper : std::log(p.interval.upper)};
    EXPECT_NEAR(got[0], lo, tolerance) << i << ": " << back(lo);
    EXPECT_NEAR(got[1], hi, tolerance) << i << ": " << back(hi);
    EXPECT_LE(p.highest, 1e-9);
  }
}

// Flat in ln delta below ln 0.002 (the noise too small to matter), a
// quadratic above: the lower end is the search box's edge, flagged, and the
// upper end where the quadratic has dropped by 1.92.
TEST(ProfileInterval, ReachesTheBoxWhereTheProfileStaysWithinTheLevel) {
  const double knee = std::log(0.002);
  const double sdDelta = 0.5;
  const structpf::LogLikelihood f = [&](const FreeParams& theta) {
    const double s = (std::log(theta.sigma) - std::log(0.25)) / 0.03;
    const double m = (theta.mu - 0.08) / 0.2;
    const double d = std::max(std::log(theta.delta) - knee, 0.0) / sdDelta;
    return -0.5 * (s * s + m * m + d * d);
  };
  const FreeParams estimate{0.25, 0.08, 1.2e-6};  // on the edge, where Subplex would end
  const structpf::ProfileResult p = structpf::ProfileInterval(f, estimate, 0.0, 2, {0.03, 0.2, 0.03});
  EXPECT_TRUE(p.interval.lowerAtEdge);
  EXPECT_EQ(p.interval.lower, structpf::kDeltaMin);
  EXPECT_FALSE(p.interval.upperAtEdge);
  EXPECT_NEAR(std::log(p.interval.upper), knee + structpf::kNormal975 * sdDelta, 0.03 * sdDelta);
}

// A tiny firm through the filter: at each end of delta's interval the
// profile, found again by brute force (a grid over sigma and mu, then the
// best grid point polished by a finer grid), lies within 0.1 of the level.
TEST(ProfileInterval, EndsOfATinyFirmsIntervalLieOnTheLevelOfABruteForceProfile) {
  const structpf::FirmSeries firm = structpf_test::SimulatedSeries(60, 5, 0.02);
  const structpf::FirmView view = firm.View();
  const structpf::EstimateSettings settings{0.03, 1.0 / 250.0, 100, 3};
  const structpf::FirmEstimate e =
      structpf::EstimateFirm(view, settings, structpf::DefaultStart(view, settings.r, settings.dt));
  structpf::FirmLikelihood L(view, settings.r, settings.dt, settings.particles, settings.seed);
  const structpf::LogLikelihood f = [&](const FreeParams& theta) { return L(theta); };
  const structpf::ProfileResult p = structpf::ProfileInterval(f, e.estimate, e.logLik, 2, {0.1, 0.5, 0.3});
  const double level = e.logLik - structpf::kProfileDrop;
  const auto bruteForce = [&](double delta) {
    double best = -HUGE_VAL;
    double bestLnSigma = std::log(e.estimate.sigma), bestMu = e.estimate.mu;
    for (const double span : {1.0, 0.1}) {
      const double s0 = bestLnSigma, m0 = bestMu;
      for (int a = -12; a <= 12; ++a) {
        for (int b = -12; b <= 12; ++b) {
          const double lnSigma = s0 + span * 0.5 * a / 12.0, mu = m0 + span * 3.0 * b / 12.0;
          const double v = L(FreeParams{std::exp(lnSigma), mu, delta});
          if (v > best) {
            best = v, bestLnSigma = lnSigma, bestMu = mu;
          }
        }
      }
    }
    return best;
  };
  ASSERT_LT(p.interval.lower, e.estimate.delta);
  ASSERT_GT(p.interval.upper, e.estimate.delta);
  if (!p.interval.lowerAtEdge) {
    EXPECT_NEAR(bruteForce(p.interval.lower), level, 0.1);
  } else {
    EXPECT_GE(bruteForce(p.interval.lower), level - 0.1);
  }
  EXPECT_FALSE(p.interval.upperAtEdge);
  EXPECT_NEAR(bruteForce(p.interval.upper), level, 0.1);
}

}  // namespace
