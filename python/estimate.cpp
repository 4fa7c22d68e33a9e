// estimate(): maximum-likelihood estimates of one firm, the same estimation
// as the command-line program's estimate.

#include <pybind11/numpy.h>

#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <tuple>
#include <vector>

#include "arguments.hpp"
#include "data/firm.hpp"
#include "data/number_text.hpp"
#include "definitions.hpp"
#include "estimate_params.hpp"
#include "exceptions.hpp"
#include "estimation/estimate.hpp"
#include "estimation/fit_firm.hpp"
#include "estimation/result_columns.hpp"
#include "estimation/state_intervals.hpp"
#include "filter/run_filter.hpp"
#include "run_unlocked.hpp"
#include "text.hpp"

namespace py = pybind11;

namespace structpf::python {
namespace {

// One firm's estimation, with the settings it ran with.
struct Estimation {
  // Empty when Estimate builds the struct and filled inside the unlocked run, together with
  // lastCredit and lastIntervals; the other fields are set from the checked arguments before it.
  FirmEstimate result;
  int observations;
  int particles;
  std::uint32_t seed;
  py::object r;   // a float, or an array of one rate per observation
  py::object dt;  // likewise
  py::object horizon;  // the horizon given, or None: each observation's maturity
  // 0 means no intervals were drawn: EstimationRepr then leaves their line out. Otherwise
  // lastIntervals holds pairs of a lower and an upper end, for V, pd, pd_rn and dd in turn.
  int draws = 0;
  CreditValues lastCredit{};             // at the estimate
  LastIntervalValues lastIntervals{};    // at the draws, not a number for none
};

// A number, or "per observation" for an array.
std::string ValueText(const py::object& value) {
  // Works on what Estimate stores: a single number is kept as a Python float, whatever numeric
  // type the caller passed, so anything else here is an array.
  return py::isinstance<py::float_>(value) ? ShortNumber(value.cast<double>()) : std::string("per observation");
}

// The text has the form of a constructor call, with the keyword names that DefineEstimate gives to
// Parameters' arguments; the two have to change together.
std::string ParametersRepr(const FreeParams& p) {
  return "Parameters(sigma=" + Repr(py::float_(p.sigma)) + ", mu=" + Repr(py::float_(p.mu)) +
         ", delta=" + Repr(py::float_(p.delta)) + ")";
}

std::string Padded(std::string text, std::size_t width) {
  // The guard matters because the subtraction is unsigned: a text longer than the width would wrap
  // round to a huge count. Such a text is returned whole, so it pushes the rest of its row to the
  // right instead of being cut. "sigma" at width 7 gains two spaces.
  if (text.size() < width) {
    text.append(width - text.size(), ' ');
  }
  return text;
}

// Builds the repr from the stored numbers alone, without running anything again. The lines on the
// draws and on the note appear only where there is something to tell.
std::string EstimationRepr(const Estimation& e) {
  const FirmEstimate& r = e.result;
  std::string t = "Estimate from " + std::to_string(e.observations) + " observations (" +
                  std::to_string(e.particles) + " particles, seed " + std::to_string(e.seed) + ", r " +
                  ValueText(e.r) + ", dt " + ValueText(e.dt) + ")\n";
  // The nine blanks are a row's indent of two plus its name column of seven, so the headings stand
  // above their numbers. Changing a width here means changing it in the row lambda too.
  t += "         " + Padded("estimate", 14) + Padded("std. error", 14) + Padded("start", 14) + "95 % interval\n";
  // Formats one parameter's line. An interval of kind kNone prints as "none" and its ends are not
  // read; any other kind prints both ends, followed by the kind's name.
  const auto row = [&](const char* name, double x, double se, double start, const Interval& ci) {
    const std::string interval = ci.kind == IntervalKind::kNone ? "none"
                                                                 : "[" + ShortNumber(ci.lower) + ", " +
                                                                       ShortNumber(ci.upper) + "] " +
                                                                       IntervalKindName(ci.kind);
    t += "  " + Padded(name, 7) + Padded(ShortNumber(x), 14) + Padded(ShortNumber(se), 14) +
         Padded(ShortNumber(start), 14) + interval + "\n";
  };
  // The interval array is indexed by parameter: 0 is sigma, 1 mu and 2 delta. The intervals and
  // on_edge properties rely on the same order.
  row("sigma", r.estimate.sigma, r.stdError.sigma, r.start.sigma, r.interval[0]);
  row("mu", r.estimate.mu, r.stdError.mu, r.start.mu, r.interval[1]);
  row("delta", r.estimate.delta, r.stdError.delta, r.start.delta, r.interval[2]);
  // Finds a measure by its name, so this text does not depend on the order of the measures. The
  // index is used unchecked: the name must be one that CreditMeasureIndex knows.
  const auto at = [&](const char* name) { return e.lastCredit[static_cast<std::size_t>(CreditMeasureIndex(name))]; };
  t += "  last observation: dd " + ShortNumber(at("dd")) + ", pd " + ShortNumber(at("pd")) +
       ", filter's 90 % band of V [" + ShortNumber(at("asset_value_q05")) + ", " +
       ShortNumber(at("asset_value_q95")) + "] (all at the estimate, its own uncertainty left out)\n";
  if (e.draws > 0) {
    // Takes the position of a lower end and prints it with its neighbour, the upper end. That is
    // why the calls below step by two: interval(2) prints elements 2 and 3, the ends for pd.
    const auto interval = [&](std::size_t m) {
      return "[" + ShortNumber(e.lastIntervals[m]) + ", " + ShortNumber(e.lastIntervals[m + 1]) + "]";
    };
    t += "  95 % intervals with the parameters' uncertainty: V " + interval(0) + ", pd " + interval(2) +
         ", pd_rn " + interval(4) + ", dd " + interval(6) + " (" + std::to_string(e.draws) + " parameter draws)\n";
  }
  // The fixed words and the longest numbers these formats can give stay well under 200 characters,
  // and snprintf would cut the text rather than write past the buffer. The note has no such limit,
  // so it is appended as a string instead.
  char tail[200];
  std::snprintf(tail, sizeof tail,
                "  log-likelihood %.10g; %d evaluations + %d for the standard errors + %d for the profile intervals; "
                "%.3g s",
                r.logLik, r.evaluations, r.hessianEvaluations, r.profileEvaluations, r.elapsedSeconds);
  t += tail;
  if (!r.note.empty()) {
    t += "\n  note: " + r.note;
  }
  return t;
}

// Signals reach only the main thread; there an estimation, which can take
// minutes, looks for them after every evaluation, so Ctrl-C stops it. On any
// other thread it observes nothing.
EvaluationObserver InterruptObserver() {
  // Asked on the calling thread, before the run starts. The empty observer returned here means
  // that no evaluation has to take the interpreter lock.
  if (!OnMainThread()) {
    return {};
  }
  return [](int, double) {
    // The observer is called from within the unlocked run, so the lock must be taken back before
    // any Python call, and held while error_already_set fetches the pending error.
    const py::gil_scoped_acquire locked;
    // Runs the pending Python signal handlers. A nonzero result means that one of them raised, as
    // the default handler does with KeyboardInterrupt; throwing that error from here is what ends
    // the estimation.
    if (PyErr_CheckSignals() != 0) {
      throw py::error_already_set();
    }
  };
}

// Works in three stages: check and copy the arguments with the lock held, warn about units, then
// fit with the lock released. A bad argument is therefore refused before any filter run, and the
// fit works on C++ copies that Python code cannot change meanwhile.
Estimation Estimate(py::handle equity, py::handle debt, py::handle maturity, py::handle r, py::handle dt,
                    py::handle particles, py::handle seed, py::handle start, py::handle threads,
                    py::handle minObservations, py::handle rateUnit, py::handle horizon, py::handle draws) {
  const FirmArrays series = FirmArguments(equity, debt, maturity);
  const std::vector<double>& e = series.equity;
  // Checked before the rates, steps and settings, so a series that is too short is reported first.
  CheckObservationCount(e.size(), minObservations, "an estimation");
  // r and dt: one number, or one per observation.
  const py::object rates = RatesArgument(r, rateUnit, "r");
  // r goes through RatesArgument with its unit first, so the test for a single number looks at the
  // result. dt has no unit to convert and is tested as it was given.
  const bool oneRate = py::isinstance<py::float_>(rates);
  const bool oneStep = IsScalar(dt);
  // Stays empty for a single rate; the view then gets a null pointer and the rate travels in the
  // settings. steps follows the same pattern for dt.
  const std::vector<double> rs = oneRate ? std::vector<double>{} : SeriesArgument(rates, "r", SeriesValues::kFinite);
  std::vector<double> steps;
  if (!oneStep) {
    steps = SeriesArgument(dt, "dt", SeriesValues::kNotNegative);
    // SeriesArgument lets zeros through here, but an estimation needs steps above zero. Checking
    // them one at a time lets the message name the element, such as dt[3]. The first step is
    // checked like the others.
    for (std::size_t k = 0; k < steps.size(); ++k) {
      PositiveArgument(py::float_(steps[k]), "dt[" + std::to_string(k) + "]");
    }
  }
  using PerObservation = std::tuple<const std::vector<double>*, const char*, bool>;
  // Applies one length check to both series, through pointers so that neither is copied. A single
  // number is skipped, since its vector is empty. With 60 equity values and 59 steps the message
  // reads "dt holds 59 values; expected 60, one per equity value (or one number)".
  for (const auto& [values, name, one] : {PerObservation{&rs, "r", oneRate}, PerObservation{&steps, "dt", oneStep}}) {
    if (!one && values->size() != e.size()) {
      ThrowValueError(std::string(name) + " holds " + std::to_string(values->size()) + " values; expected " +
                      std::to_string(e.size()) + ", one per equity value (or one number)");
    }
  }
  // Fills the settings' r or dt where a series replaces the single number. Arithmetic that used it
  // instead of the series would give nan, not a plausible wrong result.
  const double nan = std::nan("");
  // Braced initialisers are evaluated from left to right, so a bad dt is reported before a bad
  // particle count, and that before a bad seed. The upper limit INT_MAX keeps the cast to int
  // exact.
  EstimateSettings settings{oneRate ? rates.cast<double>() : nan, oneStep ? PositiveArgument(dt, "dt") : nan,
                            static_cast<int>(IntegerArgument(particles, "particles", kMinParticles, INT_MAX)),
                            SeedArgument(seed)};
  settings.threads = static_cast<int>(IntegerArgument(threads, "threads", 1, kMaxThreads));
  const StartOverride given = StartArgument(start);
  FitOptions options;
  // The option gets a value in both cases, None becoming kMaturityHorizon. The caller's None
  // itself is kept in the result, so that horizon reads back as it was given.
  options.horizon = horizon.is_none() ? kMaturityHorizon : PositiveArgument(horizon, "horizon");
  options.draws = static_cast<int>(IntegerArgument(draws, "draws", 0, kMaxDraws));

  const EvaluationObserver observer = InterruptObserver();
  FirmView view = series.view();
  // The view only borrows: its pointers lead into series, steps and rs, locals of this function
  // that live until the run is over. A null pointer tells the fit to use the single number in the
  // settings.
  view.dt = oneStep ? nullptr : steps.data();
  view.r = oneRate ? nullptr : rs.data();
  // Done before the run because it needs the interpreter lock, and because a warnings filter that
  // turns the warning into an exception then stops the call before the long work. The empty name
  // leaves out the "firm" prefix.
  WarnOfUnits(view, StepPerReturn(view, settings.dt), "");
  // Built while the lock is held, since it creates Python objects. The array made from steps
  // copies the values, so the result does not point into a local vector. The seed is reported
  // unsigned: a settings.seed of -1 reads back as 4294967295.
  Estimation out{{},
                 view.nObs,
                 settings.particles,
                 static_cast<std::uint32_t>(settings.seed),
                 rates,
                 oneStep ? py::object(py::float_(settings.dt))
                         : py::object(py::array_t<double>(static_cast<py::ssize_t>(steps.size()), steps.data())),
                 horizon.is_none() ? py::object(py::none()) : py::object(py::float_(*options.horizon)),
                 options.draws};
  options.onEvaluation = observer;
  // Without the lock the lambda may assign only plain C++ members; r, dt and horizon, being Python
  // objects, were set above. Dereferencing lastCredit relies on FitFirm having filled it.
  RunUnlocked([&] {
    const FirmFit fit = FitFirm(view, settings, given, options);
    out.result = fit.estimate;
    out.lastCredit = *fit.lastCredit;
    out.lastIntervals = fit.lastIntervals;
  });
  return out;
}

// The signature in the first line is written by hand. Its names and defaults must be kept equal to
// the py::arg list in DefineEstimate, where the default of draws comes from kDefaultDraws.
constexpr const char* kEstimateDoc = R"(estimate(equity, debt, maturity, *, r, dt, particles, seed, start=None, threads=1, min_observations=None, rate_unit='decimal', horizon=None, draws=40)

Maximum-likelihood estimates of sigma, mu and delta for one firm, with r and
dt given: the same estimation as the command-line program's estimate.

equity, debt, maturity -- the firm's series, as for filter(); at least
                          min_observations of them
r, dt                  -- the riskless rate and the time between
                          observations (> 0): each one number, or a 1-D
                          sequence of one per observation (dt[k] the time
                          from observation k - 1 to k, r[k] the rate of
                          observation k); a rate beyond 1 in absolute value
                          is refused as a percent not divided by 100
rate_unit              -- 'decimal' (0.03) or 'percent' (3): the unit of r
particles              -- the particle count of every filter run, >= 3
seed                   -- the one seed of every filter run (common random
                          numbers), as for filter()
start                  -- optional start values: a mapping or an object with
                          any of sigma, mu and delta; the others are computed
                          from the data
threads                -- the threads of the filter runs, 1 to 256, no more
                          than the cores used: runs known in advance go
                          side by side, the threads left over inside each,
                          as for filter(); the result is the same for any
                          number
min_observations       -- the fewest observations estimated on, >= 3
                          (default: 50; see docs/program.md for why)
horizon                -- the horizon of the last observation's dd and pd,
                          > 0 (default None: its maturity)
draws                  -- the parameter draws of the last observation's
                          95 % intervals of V, pd, pd_rn and dd, 0 (none)
                          to 100000; as the program's --draws

The summed log-likelihood of the filter, every particle starting at the
inversion of the first observation, is maximised over (ln sigma, mu,
ln delta) inside a box that keeps sigma and delta positive, by BOBYQA, then
polished by Nelder-Mead where the curvature at its result says it stopped
more than 5e-4 short; standard errors come from the observed information (a
numerical Hessian) at the optimum.  At the estimate, the last observation's
credit measures, and from the filter at `draws` parameter vectors drawn
from the estimate's sampling distribution, its intervals that carry the
parameters' uncertainty (see docs/inference.md), bit for bit the program's.
Returns an Estimate.  Raises TypeError or ValueError for an argument it
cannot take, BracketError when an inversion fails at some
evaluation, RuntimeError when the log-likelihood was finite nowhere, and
KeyboardInterrupt on Ctrl-C (checked after every evaluation).  The
interpreter lock is released while it runs.

>>> params = {"sigma": 0.25, "r": 0.03, "mu": 0.06, "dt": 1 / 250, "delta": 0.01}
>>> firm = simulate(params, asset_value=150.0, debt=100.0, maturity=1.0, observations=60, seed=42)
>>> fit = estimate(firm.equity, firm.debt, firm.maturity, r=0.03, dt=1 / 250, particles=50, seed=7)
>>> sigma, mu, delta = fit.estimates
>>> bool(0.1 < sigma < 0.5), fit.observations, fit.evaluations > 0
(True, 60, True)
)";

// The last_* names listed here are not spelled out in the bindings: DefineEstimate composes them
// from kLastObservation and the two name tables, so a change to a table needs one here as well.
constexpr const char* kEstimateClassDoc = R"(The result of estimate().

estimates           -- the estimates, Parameters(sigma, mu, delta)
std_errors          -- their standard errors (nan where not defined; see note)
start               -- the start values of the search
loglik              -- the maximised summed log-likelihood
evaluations         -- filter runs of the optimiser, all of its runs
hessian_evaluations -- filter runs of the standard errors
profile_evaluations -- filter runs of the profile intervals
intervals           -- {name: (lower, upper, kind)}: the 95 % interval of
                       each parameter, kind "wald", "profile" (where the
                       curvature says nothing: an estimate on or near the
                       box's edge, or no standard error) or "none"
on_edge             -- {name: bool}: the estimate on the search box's edge
elapsed_seconds     -- wall time of all three
note                -- empty, or what limits the result
covariance          -- the inverse of the observed information, a 3 x 3
                       float64 array in the optimiser's coordinates
                       (ln sigma, mu, ln delta); nan in the rows and
                       columns of a parameter without a standard error
last_dd, last_pd, last_asset_value_q05, last_asset_value_q95
                    -- the last observation's credit measures at the
                       estimate (its own uncertainty left out)
last_asset_value_lower, last_asset_value_upper, last_pd_lower,
last_pd_upper, last_pd_rn_lower, last_pd_rn_upper, last_dd_lower,
last_dd_upper       -- the ends of its 95 % intervals that carry the
                       parameters' uncertainty (nan for 0 draws): the
                       names of estimate_panel()'s columns
observations, particles, seed, r, dt, horizon, draws -- what it ran with

An Estimate is also params for filter_credit(): its estimates, r and dt,
with its covariance for the draws there.
)";

constexpr const char* kParametersDoc = R"(sigma, mu and delta of an estimation; unpacks as a tuple.

>>> Parameters(0.25, 0.06, 0.01)
Parameters(sigma=0.25, mu=0.06, delta=0.01)
>>> sigma, mu, delta = Parameters(0.25, 0.06, 0.01)
)";

}  // namespace

