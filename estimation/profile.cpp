#include "profile.hpp"

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

#include "local_search.hpp"
#include "search_coordinates.hpp"

namespace structpf {
namespace {

// The profile's inner maximisations, by BOBYQA: the first trust region half
// a scale in each coordinate, the last a tenth of that, and an end where a
// step changes the log-likelihood by less than kInnerFtolAbs, a
// two-thousandth of the level's drop of 1.92. (Subplex in their place, to
// the same tolerance, found the same ends of delta's intervals within 1e-4
// of their value at four times the filter runs.)
constexpr double kInnerFtolAbs = 1e-3;
constexpr int kInnerMaxEvaluations = 400;
constexpr double kInnerStep = 0.5;
constexpr double kInnerFinalStep = 0.05;
// The secant ends when the bracket is this fraction of the scale, or the
// profile within this of the level; at most this many points per end.
constexpr double kEndTolerance = 0.02;
constexpr double kLevelTolerance = 0.02;
constexpr int kSecantPoints = 12;

struct Point {
  double t;                   // the fixed coordinate
  double value;               // the profile log-likelihood there
  std::vector<double> other;  // the maximising other coordinates
};

class Profiler {
 public:
  Profiler(const LogLikelihood& likelihood, const LogLikelihoodsAhead& ahead, const std::vector<double>& u, int i,
           const std::array<double, 3>& scale)
      : likelihood_(likelihood), ahead_(ahead), u_(u), i_(i) {
    for (int j = 0; j < kFree; ++j) {
      if (j != i) {
        others_.push_back(j);
        lower_.push_back(LowerU()[static_cast<std::size_t>(j)]);
        upper_.push_back(UpperU()[static_cast<std::size_t>(j)]);
        step_.push_back(kInnerStep * scale[static_cast<std::size_t>(j)]);
        finalStep_.push_back(kInnerFinalStep * scale[static_cast<std::size_t>(j)]);
      }
    }
  }

  // The profile at t, its maximisation started from the better of two
  // points: `near`, the other coordinates at the profile's nearest known
  // point, and their value at t on the line through two known points, which
  // follows the ridge where the others move with the fixed coordinate.
  Point At(double t, const Point& near, const Point& other) const {
    if (near.t == other.t) {
      return At(t, near.other);
    }
    std::vector<double> along = near.other;
    for (std::size_t j = 0; j < along.size(); ++j) {
      const double slope = (near.other[j] - other.other[j]) / (near.t - other.t);
      along[j] = std::clamp(near.other[j] + slope * (t - near.t), lower_[j], upper_[j]);
    }
    const std::vector<double> values = Values(t, {along, near.other});
    return At(t, values[0] > values[1] ? along : near.other);
  }

  // The profile at t, its maximisation started from `from`.
  Point At(double t, const std::vector<double>& from) const {
    const LocalObjective objective = [&](const std::vector<double>& v) { return Value(t, v); };
    LocalSearch search{LocalMethod::kBobyqa, lower_, upper_, step_, kInnerFtolAbs, kInnerMaxEvaluations, finalStep_};
    if (ahead_) {
      search.ahead = [&](const std::vector<std::vector<double>>& vs) { return ahead_(Thetas(t, vs)); };
    }
    LocalResult best = MaximiseLocally(objective, from, search);
    return Point{t, best.value, std::move(best.u)};
  }

  // The log-likelihood at t with the other coordinates v.
  double Value(double t, const std::vector<double>& v) const { return likelihood_(Theta(t, v)); }

  // Value at t for each of vs in turn, made side by side where it can be.
  std::vector<double> Values(double t, const std::vector<std::vector<double>>& vs) const {
    std::vector<double> values;
    if (ahead_) {
      for (const std::function<double()>& value : ahead_(Thetas(t, vs))) {
        values.push_back(value());
      }
      return values;
    }
    for (const std::vector<double>& v : vs) {
      values.push_back(Value(t, v));
    }
    return values;
  }

