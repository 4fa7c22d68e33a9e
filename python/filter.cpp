// filter(): checks and copies every argument while the interpreter lock is
// held, then runs the filter with the lock released, on the calling thread's
// own generator, so Python threads run filters in parallel.

#include <pybind11/numpy.h>

#include <string>
#include <vector>

#include "arguments.hpp"
#include "definitions.hpp"
#include "filter/run_filter.hpp"
#include "run_unlocked.hpp"
#include "text.hpp"

namespace py = pybind11;

namespace structpf::python {
namespace {

void CheckParticles(py::handle particles, std::size_t M) {
  if (particles.is_none()) {
    return;
  }
  if (PyBool_Check(particles.ptr()) || !PyIndex_Check(particles.ptr())) {
    ThrowTypeError("particles must be an integer or None, got " + Repr(particles));
  }
  const py::object index = IndexOf(particles);
  if (!index.equal(py::int_(M))) {
    ThrowValueError("particles is " + Repr(index) + " but x0 holds " + std::to_string(M) +
                    " particles; they must be equal");
  }
}

py::tuple Filter(py::handle params, py::handle x0, py::handle equity, py::handle debt, py::handle maturity,
                 py::handle seed, py::handle particles) {
  // Checks and copies, in the order of the arguments.
  const ModelParams p = ParamsArgument(params);
  const std::vector<double> cloud = SeriesArgument(x0, "x0", SeriesValues::kFinite);
  const std::vector<double> e = SeriesArgument(equity, "equity", SeriesValues::kNotNegative);
  const std::vector<double> k = SeriesArgument(debt, "debt", SeriesValues::kNotNegative);
  const std::vector<double> t = SeriesArgument(maturity, "maturity", SeriesValues::kNotNegative);
  const int s = SeedArgument(seed);
  CheckParticles(particles, cloud.size());
  if (cloud.size() < static_cast<std::size_t>(kMinParticles)) {
    ThrowValueError("x0 must hold at least " + std::to_string(kMinParticles) + " particles, got " +
                    std::to_string(cloud.size()));
  }
  CheckEqualLengths(e, k, t);

  const auto nObs = static_cast<py::ssize_t>(e.size());
  py::array_t<double> logLik(nObs);
  py::array_t<double> meanV(nObs);
  double* logLikData = logLik.mutable_data();
  double* meanVData = meanV.mutable_data();

  // Run. Nothing Python is touched until the lock is back: the outputs are
  // new arrays no other thread can reach yet.
  RunUnlocked([&] {
    RunFilter(cloud.data(), static_cast<int>(cloud.size()), p, s, e.data(), k.data(), t.data(),
              static_cast<int>(nObs), logLikData, meanVData);
  });
  return py::make_tuple(logLik, meanV);
}

constexpr const char* kFilterDoc = R"(filter(params, x0, equity, debt, maturity, seed, particles=None)

Run the particle filter over one firm's series of observed equity values.

params    -- the model parameters: a mapping or an object with the real
             attributes sigma (asset volatility, >= 0), r (riskless rate),
             mu (asset drift), dt (time between observations, >= 0) and
             delta (the standard deviation of the log equity noise, >= 0)
x0        -- the initial particle cloud: log asset values, in any order, at
             least 3 of them
equity    -- the observed equity value of each observation
debt      -- the face value of the debt (the call's strike) at each
             observation
maturity  -- the debt's maturity at each observation
seed      -- the generator seed: an integer, or a real number truncated
             toward zero, within [-2**63, 2**63); its low 32 bits are used,
             exactly as the Octave module uses them
particles -- optional; when given it must equal len(x0)

x0, equity, debt and maturity take any 1-D sequence of real numbers (lists,
tuples, NumPy arrays of any real dtype); they are copied, never modified, and
must hold finite values, those of equity, debt and maturity not negative.
equity, debt and maturity must be equally long.  Zero values are taken and
follow the model's arithmetic (a zero sigma or dt stops the run at once).

Returns (loglik, mean_asset_value), two new float64 arrays with one entry per
observation: the log-likelihood contribution of each observation and the
filtered mean asset value.  When the weights of an observation sum to zero
the run stops early: from that observation on loglik holds -inf and
mean_asset_value -9999.0.  Equal arguments give bit-identical results, on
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
)";

}  // namespace

void DefineFilter(py::module_& m) {
  m.def("filter", &Filter, kFilterDoc, py::arg("params"), py::arg("x0"), py::arg("equity"), py::arg("debt"),
        py::arg("maturity"), py::arg("seed"), py::arg("particles") = py::none());
}

}  // namespace structpf::python
