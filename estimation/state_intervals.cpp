#include "state_intervals.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <stdexcept>

#include "cholesky.hpp"
#include "data/number_text.hpp"
#include "model/random.hpp"
#include "side_by_side.hpp"

namespace structpf {
namespace {

// The 95 % quantile of the standard normal distribution: a run's 5 % and
// 95 % quantiles lie this many of its side's scales from its median.
constexpr double kNormal95 = 1.6448536269514722;
constexpr double kLowerLevel = 0.025, kUpperLevel = 0.975;
// delta's draws spread this many times as far from the estimate as its
// standard error (or profile interval) says. The width of the last
// observation's cloud of V scales with delta, and the true V is off the
// filtered one by the last observation's own noise, which the data before it
// say nothing of: where delta is weakly identified (a profile interval that
// runs to the box's edge below), draws at the estimate's spread put most of
// the pool into clouds narrower than the truth's, and the intervals of V held
// it for 80 to 88 % of such firms. Measured with
// structpf_state_interval_probe, and the widening checked by `structpf
// study` in the four configurations of docs/inference.md.
constexpr double kDeltaWidening = 1.5;
// How far apart c_ij and c_ji of a given covariance may lie, as a share of
// sqrt(c_ii c_jj): far above the rounding of an inverted information matrix,
// far below a mistyped entry.
constexpr double kSymmetryTolerance = 1e-8;
// Bisection of a pooled distribution function to this share of the
// bracket, about the last bits of a double.
constexpr int kBisections = 200;

double Phi(double z) { return 0.5 * std::erfc(-z / std::sqrt(2.0)); }

// One run's cloud at one observation: a two-piece normal with median m and
// scales lower and upper below and above it.
struct TwoPiece {
  double m;
  double lower;
  double upper;

