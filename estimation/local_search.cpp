#include "local_search.hpp"

#include <nlopt.hpp>

#include <cmath>
#include <cstring>
#include <exception>
#include <stdexcept>
#include <string>

namespace structpf {
namespace {

nlopt::algorithm Algorithm(LocalMethod method) {
  switch (method) {
    case LocalMethod::kSubplex: return nlopt::LN_SBPLX;
    case LocalMethod::kNelderMead: return nlopt::LN_NELDERMEAD;
    case LocalMethod::kBobyqa: return nlopt::LN_BOBYQA;
  }
  throw std::invalid_argument("not a local search method: " + std::to_string(static_cast<int>(method)));
}

struct Call {
  const LocalObjective* f;
  // The points whose values were made ahead, in the order the search is
  // to ask for them, and those values; once the search asks for another
  // point, the rest are dropped.
  std::vector<std::vector<double>> aheadPoints;
  std::vector<Evaluation> ahead;
  bool model;  // a quadratic model, which a point without a value would spoil
  int evaluations;
  std::exception_ptr failure;
  std::vector<double> best;  // the best point with a value so far, and its value
  double bestValue;
};

bool SameBits(const std::vector<double>& a, const std::vector<double>& b) {
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0;
}

// Thrown through NLopt when a model method meets a point without a value.
struct NoValue {};

double Objective(const std::vector<double>& u, std::vector<double>& /*gradient*/, void* data) {
  auto& call = *static_cast<Call*>(data);
  const auto at = static_cast<std::size_t>(call.evaluations++);
  try {
    if (at < call.ahead.size() && !SameBits(u, call.aheadPoints[at])) {
      call.ahead.clear();
    }
    const double value = at < call.ahead.size() ? call.ahead[at]() : (*call.f)(u);
    if (std::isnan(value) || value == -HUGE_VAL) {
      if (call.model) {
        throw NoValue{};
      }
      return -HUGE_VAL;
    }
    if (value > call.bestValue) {
      call.best = u;
      call.bestValue = value;
    }
    return value;
  } catch (const NoValue&) {
    throw nlopt::forced_stop();
  } catch (...) {
    // NLopt would turn any exception into one of its own; keep this one to
    // rethrow once the search has stopped.
    call.failure = std::current_exception();
    throw nlopt::forced_stop();
  }
}

// BOBYQA's first 2n + 1 points, where its box and steps put them: the
// points it asks for while it builds its first quadratic, which depend on
// no value (the search run on values of 0 and stopped after them).
std::vector<std::vector<double>> FirstModelPoints(nlopt::opt optimiser, std::vector<double> from) {
  struct Probe {
    std::vector<std::vector<double>> points;
    std::size_t wanted;
  } probe{{}, 2 * from.size() + 1};
  optimiser.set_max_objective(
      [](const std::vector<double>& u, std::vector<double>&, void* data) {
        auto& p = *static_cast<Probe*>(data);
        p.points.push_back(u);
        if (p.points.size() == p.wanted) {
          throw nlopt::forced_stop();
        }
        return 0.0;
      },
      &probe);
  // However it ends (stopped after the points, or refused, as BOBYQA
  // refuses a box narrower than twice its first step), the points it asked
  // for are the search's; the search itself then meets whatever ended it.
  double value = 0.0;
  try {
    optimiser.optimize(from, value);
  } catch (const std::exception&) {
  }
  return probe.points;
}

}  // namespace

LocalResult MaximiseLocally(const LocalObjective& f, const std::vector<double>& from, const LocalSearch& search) {
  if (search.maxEvaluations < 1) {
    throw std::invalid_argument("a local search needs room for at least one evaluation, got " +
                                std::to_string(search.maxEvaluations));
  }
  nlopt::opt optimiser(Algorithm(search.method), static_cast<unsigned>(from.size()));
  if (!search.lower.empty() || !search.upper.empty()) {
    optimiser.set_lower_bounds(search.lower);
    optimiser.set_upper_bounds(search.upper);
  }
  const bool model = search.method == LocalMethod::kBobyqa;
  Call call{&f, {}, {}, model, 0, nullptr, from, -HUGE_VAL};
  optimiser.set_max_objective(&Objective, &call);
  optimiser.set_ftol_abs(search.ftolAbs);
  optimiser.set_maxeval(search.maxEvaluations);
  optimiser.set_initial_step(search.step);
  if (search.method == LocalMethod::kBobyqa && !search.finalStep.empty()) {
    optimiser.set_xtol_abs(search.finalStep);
  }
  if (model && search.ahead) {
    call.aheadPoints = FirstModelPoints(optimiser, from);
    call.ahead = search.ahead(call.aheadPoints);
    if (call.ahead.size() != call.aheadPoints.size()) {
      throw std::logic_error("values made ahead for " + std::to_string(call.aheadPoints.size()) + " points came " +
                             std::to_string(call.ahead.size()));
    }
  }
  LocalResult result{from, -HUGE_VAL, 0, LocalStop::kConverged};
  try {
    if (optimiser.optimize(result.u, result.value) == nlopt::MAXEVAL_REACHED) {
      result.stop = LocalStop::kEvaluationLimit;
    }
  } catch (const nlopt::roundoff_limited&) {
    // The best point so far is in result; rounding only kept it from meeting
    // the tolerance.
    result.stop = LocalStop::kRoundoff;
  } catch (...) {
    if (call.failure) {
      std::rethrow_exception(call.failure);
    }
    if (!model) {
      throw;
    }
    // A point without a value: Subplex, which only ranks values, goes on
    // from the best point so far with what is left of the evaluations.
    LocalSearch rest = search;
    rest.method = LocalMethod::kSubplex;
    rest.maxEvaluations = search.maxEvaluations - call.evaluations;
    if (rest.maxEvaluations < 1) {
      return LocalResult{call.best, call.bestValue, call.evaluations, LocalStop::kEvaluationLimit};
    }
    LocalResult after = MaximiseLocally(f, call.best, rest);
    after.evaluations += call.evaluations;
    return after;
  }
  result.evaluations = call.evaluations;
  return result;
}

}  // namespace structpf
