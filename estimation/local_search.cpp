#include "local_search.hpp"

#include <nlopt.hpp>

#include <cmath>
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
  bool model;  // a quadratic model, which a point without a value would spoil
  int evaluations;
  std::exception_ptr failure;
  std::vector<double> best;  // the best point with a value so far, and its value
  double bestValue;
};

// Thrown through NLopt when a model method meets a point without a value.
struct NoValue {};

double Objective(const std::vector<double>& u, std::vector<double>& /*gradient*/, void* data) {
  auto& call = *static_cast<Call*>(data);
  ++call.evaluations;
  try {
    const double value = (*call.f)(u);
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
  Call call{&f, model, 0, nullptr, from, -HUGE_VAL};
  optimiser.set_max_objective(&Objective, &call);
  optimiser.set_ftol_abs(search.ftolAbs);
  optimiser.set_maxeval(search.maxEvaluations);
  optimiser.set_initial_step(search.step);
  if (search.method == LocalMethod::kBobyqa && !search.finalStep.empty()) {
    optimiser.set_xtol_abs(search.finalStep);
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