  double Cdf(double x) const {
    const double s = x < m ? lower : upper;
    if (!(s > 0.0)) {
      return x < m ? 0.0 : 1.0;
    }
    return Phi((x - m) / s);
  }
};

// The level's quantile of the equal mixture of `pieces`.
double PooledQuantile(const std::vector<TwoPiece>& pieces, double level) {
  double lo = HUGE_VAL, hi = -HUGE_VAL;
  for (const TwoPiece& p : pieces) {
    lo = std::min(lo, p.m - 10.0 * p.lower);
    hi = std::max(hi, p.m + 10.0 * p.upper);
  }
  const double n = static_cast<double>(pieces.size());
  for (int b = 0; b < kBisections; ++b) {
    const double mid = 0.5 * (lo + hi);
    if (!(mid > lo && mid < hi)) {
      break;
    }
    double cdf = 0.0;
    for (const TwoPiece& p : pieces) {
      cdf += p.Cdf(mid);
    }
    if (cdf / n < level) {
      lo = mid;
    } else {
      hi = mid;
    }
  }
  return 0.5 * (lo + hi);
}

// Lower-triangular L with L L' = a (k by k, row-major); false where a is
// not positive definite.
bool Cholesky(const std::vector<double>& a, std::size_t k, std::vector<double>& l) {
  l.assign(k * k, 0.0);
  return CholeskyRows(a.data(), k, l.data()) == k;
}

}  // namespace

std::string CovarianceFault(const std::array<double, kFree * kFree>& covarianceU) {
  const auto entry = [](std::size_t i, std::size_t j) {
    return "row " + std::to_string(i + 1) + ", column " + std::to_string(j + 1);
  };
  for (std::size_t i = 0; i < kFree; ++i) {
    for (std::size_t j = 0; j < kFree; ++j) {
      const double c = covarianceU[i * kFree + j];
      if (!std::isfinite(c)) {
        return "holds " + FormatNumber(c) + " at " + entry(i, j) + "; expected finite values";
      }
    }
  }
  for (std::size_t i = 0; i < kFree; ++i) {
    for (std::size_t j = 0; j < i; ++j) {
      const double below = covarianceU[i * kFree + j], above = covarianceU[j * kFree + i];
      const double scale = std::sqrt(std::fabs(covarianceU[i * kFree + i] * covarianceU[j * kFree + j]));
      if (!(std::fabs(below - above) <= kSymmetryTolerance * scale)) {
        return "is not symmetric: " + FormatNumber(below) + " at " + entry(i, j) + " but " + FormatNumber(above) +
               " at " + entry(j, i);
      }
    }
  }
  std::vector<double> l;
  if (!Cholesky(std::vector<double>(covarianceU.begin(), covarianceU.end()), kFree, l)) {
    return "is not positive definite; expected the covariance of (ln sigma, mu, ln delta), such as an estimate's";
  }
  return {};
}

std::string DrawCentreFault(const FreeParams& at) {
  for (int i = 0; i < kFree; ++i) {
    const double x = Coordinate(at, i), lo = BoxEdge(i, false), hi = BoxEdge(i, true);
    if (!(x >= lo && x <= hi)) {
      return std::string(Name(i)) + " = " + FormatNumber(x) +
             " lies outside the search box, which holds every draw; expected a value from " + FormatNumber(lo) +
             " to " + FormatNumber(hi);
    }
  }
  return {};
}

FirmEstimate EstimateForDraws(const FreeParams& at, const std::array<double, kFree * kFree>& covarianceU) {
  FirmEstimate out;
  out.estimate = at;
  out.covarianceU = covarianceU;
  return out;
}

std::vector<FreeParams> ParameterDraws(const FirmEstimate& estimate, int draws, std::uint32_t seed) {
  const std::vector<double> u = ToU(estimate.estimate);
  std::vector<std::size_t> free;
  for (std::size_t i = 0; i < kFree; ++i) {
    if (std::isfinite(estimate.covarianceU[i * kFree + i])) {
      free.push_back(i);
    }
  }
  std::vector<double> block;
  for (const std::size_t i : free) {
    for (const std::size_t j : free) {
      block.push_back(estimate.covarianceU[i * kFree + j]);
    }
  }
  std::vector<double> l;
  if (!Cholesky(block, free.size(), l)) {
    free.clear();
  }
  // Each side's scale in u of a profile interval.
  std::array<double, kFree> below{}, above{};
  for (int i = 0; i < kFree; ++i) {
    const auto s = static_cast<std::size_t>(i);
    const Interval& ci = estimate.interval[s];
    if (ci.kind == IntervalKind::kProfile) {
      const double lo = i == kMu ? ci.lower : std::log(ci.lower);
      const double hi = i == kMu ? ci.upper : std::log(ci.upper);
      below[s] = (u[s] - lo) / kNormal975;
      above[s] = (hi - u[s]) / kNormal975;
    }
  }
  RandSeed(seed);
  std::vector<FreeParams> out;
  out.reserve(static_cast<std::size_t>(std::max(draws, 0)));
  for (int d = 0; d < draws; ++d) {
    std::array<double, kFree> e{};
    for (double& x : e) {
      x = RandNormal();
    }
    std::vector<double> at = u;
    std::array<bool, kFree> covered{};
    for (std::size_t a = 0; a < free.size(); ++a) {
      const std::size_t i = free[a];
      double z = 0.0;
      for (std::size_t c = 0; c <= a; ++c) {
        z += l[a * free.size() + c] * e[free[c]];
      }
      if (estimate.interval[i].kind == IntervalKind::kProfile) {
        z *= (z < 0.0 ? below[i] : above[i]) / std::sqrt(block[a * free.size() + a]);
      }
      at[i] += z;
      covered[i] = true;
    }
    for (std::size_t i = 0; i < kFree; ++i) {
      if (!covered[i] && estimate.interval[i].kind == IntervalKind::kProfile) {
        at[i] += e[i] * (e[i] < 0.0 ? below[i] : above[i]);
      }
      if (i == static_cast<std::size_t>(kDelta)) {
        at[i] = u[i] + kDeltaWidening * (at[i] - u[i]);
      }
      at[i] = std::clamp(at[i], LowerU()[i], UpperU()[i]);
    }
    out.push_back(FromU(at));
  }
  return out;
}

StateIntervals PooledStateIntervals(const FirmView& firm, double r, double dt, int M, int seed,
                                    const std::vector<FreeParams>& draws, double horizon, int threads,
                                    const std::vector<double>& x0) {
  if (draws.empty()) {
    throw std::invalid_argument("pooled intervals need at least one parameter draw");
  }
  const std::size_t D = draws.size();
  const auto n = static_cast<std::size_t>(firm.nObs);
  std::vector<FilteredSeries> runs(D);
  const int inner = std::max(1, threads / static_cast<int>(D));
  RunAsIfInTurn(D, threads, [&](std::size_t d) {
    runs[d] = FilterFirm(firm, ToModelParams(draws[d], r, dt), M, seed, x0, FilterExtras{true, horizon, inner});
  });
  const auto measure = [](const char* name) { return static_cast<std::size_t>(CreditMeasureIndex(name)); };
  const std::size_t q05 = measure("asset_value_q05"), q50 = measure("asset_value_q50"),
                    q95 = measure("asset_value_q95");
  const double nan = std::nan("");
  StateIntervals out;
  for (std::vector<double>* v : {&out.assetValueLower, &out.assetValueUpper, &out.ddLower, &out.ddUpper,
                                 &out.pdLower, &out.pdUpper, &out.pdRnLower, &out.pdRnUpper}) {
    v->assign(n, nan);
  }
  std::vector<TwoPiece> lnV, dd, ddRn;
  lnV.reserve(D);
  dd.reserve(D);
  ddRn.reserve(D);
  for (std::size_t k = 0; k < n; ++k) {
    lnV.clear();
    dd.clear();
    ddRn.clear();
    const double lnK = std::log(firm.debt[k]);
    const double rate = firm.r != nullptr ? firm.r[k] : r;
    const double H = std::isnan(horizon) ? firm.maturity[k] : horizon;
    for (std::size_t d = 0; d < D; ++d) {
      const FilteredSeries& run = runs[d];
      if (run.stoppedAt >= 0 && k >= static_cast<std::size_t>(run.stoppedAt)) {
        continue;
      }
      const double m = std::log(run.credit[q50][k]);
      const TwoPiece v{m, (m - std::log(run.credit[q05][k])) / kNormal95,
                       (std::log(run.credit[q95][k]) - m) / kNormal95};
      lnV.push_back(v);
      const double sigma = draws[d].sigma;
      const double scale = sigma * std::sqrt(H);
      if (!(scale > 0.0)) {
        continue;
      }
      dd.push_back(TwoPiece{((v.m - lnK) + (draws[d].mu - sigma * sigma * 0.5) * H) / scale, v.lower / scale,
                            v.upper / scale});
      ddRn.push_back(TwoPiece{((v.m - lnK) + (rate - sigma * sigma * 0.5) * H) / scale, v.lower / scale,
                              v.upper / scale});
    }
    if (lnV.empty()) {
      continue;
    }
    out.assetValueLower[k] = std::exp(PooledQuantile(lnV, kLowerLevel));
    out.assetValueUpper[k] = std::exp(PooledQuantile(lnV, kUpperLevel));
    // A horizon of 0 (or sigma 0) leaves dd without a scale: no interval.
    if (dd.size() < lnV.size()) {
      continue;
    }
    out.ddLower[k] = PooledQuantile(dd, kLowerLevel);
    out.ddUpper[k] = PooledQuantile(dd, kUpperLevel);
    out.pdLower[k] = Phi(-out.ddUpper[k]);
    out.pdUpper[k] = Phi(-out.ddLower[k]);
    out.pdRnLower[k] = Phi(-PooledQuantile(ddRn, kUpperLevel));
    out.pdRnUpper[k] = Phi(-PooledQuantile(ddRn, kLowerLevel));
  }
  return out;
}

}  // namespace structpf
