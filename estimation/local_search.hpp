#pragma once

#include <functional>
#include <vector>

// Derivative-free maximisation of a function of a few coordinates, from a
// start, inside a box: the one place where estimation/ meets its optimisation
// library (NLopt). The estimate's search, its profile intervals and any later
// search run through here, so that each only chooses a method, a first step
// and when to stop.

namespace structpf {

enum class LocalMethod {
  // Subplex (T. Rowan, PhD thesis, University of Texas at Austin, 1990):
  // Nelder-Mead on a sequence of subspaces, robust to a little noise.
  kSubplex,
  // Nelder-Mead (J. A. Nelder and R. Mead, The Computer Journal 7, 1965) on
  // all coordinates at once.
  kNelderMead,
  // BOBYQA (M. J. D. Powell, "The BOBYQA algorithm for bound constrained
  // optimization without derivatives", Cambridge report DAMTP 2009/NA06): a
  // quadratic model of the function, interpolating 2n + 1 points, maximised
  // in a trust region whose radius shrinks from the first step to
  // `finalStep`. Made for smooth functions: few evaluations where the
  // function is nearly quadratic.
  kBobyqa,
};

// The function maximised, at the point u. A point where it has no value (not
// a number, or minus infinity) ranks below every point that has one, so a
// method that only compares values walks away from it. What it throws ends
// the search: no further point is tried, and MaximiseLocally rethrows it.
using LocalObjective = std::function<double(const std::vector<double>& u)>;

// A value of f made ahead of the search's asking for it: calling it gives
// what f at its point gives (its value, or what f throws), and does then
// what f does when asked (counting, telling what it printed), so that a
// value made ahead and never asked for leaves no trace.
using Evaluation = std::function<double()>;
// Evaluations of f at several points, entry p for point p, made side by side
// or left to be made when called.
using EvaluationsAhead = std::function<std::vector<Evaluation>(const std::vector<std::vector<double>>& points)>;

struct LocalSearch {
  LocalMethod method = LocalMethod::kSubplex;
  // The box, one bound per coordinate; both empty: no bounds.
  std::vector<double> lower;
  std::vector<double> upper;
  // The first step in each coordinate: the size of the first simplex.
  std::vector<double> step;
  // The search ends when a step changes the value by less than this (0: never
  // for that reason).
  double ftolAbs = 0.0;
  // The most points it tries, at least 1.
  int maxEvaluations = 1;
  // kBobyqa: the trust region's last radius in each coordinate, at which it
  // ends (empty: only ftolAbs and maxEvaluations end it). The others ignore it.
  std::vector<double> finalStep = {};
  // kBobyqa: where given, its first 2n + 1 points (the start and a step
  // either way along each coordinate, which the box places before any
  // value is known) are asked of it in one list before the search, and the
  // search takes each one's value as it reaches that very point; the
  // search's points and result are those without it. The others ignore it.
  EvaluationsAhead ahead = {};
};

enum class LocalStop {
  kConverged,        // the tolerance was met
  kEvaluationLimit,  // maxEvaluations points were tried first
  kRoundoff,         // rounding kept the method from meeting the tolerance
};

struct LocalResult {
  std::vector<double> u;  // the best point found
  double value;           // the objective there; minus infinity when no point had a value
  int evaluations;        // the points tried
  LocalStop stop;
};

// Maximises f from `from` (inside the box) as `search` says, and returns the
// best point found however the search ended. Throws what f threw,
// std::invalid_argument for a search that cannot run (a start, box or step of
// other sizes than each other, a start outside the box, a maxEvaluations
// below 1), std::bad_alloc, and std::runtime_error when the method itself
// fails.
LocalResult MaximiseLocally(const LocalObjective& f, const std::vector<double>& from, const LocalSearch& search);

}  // namespace structpf