  FreeParams Theta(double t, const std::vector<double>& v) const {
    std::vector<double> full = u_;
    full[static_cast<std::size_t>(i_)] = t;
    for (std::size_t j = 0; j < v.size(); ++j) {
      full[static_cast<std::size_t>(others_[j])] = v[j];
    }
    return FromU(full);
  }

  std::vector<FreeParams> Thetas(double t, const std::vector<std::vector<double>>& vs) const {
    std::vector<FreeParams> thetas;
    for (const std::vector<double>& v : vs) {
      thetas.push_back(Theta(t, v));
    }
    return thetas;
  }

  std::vector<double> Others() const {
    std::vector<double> v;
    for (const int j : others_) {
      v.push_back(u_[static_cast<std::size_t>(j)]);
    }
    return v;
  }

 private:
  const LogLikelihood& likelihood_;
  const LogLikelihoodsAhead& ahead_;
  std::vector<double> u_;
  int i_;
  std::vector<int> others_;
  std::vector<double> lower_;  // the box of the other coordinates
  std::vector<double> upper_;
  std::vector<double> step_;
  std::vector<double> finalStep_;
};

}  // namespace

ProfileEnd ProfileIntervalEnd(const LogLikelihood& logLikelihood, const FreeParams& estimate, double logLik, int i,
                              const std::array<double, 3>& scale, bool upper, const LogLikelihoodsAhead& ahead) {
  const std::vector<double> u = ToU(estimate);
  const auto s = static_cast<std::size_t>(i);
  const double level = logLik - kProfileDrop;
  const double width = scale[s];
  const double direction = upper ? 1.0 : -1.0;
  const Profiler profile(logLikelihood, ahead, u, i, scale);
  ProfileEnd result{BoxEdge(i, upper), true, logLik};
  const double edge = upper ? UpperU()[s] : LowerU()[s];
  Point inside{u[s], logLik, profile.Others()};
  Point before = inside;
  double step = width;
  // Doubling steps reach the box's edge unless the profile drops first.
  for (; inside.t != edge; step *= 2.0) {
    const double t = direction < 0 ? std::max(inside.t - step, edge) : std::min(inside.t + step, edge);
    Point p = profile.At(t, inside, before);
    result.highest = std::max(result.highest, p.value);
    if (p.value >= level) {
      before = std::move(inside);
      inside = std::move(p);
      continue;
    }
    // The level lies between inside and p: a secant, kept within the
    // middle 80 % of the bracket so that a flat side cannot stall it.
    Point outside = std::move(p);
    for (int m = 0; m < kSecantPoints && std::fabs(outside.t - inside.t) > kEndTolerance * width; ++m) {
      const double share = std::clamp((inside.value - level) / (inside.value - outside.value), 0.1, 0.9);
      Point q = profile.At(inside.t + share * (outside.t - inside.t), inside, outside);
      result.highest = std::max(result.highest, q.value);
      const bool close = std::fabs(q.value - level) <= kLevelTolerance;
      if (q.value >= level) {
        inside = std::move(q);
      } else {
        outside = std::move(q);
      }
      if (close) {
        break;
      }
    }
    const double share = (inside.value - level) / (inside.value - outside.value);
    result.value = FromUCoordinate(inside.t + std::clamp(share, 0.0, 1.0) * (outside.t - inside.t), i);
    result.atEdge = false;
    break;
  }
  return result;
}

ProfileResult ProfileInterval(const LogLikelihood& logLikelihood, const FreeParams& estimate, double logLik, int i,
                              const std::array<double, 3>& scale) {
  const ProfileEnd lower = ProfileIntervalEnd(logLikelihood, estimate, logLik, i, scale, false);
  const ProfileEnd upper = ProfileIntervalEnd(logLikelihood, estimate, logLik, i, scale, true);
  return ProfileResult{Interval{lower.value, upper.value, IntervalKind::kProfile, lower.atEdge, upper.atEdge},
                       std::max(lower.highest, upper.highest)};
}

}  // namespace structpf
