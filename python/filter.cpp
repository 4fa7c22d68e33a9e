// filter() and filter_credit(): check and copy every argument while the
// interpreter lock is held, then run the filter with the lock released, on
// the calling thread's own generator, so Python threads run filters in
// parallel.

#include <pybind11/numpy.h>

#include <array>
#include <climits>
#include <cstdint>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "arguments.hpp"
#include "definitions.hpp"
#include "estimate_params.hpp"
#include "estimation/likelihood.hpp"
#include "estimation/state_intervals.hpp"
#include "exceptions.hpp"
#include "filter/run_filter.hpp"
#include "filter/run_options.hpp"
#include "model/random.hpp"
#include "run_unlocked.hpp"
#include "text.hpp"

namespace py = pybind11;

namespace structpf::python {
namespace {

// With a cloud given, particles adds nothing to the run: it is a cross-check against the cloud's
// size, and None skips it.
void CheckParticles(py::handle particles, std::size_t M) {
  if (particles.is_none()) {
    return;
  }
  // Python's bool is a kind of int, so True would otherwise count as 1. The index check takes
  // NumPy integers as well and refuses floats, even a whole one such as 100.0.
  if (PyBool_Check(particles.ptr()) || !PyIndex_Check(particles.ptr())) {
    ThrowTypeError("particles must be an integer or None, got " + Repr(particles));
  }
  const py::object index = IndexOf(particles);
  // Compared as Python integers, which have no upper limit: a value such as 2**70 is reported as
  // unequal instead of overflowing a C++ type.
  if (!index.equal(py::int_(M))) {
    ThrowValueError("particles is " + Repr(index) + " but x0 holds " + std::to_string(M) +
                    " particles; they must be equal");
  }
}

// The arguments of one run, checked and copied, in the order of the
// arguments.
struct RunArguments {
  // Filled last, after the series: ParamsArgument needs the number of observations, and writes
  // per-observation dt and r into arrays.
  ModelParams p;
  ObservationArrays arrays;  // dt and r where params gives one per observation
  // The cloud stays empty when x0 is None. Run takes that as the sign to build it from the first
  // observation.
  std::vector<double> cloud, equity, debt, maturity;
  int seed;
  int particles;  // the cloud's size; with no cloud, every particle starts at the first inversion
  std::optional<EstimateParams> estimate;  // params, where it is an Estimate
  bool cloudGiven;  // x0 was given, rather than the first inversion

