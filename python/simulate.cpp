// simulate(): one firm drawn from the model, as the command-line program's
// simulate draws it.

#include <pybind11/numpy.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <string>
#include <vector>

#include "arguments.hpp"
#include "data/number_text.hpp"
#include "definitions.hpp"
#include "estimation/simulate.hpp"
#include "run_unlocked.hpp"
#include "text.hpp"

namespace py = pybind11;

namespace structpf::python {
namespace {

// Copies the values into memory owned by the array, so the result can outlive the vector it came
// from.
py::array_t<double> NewArray(const std::vector<double>& values) {
  py::array_t<double> array(static_cast<py::ssize_t>(values.size()));
  std::copy(values.begin(), values.end(), array.mutable_data());
  return array;
}

// One firm drawn from the model, with what it was drawn from.
struct Simulation {
  ModelParams params;
  double assetValue;
  double debt;
  double maturity;
  std::uint32_t seed;
  // Python receives these array objects themselves, not copies, so an element changed there is
  // seen by later reads of the attribute.
  py::array_t<double> equitySeries;
  py::array_t<double> debtSeries;
  py::array_t<double> maturitySeries;
  py::array_t<double> assetValueSeries;
};

// The number of observations is taken from the equity array, as in __len__, so the two agree.
std::string SimulationRepr(const Simulation& s) {
  return "Simulation(observations=" + std::to_string(s.equitySeries.size()) + ", sigma=" + ShortNumber(s.params.sigma) +
         ", r=" + ShortNumber(s.params.r) + ", mu=" + ShortNumber(s.params.mu) + ", dt=" + ShortNumber(s.params.dt) +
         ", delta=" + ShortNumber(s.params.delta) + ", asset_value=" + ShortNumber(s.assetValue) + ", debt=" +
         ShortNumber(s.debt) + ", maturity=" + ShortNumber(s.maturity) + ", seed=" + std::to_string(s.seed) + ")";
}

// The parameters within the same domain as the command-line program's
// simulate.
ModelParams SimulationParams(py::handle params) {
  const ModelParams p = ParamsArgument(params);
  // Written as a negated comparison because every ordered comparison with NaN is false: !(p.sigma
  // > 0.0) refuses NaN, where p.sigma <= 0.0 would let it through. The tests of dt and delta
  // follow the same pattern.
  if (!(p.sigma > 0.0)) {
    ThrowValueError("params sigma must be positive, got " + ShortNumber(p.sigma));
  }
  if (!(p.dt > 0.0)) {
    ThrowValueError("params dt must be positive, got " + ShortNumber(p.dt));
  }
  // Zero is allowed here, unlike for sigma and dt: the noise factor exp(delta Z') is then 1 and
  // the observed equity equals the model value.
  if (!(p.delta >= 0.0)) {
    ThrowValueError("params delta must not be negative, got " + ShortNumber(p.delta));
  }
  return p;
}

Simulation Simulate(py::handle params, py::handle assetValue, py::handle debt, py::handle maturity,
                    py::handle observations, py::handle seed) {
  // Braced initializers are evaluated from left to right, so with several bad arguments the first
  // in the signature is the one reported. The seed and the four arrays are placeholders until they
  // are filled below.
  Simulation s{SimulationParams(params), PositiveArgument(assetValue, "asset_value"),
               PositiveArgument(debt, "debt"), PositiveArgument(maturity, "maturity"), 0, {}, {}, {}, {}};
  // The upper limit of INT_MAX keeps the cast to int from changing the value.
  const int nObs = static_cast<int>(IntegerArgument(observations, "observations", 1, INT_MAX));
  s.seed = static_cast<std::uint32_t>(SeedArgument(seed));

  SimulatedFirm firm;
  // The simulation runs without the interpreter lock, so the lambda reads only the plain numbers
  // in s and writes to a C++ struct. The array members of s are Python objects and must not be
  // touched until the lock is back, which is why they are filled afterwards.
  RunUnlocked([&] { firm = SimulateFirm(s.params, s.assetValue, s.debt, s.maturity, nObs, s.seed); });
  s.equitySeries = NewArray(firm.equity);
  s.debtSeries = NewArray(firm.debt);
  s.maturitySeries = NewArray(firm.maturity);
  s.assetValueSeries = NewArray(firm.assetValue);
  return s;
}

// With the parameters of the example, ln V drifts by (0.06 - 0.25**2/2) / 250 = 0.000115 per step,
// while the random part has a standard deviation of 0.25 * sqrt(1/250), about 0.0158.
constexpr const char* kSimulateDoc = R"(simulate(params, asset_value, debt, maturity, observations, seed)

Simulate one firm from the model itself, as the command-line program's
simulate does.

params       -- sigma (> 0), r, mu, dt (> 0) and delta (>= 0), as for filter()
asset_value  -- the asset value V at the first observation, > 0
debt         -- the face value of the debt at every observation, > 0
maturity     -- the debt's maturity at every observation, > 0
observations -- the number of observations, >= 1
seed         -- the generator seed, as for filter()

ln V starts at ln(asset_value) and moves by (mu - sigma**2/2) dt +
sigma sqrt(dt) Z between observations; each observed equity value is the
Black-Scholes call value times exp(delta Z').  Returns a Simulation with the
series equity, debt, maturity and asset_value (the true asset values).

>>> params = {"sigma": 0.25, "r": 0.03, "mu": 0.06, "dt": 1 / 250, "delta": 0.01}
>>> firm = simulate(params, asset_value=150.0, debt=100.0, maturity=1.0, observations=5, seed=42)
>>> len(firm), round(firm.asset_value[0], 9)
(5, 150.0)
)";

constexpr const char* kSimulationDoc = R"(One firm drawn by simulate().

equity, debt, maturity -- the series filter() and estimate() take, as arrays
asset_value            -- the true asset value behind each observation
params                 -- the model parameters it was drawn with, a dict
seed                   -- the 32 bits of the seed it was drawn with
len(simulation) is the number of observations.
)";

}  // namespace

void DefineSimulate(py::module_& m) {
  // Registering the class before simulate() lets the signature pybind11 generates for that
  // function show the Python name of its return type.
  py::class_<Simulation>(m, "Simulation", kSimulationDoc)
      .def_readonly("equity", &Simulation::equitySeries)
      .def_readonly("debt", &Simulation::debtSeries)
      .def_readonly("maturity", &Simulation::maturitySeries)
      .def_readonly("asset_value", &Simulation::assetValueSeries)
      .def_property_readonly("params",
                             [](const Simulation& s) {
                               // A new dict is built on every access, so changing it from Python
                               // leaves the Simulation as it was. The keys are the ones simulate()
                               // describes for params.
                               py::dict d;
                               d["sigma"] = s.params.sigma;
                               d["r"] = s.params.r;
                               d["mu"] = s.params.mu;
                               d["dt"] = s.params.dt;
                               d["delta"] = s.params.delta;
                               return d;
                             })
      .def_readonly("seed", &Simulation::seed)
      .def("__len__", [](const Simulation& s) { return s.equitySeries.size(); })
      .def("__repr__", &SimulationRepr);

  // The argument names are part of the Python interface and bind by position, so they must stay in
  // the order of the parameters of Simulate.
  m.def("simulate", &Simulate, kSimulateDoc, py::arg("params"), py::arg("asset_value"), py::arg("debt"),
        py::arg("maturity"), py::arg("observations"), py::arg("seed"));
}

}  // namespace structpf::python
