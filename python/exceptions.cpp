/*
 * Creates the module's exception and warning classes by executing Python source, and raises or
 * issues them from C++. DefineExceptions has to run first, at import: it publishes the classes as
 * module attributes and keeps a bare pointer to each, which the other functions use. Those
 * functions call into Python, so they need the interpreter lock. A warning that the user's filters
 * turn into an exception leaves them as error_already_set, just as BracketError does.
 */
#include "exceptions.hpp"

#include <pybind11/eval.h>

#include "data/firm_checks.hpp"

namespace py = pybind11;

namespace structpf::python {
namespace {

// Null until DefineExceptions has run. Being raw pointers, they have no destructor that could
// touch a reference count at process exit, when the interpreter may be gone.
PyObject* bracketErrorType = nullptr;
PyObject* maxIterWarningType = nullptr;
PyObject* filterStoppedWarningType = nullptr;
PyObject* unitsWarningType = nullptr;

// Both classes are defined in Python so that they are ordinary classes with
// ordinary attributes.
constexpr const char* kBracketErrorSource = R"(
class BracketError(RuntimeError):
    """The inversion of the call value could not bracket an equity value.

    Raised by filter() when, at some observation, the starting bracket of the
    bisection that inverts the call value does not enclose the equity value
    to be matched (for example an equity value above what the call can be
    worth).  The three values the core printed are kept as attributes:

    value_upper -- the call value at the upper end of the bracket
    equity      -- the equity value to be matched
    value_lower -- the call value at the lower end of the bracket

    >>> try:
    ...     raise BracketError("bracketing is not done in GetlnV_center", 1.0, 2.0, 0.5)
    ... except BracketError as error:
    ...     print(error, error.value_upper, error.equity, error.value_lower)
    bracketing is not done in GetlnV_center 1.0 2.0 0.5
    """

    def __init__(self, message, value_upper, equity, value_lower):
        super().__init__(message)
        self.value_upper = value_upper
        self.equity = equity
        self.value_lower = value_lower

    def __reduce__(self):
        return (type(self), (self.args[0], self.value_upper, self.equity, self.value_lower))


class MaxIterWarning(RuntimeWarning):
    """The inversion of the call value stopped at its pass limit.

    Issued by filter(), once per call, when a bisection ran out of passes
    before it met its tolerance; the run goes on with the last midpoint.
    """


class FilterStoppedWarning(RuntimeWarning):
    """The filter stopped early: at one observation no particle's asset value
    explained the equity (the weights summed to zero or were not a number).

    Issued by filter(), filter_credit() and filter_panel() (once per firm);
    from that observation on loglik is the log of its mean weight,
    mean_asset_value -9999.0 and the credit measures nan.

    observation -- the 0-based position of that observation in the series
    """

    def __init__(self, message, observation):
        super().__init__(message)
        self.observation = observation

    def __reduce__(self):
        return (type(self), (self.args[0], self.observation))


class UnitsWarning(UserWarning):
    """A firm's data or settings whose units look wrong: a first equity / debt
    ratio beyond 1,000 either way, dt larger than the first maturity, or dt
    outside (1/400, 1/2) on more than 100 observations.  Issued once per firm
    and rule; the run goes on, since each can be right.
    """
)";

}  // namespace

void DefineExceptions(py::module_& m) {
  py::dict scope;
  // Python takes a class's __module__ from this name, so tracebacks show structpf.BracketError,
  // and pickle looks the classes up in structpf.
  scope["__name__"] = "structpf";
  py::exec(kBracketErrorSource, scope);
  py::object bracketError = scope["BracketError"];
  py::object maxIterWarning = scope["MaxIterWarning"];
  py::object filterStoppedWarning = scope["FilterStoppedWarning"];
  py::object unitsWarning = scope["UnitsWarning"];
  // The attribute takes the lasting reference; the local objects drop theirs when this function
  // returns, and the pointers stored below hold none.
  m.attr("BracketError") = bracketError;
  m.attr("MaxIterWarning") = maxIterWarning;
  m.attr("FilterStoppedWarning") = filterStoppedWarning;
  m.attr("UnitsWarning") = unitsWarning;
  filterStoppedWarningType = filterStoppedWarning.ptr();
  unitsWarningType = unitsWarning.ptr();
  bracketErrorType = bracketError.ptr();
  maxIterWarningType = maxIterWarning.ptr();
}

void RaiseBracketError(const BracketError& error) {
  // Calls the class with the arguments in the order of its __init__: message, upper value, equity,
  // lower value.
  const py::object raised = py::reinterpret_borrow<py::object>(bracketErrorType)(
      error.what(), error.valueUpper(), error.equity(), error.valueLower());
  PyErr_SetObject(bracketErrorType, raised.ptr());
  throw py::error_already_set();
}

void WarnFilterStopped(const std::string& text, int observation) {
  // An instance is built, rather than text and category passed apart, so that the observation
  // attribute reaches whoever catches the warning.
  const py::object warning = py::reinterpret_borrow<py::object>(filterStoppedWarningType)(text, observation);
  py::module_::import("warnings").attr("warn")(warning, py::arg("stacklevel") = 2);
}

void WarnOfUnits(const FirmView& firm, double dt, const std::string& firmName) {
  // With no observation there is no first ratio or maturity to judge. ReadRunArguments itself
  // refuses an empty equity only when x0 is None.
  if (firm.nObs < 1) {
    return;
  }
  for (const std::string& warning : UnitWarnings(firm, dt)) {
    const std::string text = (firmName.empty() ? "" : "firm " + firmName + ": ") + warning;
    // A nonzero result means the warning became an exception; the firm's remaining warnings are
    // then not issued.
    if (PyErr_WarnEx(unitsWarningType, text.c_str(), 2) != 0) {
      throw py::error_already_set();
    }
  }
}

void WarnMaxIter(const std::string& text) {
  // Needs the interpreter lock, so code running unlocked must take it back before calling this.
  if (PyErr_WarnEx(maxIterWarningType, text.c_str(), 1) != 0) {
    throw py::error_already_set();
  }
}

}  // namespace structpf::python
