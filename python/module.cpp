// The Python front end: the extension module `structpf._structpf`, which the
// package `structpf` (structpf/__init__.py) re-exports.
//
// Every argument is checked and copied into C++ storage while the interpreter
// lock is held; the core then runs with the lock released (run_unlocked.hpp).

#include <pybind11/pybind11.h>

#include "definitions.hpp"
#include "exceptions.hpp"

namespace py = pybind11;

namespace {

constexpr const char* kModuleDoc = R"(A particle filter for a structural credit model.

The firm's equity is valued as a European call on its asset value V, struck
at the face value of its debt with the debt's maturity (the Black-Scholes
formula).  Between observations ln V moves as a Gaussian random walk with
drift (mu - sigma**2/2) dt and variance sigma**2 dt, and each observed equity
value is the model value times exp(eta), eta ~ N(0, delta**2).  filter()
returns, for every observation, its log-likelihood contribution and the
filtered mean asset value, bit for bit as the Octave module and the
command-line program do.

>>> import structpf
>>> params = {"sigma": 0.25, "r": 0.03, "mu": 0.05, "dt": 1 / 250, "delta": 0.01}
>>> loglik, mean_v = structpf.filter(params, [4.9, 5.0, 5.1, 5.2], [60.0], [100.0], [1.0], seed=1)
>>> len(loglik), len(mean_v)
(1, 1)
)";

}  // namespace

// Imported as structpf._structpf; the package structpf re-exports it.
PYBIND11_MODULE(_structpf, m) {
  using namespace structpf::python;
  // Each docstring starts with its own signature line, written for readers.
  py::options options;
  options.disable_function_signatures();
  m.doc() = kModuleDoc;
  m.attr("__version__") = STRUCTPF_VERSION;

  DefineExceptions(m);
  DefineFilter(m);
  DefineSimulate(m);
  DefineEstimate(m);
  DefinePanel(m);
  DefineSample(m);
  DefineDates(m);
  DefinePrepare(m);
}