  // The view borrows this struct's storage, so the struct must outlive it and the series must not
  // be resized meanwhile. The cloud is not part of the view, which is why Run may fill it while a
  // view is in use.
  FirmView firm() const {
    const ObservationTerms terms = arrays.Terms();
    return FirmView{equity.data(), debt.data(), maturity.data(), static_cast<int>(equity.size()), terms.dt, terms.r};
  }
};

// Does the checking for both filter() and filter_credit(), so the two accept and refuse the same
// run arguments. Two cases come out: without x0 the particle count comes from particles and the
// cloud is left empty; with x0 the cloud sets the count.
RunArguments ReadRunArguments(py::handle params, py::handle x0, py::handle equity, py::handle debt,
                              py::handle maturity, py::handle seed, py::handle particles) {
  // The initialisers run from top to bottom, so errors appear in the order x0, equity, debt,
  // maturity, seed. The last two fields record whether params was an Estimate and whether x0 was
  // given.
  RunArguments a{{},
                 {},
                 x0.is_none() ? std::vector<double>{} : SeriesArgument(x0, "x0", SeriesValues::kFinite),
                 SeriesArgument(equity, "equity", SeriesValues::kNotNegative),
                 SeriesArgument(debt, "debt", SeriesValues::kNotNegative),
                 SeriesArgument(maturity, "maturity", SeriesValues::kNotNegative),
                 SeedArgument(seed),
                 0,
                 EstimateAsParams(params),
                 !x0.is_none()};
  // An Estimate is replaced by the dict made from it, so from here on both kinds of params take
  // the same path. The dict is held by a.estimate, which keeps it alive during the call.
  a.p = ParamsArgument(a.estimate ? a.estimate->params : params, a.equity.size(), a.arrays);
  CheckEqualLengths(a.equity, a.debt, a.maturity);
  // Nothing else can supply the count here, so None for particles is refused.
  if (x0.is_none()) {
    if (particles.is_none()) {
      ThrowValueError("particles must be given when x0 is None: every particle then starts at the inversion of the "
                      "first observation");
    }
    a.particles = static_cast<int>(IntegerArgument(particles, "particles", kMinParticles, INT_MAX));
    // The starting point is computed from the first observation, so an empty series cannot start a
    // run in this case.
    if (a.equity.empty()) {
      ThrowValueError("equity must hold at least one observation when x0 is None: the particles start at its "
                      "inversion");
    }
    return a;
  }
  // The comparison with particles comes before the minimum size: a cloud of 2 with particles=5 is
  // reported as a mismatch, not as too small.
  CheckParticles(particles, a.cloud.size());
  if (a.cloud.size() < static_cast<std::size_t>(kMinParticles)) {
    ThrowValueError("x0 must hold at least " + std::to_string(kMinParticles) + " particles, got " +
                    std::to_string(a.cloud.size()));
  }
  a.particles = static_cast<int>(a.cloud.size());
  return a;
}

// Runs the filter with the lock released, from x0 or, without one, with
// every particle at the first observation's inversion, as an estimate's
// runs start. Nothing Python is touched until the lock is back: the outputs
// are new arrays no other thread can reach yet. Units that look wrong are
// warned of first, a run that stopped early after. `after` runs unlocked
// once the filter has (the intervals at parameter draws).
template <typename After>
void Run(RunArguments& a, double* logLik, double* meanV, const RunOptions& options, const After& after) {
  // Taken once and used throughout; it remains valid because nothing below resizes the series it
  // points into.
  const FirmView firm = a.firm();
  // Has to come before the lock is released, as it may call into Python's warnings. If a filter
  // turns the warning into an exception, the run does not start.
  WarnOfUnits(firm, StepPerReturn(firm, a.p.dt), "");
  RunUnlocked([&] {
    // Empty can only mean that x0 was None, since ReadRunArguments refuses a given cloud below the
    // minimum. One log asset value is computed and repeated for each particle, so the particles
    // start at the same point.
    if (a.cloud.empty()) {
      a.cloud.assign(static_cast<std::size_t>(a.particles), InvertFirstObservation(firm, a.p));
    }
    RunFilter(a.cloud.data(), a.particles, a.p, a.seed, a.equity.data(), a.debt.data(), a.maturity.data(),
              a.arrays.Terms(), firm.nObs, logLik, meanV, options);
    // Still without the lock, so the callable must not touch Python objects. It is not reached
    // when the filter throws.
    after();
  });
  // Looks for the stop in the output itself; a negative result means that the run went through to
  // the end.
  const int stop = FirstStop(meanV, firm.nObs);
  if (stop >= 0) {
    // The lock is held again here. If a warnings filter makes this an exception, the caller gets
    // that instead of the results, although the run is finished.
    WarnFilterStopped(FilterStoppedMessage(firm, stop, ""), stop);
  }
}

// The form for filter(), which has nothing to compute once the filter is done.
void Run(RunArguments& a, double* logLik, double* meanV, const RunOptions& options) {
  Run(a, logLik, meanV, options, [] {});
}

// The draws of filter_credit(): their count, and the estimate they are
// drawn from (an Estimate's own, or params with the covariance given).
struct DrawsArguments {
  int draws = 0;
  // Used only where draws is above 0; FilterCredit returns before reading it otherwise.
  FirmEstimate centre;
};

// Chooses where the draws come from. An Estimate brings its own centre and covariance; other
// params need the covariance argument, centred on their sigma, mu and delta; with 0 draws neither
// is needed.
DrawsArguments ReadDraws(const RunArguments& a, py::handle draws, py::handle covariance) {
  DrawsArguments d;
  d.draws = static_cast<int>(IntegerArgument(draws, "draws", 0, kMaxDraws));
  // Refused even with 0 draws: two covariances would leave it unclear which one counts.
  if (a.estimate && !covariance.is_none()) {
    ThrowValueError("covariance is given with an Estimate as params, which draws with its own");
  }
  if (a.estimate) {
    d.centre = a.estimate->estimate;
    return d;
  }
  // A missing covariance matters only when something is to be drawn. With draws=0 the plain call
  // goes on without one.
  if (covariance.is_none()) {
    if (d.draws > 0) {
      ThrowValueError("draws=" + std::to_string(d.draws) +
                      " needs covariance, the 3 x 3 covariance of (ln sigma, mu, ln delta) the parameters are drawn "
                      "with (or an Estimate as params)");
    }
    return d;
  }
  // Read and checked before draws is looked at, so a malformed covariance is an error even with
  // draws=0.
  const std::array<double, kFree * kFree> rowMajor = CovarianceArgument(covariance);
  // The centre is checked only when draws are taken, because the filter itself accepts values the
  // draws cannot use: a sigma of 0 is a valid argument, but its logarithm is not finite.
  if (d.draws > 0) {
    const std::string centreFault = DrawCentreFault(FreeParams{a.p.sigma, a.p.mu, a.p.delta});
    if (!centreFault.empty()) {
      ThrowValueError("with draws, params " + centreFault);
    }
  }
  // Wraps the plain parameters and the matrix as a FirmEstimate, so ParameterDraws takes the same
  // type whether or not params was an Estimate.
  d.centre = EstimateForDraws(FreeParams{a.p.sigma, a.p.mu, a.p.delta}, rowMajor);
  return d;
}

// The threads inside the run: 1 to kMaxThreads.
int ThreadsArgument(py::handle threads) {
  return static_cast<int>(IntegerArgument(threads, "threads", 1, kMaxThreads));
}

// Nothing is allocated for the outputs until the run arguments and threads have passed their
// checks.
py::tuple Filter(py::handle params, py::handle x0, py::handle equity, py::handle debt, py::handle maturity,
                 py::handle seed, py::handle particles, py::handle threads) {
  RunArguments a = ReadRunArguments(params, x0, equity, debt, maturity, seed, particles);
  RunOptions options;
  options.threads = ThreadsArgument(threads);
  const auto nObs = static_cast<py::ssize_t>(a.equity.size());
  // Created while the lock is held and with its contents unset; the filter writes the values
  // straight into NumPy's memory, so the results need no copy.
  py::array_t<double> logLik(nObs);
  py::array_t<double> meanV(nObs);
  Run(a, logLik.mutable_data(), meanV.mutable_data(), options);
  return py::make_tuple(logLik, meanV);
}

// What filter_credit returns: the two outputs of filter and the seven credit
// measures, each a float64 array with one entry per observation, and with
// draws the ends of the intervals at them.
struct CreditResult {
  py::array_t<double> loglik, meanAssetValue;
  // Each position belongs to the name at the same position of the table; as_dict() and the
  // properties look the arrays up by it.
  std::vector<py::array_t<double>> measures;  // in the order of kCreditMeasures
  py::object horizon;                         // the horizon given, or None
  int draws = 0;
  std::vector<py::array_t<double>> intervals;  // in the order of kLastIntervals; empty without draws
};

// Prepares the output arrays under the lock, passes their raw memory to the filter through the
// options, and computes the intervals in the callable that Run calls after the filter. Since it
// shares ReadRunArguments and Run with filter(), both functions treat their run the same way.
CreditResult FilterCredit(py::handle params, py::handle x0, py::handle equity, py::handle debt, py::handle maturity,
                          py::handle seed, py::handle particles, py::handle horizon, py::handle threads,
                          py::handle draws, py::handle covariance) {
  RunArguments a = ReadRunArguments(params, x0, equity, debt, maturity, seed, particles);
  const DrawsArguments d = ReadDraws(a, draws, covariance);
  RunOptions options;
  options.threads = ThreadsArgument(threads);
  // When None, the option keeps its default, which means each observation's own maturity; the
  // result then records None and not a number.
  if (!horizon.is_none()) {
    options.horizon = PositiveArgument(horizon, "horizon");
  }
  const auto nObs = static_cast<py::ssize_t>(a.equity.size());
  CreditResult result{py::array_t<double>(nObs), py::array_t<double>(nObs), {},
                      horizon.is_none() ? py::none() : py::object(py::float_(options.horizon)), d.draws, {}};
  for (const CreditMeasure& measure : kCreditMeasures) {
    result.measures.emplace_back(nObs);
    // The table's pointer to member picks the field of options.credit that receives this array.
    // The pointer stays good while the vector grows: growing moves the array handles, not the
    // NumPy memory they refer to.
    options.credit.*measure.member = result.measures.back().mutable_data();
  }
  // Null without draws. The callable returns before using these when there are none.
  std::array<double*, std::size(kLastIntervals)> ends{};
  if (d.draws > 0) {
    for (double*& end : ends) {
      result.intervals.emplace_back(nObs);
      end = result.intervals.back().mutable_data();
    }
  }
  // The callable runs without the lock, so it works with the plain pointers gathered above and not
  // with the result's arrays.
  Run(a, result.loglik.mutable_data(), result.meanAssetValue.mutable_data(), options, [&] {
    if (d.draws == 0) {
      return;
    }
    // By now Run has filled the cloud even where x0 was None, so its being empty no longer tells
    // the two cases apart; cloudGiven does. An empty vector passed here makes each draw's run
    // start from the first observation's inversion at that draw's own parameters, while a given x0
    // is used for them all.
    const StateIntervals bands =
        PooledStateIntervals(a.firm(), a.p.r, a.p.dt, a.particles, a.seed,
                             ParameterDraws(d.centre, d.draws, SeedBits(a.seed)), options.horizon, options.threads,
                             a.cloudGiven ? a.cloud : std::vector<double>{});
    // The order must be that of kLastIntervals, since position f here is published under name f
    // there. The static_assert below checks the number of series but cannot notice two that are
    // swapped.
    const std::vector<double>* series[] = {&bands.assetValueLower, &bands.assetValueUpper, &bands.pdLower,
                                           &bands.pdUpper,         &bands.pdRnLower,       &bands.pdRnUpper,
                                           &bands.ddLower,         &bands.ddUpper};
    static_assert(std::size(series) == std::size(kLastIntervals), "one series per interval");
    for (std::size_t f = 0; f < std::size(series); ++f) {
      // Writes into the arrays created above, so each series must have no more than one value per
      // observation, the size they were given.
      std::copy(series[f]->begin(), series[f]->end(), ends[f]);
    }
  });
  return result;
}

// For three observations, no horizon and no draws this gives "<structpf.CreditResult of 3
// observations, horizon each observation's maturity>".
std::string CreditResultRepr(const CreditResult& r) {
  const std::string horizon = r.horizon.is_none() ? "each observation's maturity" : Repr(r.horizon);
  const std::string draws = r.draws > 0 ? ", intervals at " + std::to_string(r.draws) + " parameter draws" : "";
  return "<structpf.CreditResult of " + std::to_string(r.loglik.size()) + " observations, horizon " + horizon + draws +
         ">";
}

// The first line repeats by hand the names and defaults bound in DefineFilter; a change to one
// needs the same change to the other.
constexpr const char* kFilterDoc = R"(filter(params, x0, equity, debt, maturity, seed, particles=None, *, threads=1)

Run the particle filter over one firm's series of observed equity values.

params    -- the model parameters: an Estimate (estimate()'s result: its
             estimates with the r and dt it ran with), or a mapping or an
             object with the real
             attributes sigma (asset volatility, >= 0), r (riskless rate),
             mu (asset drift), dt (time between observations, >= 0) and
             delta (the standard deviation of the log equity noise, >= 0);
             dt and r may also be 1-D sequences of one value per
             observation: dt[k] the time from observation k - 1 to k (for
             k = 0, from x0), r[k] the rate that prices observation k's
             equity and its pd_rn (sequences that repeat one value give
             that value's bits)
x0        -- the initial particle cloud: log asset values, in any order, at
             least 3 of them; or None, with particles given, for every
             particle at the inversion of the first observation, where an
             estimate's runs start
equity    -- the observed equity value of each observation
debt      -- the face value of the debt (the call's strike) at each
             observation
maturity  -- the debt's maturity at each observation
seed      -- the generator seed: an integer, or a real number truncated
             toward zero, within [-2**63, 2**63); its low 32 bits are used,
             exactly as the Octave module uses them
particles -- optional with x0; when given it must equal len(x0)
threads   -- the threads that share each observation's work, 1 to 256; the
             results are the same bits for any number.  The default, 1,
             suits calls from a thread pool or a process pool of your own;
             for one large run, give the idle cores.  A run uses no more
             threads than the cores it may run on (os.sched_getaffinity)
             and than its particles pay for: 8 below 2,048 particles, one
             per 256 above.

x0, equity, debt and maturity take any 1-D sequence of real numbers (lists,
tuples, NumPy arrays of any real dtype); they are copied, never modified, and
must hold finite values, those of equity, debt and maturity not negative.
equity, debt and maturity must be equally long.  Zero values are taken and
follow the model's arithmetic (a zero sigma or dt stops the run at once).

Returns (loglik, mean_asset_value), two new float64 arrays with one entry per
observation: the log-likelihood contribution of each observation and the
filtered mean asset value.  When the weights of an observation sum to zero
(or to nan, as a zero sigma or dt makes them) the run stops early: from that
observation on loglik holds the log of its mean weight (-inf or nan) and
mean_asset_value -9999.0, and FilterStoppedWarning names the observation.
Units that look wrong (see UnitsWarning) are warned of before the run.
Equal arguments give bit-identical results, on
every thread and on every front end.

Raises TypeError or ValueError for an argument it cannot take, BracketError
when the call value cannot be inverted at an observation (the three values
the core prints go to sys.stdout first, as in Octave), and MemoryError when
the run's storage cannot be obtained.  A bisection that stops at its pass
limit issues MaxIterWarning.  The interpreter lock is released while the
filter runs.

>>> import math
>>> params = {"sigma": 0.25, "r": 0.03, "mu": 0.05, "dt": 1 / 250, "delta": 0.01}
>>> x0 = [math.log(150.0) + 0.01 * i for i in range(-50, 50)]
>>> loglik, mean_v = filter(params, x0, equity=[60.0, 61.0, 59.5],
...                         debt=[100.0] * 3, maturity=[1.0] * 3, seed=7)
>>> loglik.shape, mean_v.dtype
((3,), dtype('float64'))
>>> bool(abs(mean_v[0] - 157.0) < 3.0)
True

filter_credit() runs the same filter and adds the credit measures of every
observation.
)";

// Worked numbers for two of the formulas below. With 100 particles the 5 % quantile has h = 99 *
// 0.05 = 4.95 and j = 4, so it lies 0.95 of the way from V_(4) to V_(5), counting the sorted
// values from 0. Weights of 1, 1 and 2 give an ess of 16 / 6, about 2.67 out of 3.
constexpr const char* kFilterCreditDoc = R"(filter_credit(params, x0, equity, debt, maturity, seed, particles=None, horizon=None, *, threads=1, draws=0, covariance=None)

Run the particle filter as filter() does and return, besides its two
outputs, the credit measures of every observation, as a CreditResult; with
draws, also the ends of 95 % intervals of V, pd, pd_rn and dd that carry the
parameters' uncertainty.

The arguments are those of filter(), threads among them, and
params     -- may also be an Estimate (estimate()'s result): its estimates,
              with the r and dt it ran with, and its own covariance and
              intervals for the draws
horizon    -- optional: the horizon H of dd, pd and pd_rn, a positive finite
              number in the unit of time of dt; by default H is each
              observation's own maturity
draws      -- the parameter draws of the intervals, 0 (none, the default) to
              100000
covariance -- with draws and params other than an Estimate: the 3 x 3
              covariance of (ln sigma, mu, ln delta) they are drawn with
              (an Estimate's covariance, say): finite, symmetric to 1e-8 of
              sqrt(c_ii c_jj) (its lower triangle is used) and positive
              definite; sigma, mu and delta must then lie in the search
              box that holds every draw

With draws, the filter runs at each of them (drawn as estimate()'s are,
seeded with the seed's low 32 bits), every run from x0 (with x0 None, from
the first observation's inversion at the draw's own parameters) with the
particles and the seed of the call's own run, and per observation the runs' clouds of
ln V, each taken as the two-piece normal of its median and its 5 % and 95 %
quantiles, are pooled: the result's asset_value_lower, asset_value_upper,
pd_lower, pd_upper, pd_rn_lower, pd_rn_upper, dd_lower and dd_upper are
the 2.5 % and 97.5 % quantiles (see docs/inference.md), the same bits as
the Octave module's fields of the same names.  With an Estimate as params
and x0 None, those of the last observation are its last_* intervals.  Each
draw costs one filter run; with threads they run side by side.

The result's loglik and mean_asset_value are bit for bit what filter()
returns for the same arguments.  Per observation k, from its importance
weights w_1..w_M (before normalising, B their sum) and its resampled cloud
x_1..x_M of log asset values:

ess              -- B**2 / sum(w_i**2), the effective sample size (M when
                    all weights are equal)
asset_value_q05  -- the 5 % quantile of V_i = exp(x_i), linear between the
                    order statistics: h = (M - 1) q, j = floor(h),
                    V_(j) + (h - j) (V_(j+1) - V_(j))
asset_value_q50  -- the median, likewise
asset_value_q95  -- the 95 % quantile, likewise; from q05 to q95 the
                    filter's 90 % band of V at params, which leaves out
                    their own uncertainty (of an estimate, say)
dd               -- the mean over the cloud of the distance to default
                    DD_i = (x_i - ln K + (mu - sigma**2/2) H) / (sigma sqrt(H)),
                    K the observation's debt
pd               -- the mean of Phi(-DD_i), Phi(z) = erfc(-z/sqrt(2))/2: the
                    default probability within H under the drift mu, which
                    carries the filter's uncertainty about V
pd_rn            -- the same with r in place of mu (risk neutral)

Where sigma or H is 0, DD_i is +inf above the debt, -inf below and nan on
it: pd is then the share of the cloud below.  (In a run, a zero sigma stops
the filter at once, and a zero H comes from a zero maturity.)  From an early
stop on (see filter()) every measure is nan, and an interval's ends are nan
where every draw's run has stopped.  Raises what filter() raises, and
ValueError for a horizon that is not positive and finite, for draws without
a covariance (or a covariance beside an Estimate), and for a covariance that
is not one.

>>> import math
>>> params = {"sigma": 0.25, "r": 0.03, "mu": 0.05, "dt": 1 / 250, "delta": 0.01}
>>> x0 = [math.log(150.0) + 0.01 * i for i in range(-50, 50)]
>>> result = filter_credit(params, x0, equity=[60.0, 61.0, 59.5],
...                        debt=[100.0] * 3, maturity=[1.0] * 3, seed=7)
>>> bool(result.asset_value_q05[0] < result.mean_asset_value[0] < result.asset_value_q95[0])
True
>>> bool(0.0 < result.pd[-1] < result.pd_rn[-1] < 1.0)
True
>>> sorted(result.as_dict()) == sorted(CreditResult.fields)
True
>>> drawn = filter_credit(params, x0, equity=[60.0, 61.0, 59.5], debt=[100.0] * 3,
...                       maturity=[1.0] * 3, seed=7, draws=20,
...                       covariance=[[0.0025, 0, 0], [0, 0.04, 0], [0, 0, 0.01]])
>>> bool(drawn.pd_lower[-1] < drawn.pd[-1] < drawn.pd_upper[-1])
True
)";

// The names are spelled out here, while the bindings take them from kCreditMeasures and
// kLastIntervals: a measure added to a table appears as a property by itself, but not in this
// text.
constexpr const char* kCreditResultDoc = R"(The result of filter_credit(): one float64 array per output, each with
one entry per observation, under the names the other front ends give them
(the columns of the command-line program's filter, the fields of the Octave
module's third output): loglik, mean_asset_value, ess, asset_value_q05,
asset_value_q50, asset_value_q95, dd, pd, pd_rn; and horizon, the horizon
given (None: each observation's maturity).  With draws (their count in
draws), also asset_value_lower, asset_value_upper, pd_lower, pd_upper,
pd_rn_lower, pd_rn_upper, dd_lower and dd_upper, the ends of the 95 %
intervals at the parameter draws (None without draws).

as_dict() gives the arrays by name in that order, the intervals' last where
drawn, e.g. for pandas.DataFrame(result.as_dict()); fields names those
without the intervals, interval_fields the intervals'; len() is the number
of observations.)";

}  // namespace

void DefineFilter(py::module_& m) {
  m.def("filter", &Filter, kFilterDoc, py::arg("params"), py::arg("x0"), py::arg("equity"), py::arg("debt"),
        py::arg("maturity"), py::arg("seed"), py::arg("particles") = py::none(), py::kw_only(),
        py::arg("threads") = 1);

  // Built once at import and held by the getter below. The order, the two filter outputs and then
  // the measures, is the one as_dict() uses.
  py::list fields;
  fields.append("loglik");
  fields.append("mean_asset_value");
  for (const CreditMeasure& measure : kCreditMeasures) {
    fields.append(measure.name);
  }
  // Kept in a variable so that the loops further down can add one property for each name in the
  // tables.
  py::class_<CreditResult> result(m, "CreditResult", kCreditResultDoc);
  // Static properties in pybind11 pass the class to their getter, hence the unused handle argument
  // below. Each access returns a new tuple, so callers cannot alter the stored list.
  result.def_readonly("loglik", &CreditResult::loglik)
      .def_readonly("mean_asset_value", &CreditResult::meanAssetValue)
      .def_readonly("horizon", &CreditResult::horizon)
      .def_property_readonly_static("fields", [fields](py::handle) { return py::tuple(fields); })
      .def("__len__", [](const CreditResult& r) { return r.loglik.size(); })
      .def("__repr__", &CreditResultRepr)
      .def_readonly("draws", &CreditResult::draws)
      .def_property_readonly_static("interval_fields", [](py::handle) {
        py::list names;
        for (const char* name : kLastIntervals) {
          names.append(name);
        }
        return py::tuple(names);
      })
      .def("as_dict", [](const CreditResult& r) {
        // A Python dict keeps the order of insertion, so the order of these statements becomes the
        // order of columns in a data frame. The arrays are the result's own, not copies.
        py::dict d;
        d["loglik"] = r.loglik;
        d["mean_asset_value"] = r.meanAssetValue;
        for (int m = 0; m < kCreditMeasureCount; ++m) {
          d[kCreditMeasures[m].name] = r.measures[static_cast<std::size_t>(m)];
        }
        // Runs over the arrays held, not over the names: without draws there are none and the dict
        // ends with the measures.
        for (std::size_t f = 0; f < r.intervals.size(); ++f) {
          d[kLastIntervals[f]] = r.intervals[f];
        }
        return d;
      });
  // The index is captured by value because the getter is called long after this loop is over.
  for (int i = 0; i < kCreditMeasureCount; ++i) {
    result.def_property_readonly(kCreditMeasures[i].name,
                                 [i](const CreditResult& r) { return r.measures[static_cast<std::size_t>(i)]; });
  }
  for (std::size_t f = 0; f < std::size(kLastIntervals); ++f) {
    // The return type is spelled out, and both branches are converted to it, because one gives
    // None and the other an array. The properties therefore exist without draws too, and read as
    // None.
    result.def_property_readonly(kLastIntervals[f], [f](const CreditResult& r) -> py::object {
      return r.intervals.empty() ? py::object(py::none()) : py::object(r.intervals[f]);
    });
  }

  // The names follow the order of FilterCredit's parameters, which pybind11 matches by position.
  // Here horizon can be given by position, whereas threads, draws and covariance cannot.
  m.def("filter_credit", &FilterCredit, kFilterCreditDoc, py::arg("params"), py::arg("x0"), py::arg("equity"),
        py::arg("debt"), py::arg("maturity"), py::arg("seed"), py::arg("particles") = py::none(),
        py::arg("horizon") = py::none(), py::kw_only(), py::arg("threads") = 1, py::arg("draws") = 0,
        py::arg("covariance") = py::none());
}

}  // namespace structpf::python