// An empty result is not an error: it lets ReadRunArguments go on to read the value as a mapping
// or an object with attributes.
std::optional<EstimateParams> EstimateAsParams(py::handle value) {
  if (!py::isinstance<Estimation>(value)) {
    return std::nullopt;
  }
  const Estimation& e = value.cast<const Estimation&>();
  // Copies the whole FirmEstimate, so the draws do not depend on the Python object staying alive.
  // The r and dt put in the dict are the Estimate's own objects, shared and not copied.
  EstimateParams out{py::dict(), e.result};
  out.params["sigma"] = e.result.estimate.sigma;
  out.params["r"] = e.r;
  out.params["mu"] = e.result.estimate.mu;
  out.params["dt"] = e.dt;
  out.params["delta"] = e.result.estimate.delta;
  return out;
}

void DefineEstimate(py::module_& m) {
  // Registered before Estimate because that class has properties returning it: pybind11 writes a
  // function's signature when it is defined, and an unregistered type would appear there under its
  // C++ name.
  py::class_<FreeParams>(m, "Parameters", kParametersDoc)
      .def(py::init([](double sigma, double mu, double delta) { return FreeParams{sigma, mu, delta}; }),
           py::arg("sigma"), py::arg("mu"), py::arg("delta"))
      .def_readonly("sigma", &FreeParams::sigma)
      .def_readonly("mu", &FreeParams::mu)
      .def_readonly("delta", &FreeParams::delta)
      .def("__iter__", [](const FreeParams& p) { return py::iter(py::make_tuple(p.sigma, p.mu, p.delta)); })
      .def("__eq__",
           [](const FreeParams& a, const FreeParams& b) {
             // Compares exactly, without a tolerance. A nan equals nothing, so std_errors with an
             // undefined entry compares unequal even to itself.
             return a.sigma == b.sigma && a.mu == b.mu && a.delta == b.delta;
           })
      .def("__repr__", &ParametersRepr);

  // Kept in a variable because the loops after this chain add the last_* properties to the same
  // class.
  py::class_<Estimation> estimation(m, "Estimate", kEstimateClassDoc);
  estimation.def_property_readonly("estimates", [](const Estimation& e) { return e.result.estimate; })
      .def_property_readonly("std_errors", [](const Estimation& e) { return e.result.stdError; })
      .def_property_readonly("start", [](const Estimation& e) { return e.result.start; })
      .def_property_readonly("loglik", [](const Estimation& e) { return e.result.logLik; })
      .def_property_readonly("evaluations", [](const Estimation& e) { return e.result.evaluations; })
      .def_property_readonly("hessian_evaluations", [](const Estimation& e) { return e.result.hessianEvaluations; })
      .def_property_readonly("profile_evaluations", [](const Estimation& e) { return e.result.profileEvaluations; })
      .def_property_readonly("intervals",
                             [](const Estimation& e) {
                               // A new dict is built on each access, so a caller who changes it
                               // does not change the Estimate.
                               py::dict d;
                               const char* names[] = {"sigma", "mu", "delta"};
                               for (std::size_t i = 0; i < 3; ++i) {
                                 const Interval& ci = e.result.interval[i];
                                 d[names[i]] = py::make_tuple(ci.lower, ci.upper, IntervalKindName(ci.kind));
                               }
                               return d;
                             })
      .def_property_readonly("on_edge",
                             [](const Estimation& e) {
                               py::dict d;
                               const char* names[] = {"sigma", "mu", "delta"};
                               for (std::size_t i = 0; i < 3; ++i) {
                                 d[names[i]] = e.result.onEdge[i];
                               }
                               return d;
                             })
      .def_property_readonly("elapsed_seconds", [](const Estimation& e) { return e.result.elapsedSeconds; })
      .def_property_readonly("note", [](const Estimation& e) { return e.result.note; })
      .def_property_readonly("covariance",
                             [](const Estimation& e) {
                               // A new array on each access, filled from the flat storage, which
                               // must hold kFree times kFree values. NumPy's default layout is by
                               // rows: with three parameters, element (0, 2), for ln sigma and ln
                               // delta, is the third value copied.
                               py::array_t<double> c({kFree, kFree});
                               std::copy(e.result.covarianceU.begin(), e.result.covarianceU.end(),
                                         c.mutable_data());
                               return c;
                             })
      .def_readonly("observations", &Estimation::observations)
      .def_readonly("particles", &Estimation::particles)
      .def_readonly("seed", &Estimation::seed)
      .def_readonly("r", &Estimation::r)
      .def_readonly("dt", &Estimation::dt)
      .def_readonly("horizon", &Estimation::horizon)
      .def_readonly("draws", &Estimation::draws)
      .def("__repr__", &EstimationRepr);
  // The index is looked up once, at import, and captured by value, so reading a property is a
  // plain array access. The composed name is a temporary that lasts until the call ends, long
  // enough because Python makes its own string of it.
  for (const char* name : kLastCredit) {
    const auto m = static_cast<std::size_t>(CreditMeasureIndex(name));
    estimation.def_property_readonly((kLastObservation + std::string(name)).c_str(),
                                     [m](const Estimation& e) { return e.lastCredit[m]; });
  }
  // Pairs position m of the name table with position m of the values, so both must keep one order.
  // EstimationRepr reads the same positions by number.
  for (std::size_t m = 0; m < std::size(kLastIntervals); ++m) {
    estimation.def_property_readonly((kLastObservation + std::string(kLastIntervals[m])).c_str(),
                                     [m](const Estimation& e) { return e.lastIntervals[m]; });
  }

  // pybind11 matches these names to Estimate's parameters by position, so the two lists must keep
  // the same order. Those after kw_only can be given by name only.
  m.def("estimate", &Estimate, kEstimateDoc, py::arg("equity"), py::arg("debt"), py::arg("maturity"),
        py::kw_only(), py::arg("r"), py::arg("dt"), py::arg("particles"), py::arg("seed"),
        py::arg("start") = py::none(), py::arg("threads") = 1, py::arg("min_observations") = py::none(),
        py::arg("rate_unit") = "decimal", py::arg("horizon") = py::none(), py::arg("draws") = kDefaultDraws);
}

}  // namespace structpf::python
