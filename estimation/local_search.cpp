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
  }
  throw std::invalid_argument("not a local search method: " + std::to_string(static_cast<int>(method)));
}

struct Call {
  const LocalObjective* f;
  int evaluations;
  std::exception_ptr failure;
};

double Objective(const std::vector<double>& u, std::vector<double>& /*gradient*/, void* data) {
  auto& call = *static_cast<Call*>(data);
  ++call.evaluations;
  try {
    const double value = (*call.f)(u);
    return std::isnan(value) ? -HUGE_VAL : value;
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
  Call call{&f, 0, nullptr};
  optimiser.set_max_objective(&Objective, &call);
  optimiser.set_ftol_abs(search.ftolAbs);
  optimiser.set_maxeval(search.maxEvaluations);
  optimiser.set_initial_step(search.step);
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
    throw;
  }
  result.evaluations = call.evaluations;
  return result;
}

}  // namespace structpf
