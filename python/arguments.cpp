/*
 * Turns the Python objects a caller passes in into checked C++ numbers, vectors and parameter
 * structs, or raises a Python exception that names the argument and shows its value. Single
 * numbers narrow in stages: RealArgument converts, FiniteArgument adds the finite test and
 * PositiveArgument the sign. Sequences go through SeriesArgument, which the rate, firm and
 * per-observation parameter checks build on. Model parameters and start values are looked up by
 * name through Member, so a mapping and a plain object take the same path. These functions call
 * into Python, so the interpreter lock must be held while they run.
 */
#include "arguments.hpp"

#include <pybind11/numpy.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <iterator>
#include <optional>

#include "estimation/state_intervals.hpp"
#include "model/random.hpp"
#include "text.hpp"

namespace py = pybind11;

namespace structpf::python {

// pybind11 translates this C++ exception into a Python ValueError when it leaves the bound
// function, so callers need no return path after a failed check.
void ThrowValueError(const std::string& text) { throw py::value_error(text); }
void ThrowTypeError(const std::string& text) { throw py::type_error(text); }

namespace {

// A NumPy masked array whose mask is set: numpy.asarray and float() would
// read its masked entries as the data beneath them (or as nan), which the
// caller marked as not to be used.
void RefuseMasked(py::handle value, const std::string& what) {
  // An array of the masked type with no entry masked passes: getmaskarray gives a full array of
  // false even when no mask was set, and flatnonzero then finds nothing.
  const py::module_ ma = py::module_::import("numpy.ma");
  if (!ma.attr("isMaskedArray")(value).cast<bool>()) {
    return;
  }
  const py::array mask = ma.attr("getmaskarray")(value);
  const py::array masked = py::module_::import("numpy").attr("flatnonzero")(mask);
  if (masked.size() == 0) {
    return;
  }
  // flatnonzero counts positions in the flattened array, which match the caller's own index only
  // in one dimension; for other shapes no position is named.
  const std::string which =
      mask.ndim() == 1 ? " (" + what + "[" + Repr(masked.attr("__getitem__")(0)) + "] is masked)" : "";
  ThrowValueError(what + " holds masked entries" + which + "; expected values without a mask: fill them in (" +
                  what + ".filled(value)) or leave them out (" + what + ".compressed())");
}

}  // namespace

std::array<double, 9> CovarianceArgument(py::handle value) {
  // The order of the checks matters: the mask is looked at before numpy.asarray drops it, and the
  // 3 x 3 shape is settled before nine values are copied out. Symmetry and definiteness are left
  // to CovarianceFault, which sees the finished copy.
  const std::string expected = "covariance must be a 3 x 3 array of real numbers in (ln sigma, mu, ln delta)";
  RefuseMasked(value, "covariance");
  py::array array;
  try {
    array = py::module_::import("numpy").attr("asarray")(value);
  } catch (const py::error_already_set&) {
    ThrowTypeError(expected + ", got " + Repr(value));
  }
  const char kind = array.dtype().kind();
  if (kind != 'f' && kind != 'i' && kind != 'u') {
    ThrowTypeError(expected + ", got " + Repr(value));
  }
  if (array.ndim() != 2 || array.shape(0) != 3 || array.shape(1) != 3) {
    ThrowValueError(expected + ", got one of shape " + Repr(array.attr("shape")));
  }
  // c_style makes the data contiguous and row-major, so a transposed view or an integer array is
  // rearranged and converted before the flat copy below reads it.
  const auto c = py::array_t<double, py::array::c_style | py::array::forcecast>::ensure(array);
  std::array<double, 9> out{};
  std::copy(c.data(), c.data() + out.size(), out.begin());
  const std::string fault = CovarianceFault(out);
  if (!fault.empty()) {
    ThrowValueError("covariance " + fault);
  }
  return out;
}

double RealArgument(py::handle value, const std::string& what, const char* expected) {
  // A Python bool is a subclass of int and would otherwise convert silently, True becoming 1.0.
  if (PyBool_Check(value.ptr()) || PyUnicode_Check(value.ptr()) || PyBytes_Check(value.ptr())) {
    ThrowTypeError(what + " must be " + expected + ", got " + Repr(value));
  }
  // Plain floats and ints cannot carry a mask, so the common case skips the numpy.ma lookup.
  if (!PyFloat_Check(value.ptr()) && !PyLong_Check(value.ptr())) {
    RefuseMasked(value, what);
  }
  const double x = PyFloat_AsDouble(value.ptr());
  // PyFloat_AsDouble returns -1.0 on failure, but also for a genuine -1.0; only a pending Python
  // error tells them apart. That error is cleared before Repr runs more Python code and the
  // TypeError replaces it.
  if (x == -1.0 && PyErr_Occurred() != nullptr) {
    PyErr_Clear();
    ThrowTypeError(what + " must be " + expected + ", got " + Repr(value));
  }
  return x;
}

double FiniteArgument(py::handle value, const std::string& what) {
  const double x = RealArgument(value, what);
  if (!std::isfinite(x)) {
    ThrowValueError(what + " must be finite, got " + Repr(value));
  }
  return x;
}

double PositiveArgument(py::handle value, const std::string& what) {
  const double x = FiniteArgument(value, what);
  // Zero is refused here as well as negative numbers; NaN and the infinities have already been
  // stopped by FiniteArgument.
  if (!(x > 0.0)) {
    ThrowValueError(what + " must be positive, got " + Repr(value));
  }
  return x;
}

long long IntegerArgument(py::handle value, const std::string& what, long long lowest, long long highest) {
  // bool has __index__ too, so it has to be refused by name. A float has none, so 3.0 is refused
  // even though it is whole.
  if (PyBool_Check(value.ptr()) || !PyIndex_Check(value.ptr())) {
    ThrowTypeError(what + " must be an integer, got " + Repr(value));
  }
  const py::object index = IndexOf(value);
  int overflow = 0;
  const long long v = PyLong_AsLongLongAndOverflow(index.ptr(), &overflow);
  // On overflow v is -1, which may itself lie within the bounds, so the flag must be tested as
  // well: 2**63 gives v = -1 and overflow = 1.
  if (overflow != 0 || v < lowest || v > highest) {
    ThrowValueError(what + " must lie in [" + std::to_string(lowest) + ", " + std::to_string(highest) + "], got " +
                    Repr(value));
  }
  return v;
}

bool IsMapping(py::handle value) {
  return py::isinstance(value, py::module_::import("collections.abc").attr("Mapping"));
}

py::object Member(py::handle value, bool mapping, const char* name) {
  if (mapping) {
    // Asking for the key first keeps a missing one from raising KeyError. A key that is present
    // but holds None returns the None object, which is not null, so callers treat it as given and
    // the number check refuses it.
    return value.attr("__contains__")(name).cast<bool>() ? py::object(value[name]) : py::object();
  }
  return py::hasattr(value, name) ? value.attr(name) : py::object();
}

namespace {

// A model parameter that params must hold, as a key of a mapping or an attribute.
py::object RequiredParam(py::handle params, bool mapping, const char* name) {
  // Turns Member's null object into an error, so callers can use the field without testing it.
  py::object field = Member(params, mapping, name);
  if (!field) {
    ThrowValueError(std::string("params has no ") + (mapping ? "key '" : "attribute '") + name +
                    "': expected a mapping or an object with sigma, r, mu, dt and delta");
  }
  return field;
}

}  // namespace

// numpy.ndim gives 0 for anything that is not a sequence, strings and None included, so a true
// result does not mean a number; the callers' number check still has to follow.
bool IsScalar(py::handle value) { return py::module_::import("numpy").attr("ndim")(value).cast<int>() == 0; }

ModelParams ParamsArgument(py::handle params, std::size_t nObs, ObservationArrays& arrays) {
  // Walks the table kModelParamFields, whose member pointers say where each value goes. A
  // parameter given as one number leaves its vector in `arrays` untouched, so `arrays` must come
  // in empty: Terms() takes a filled vector to mean one value per observation.
  const bool mapping = IsMapping(params);
  ModelParams p{};
  for (const ModelParamField& param : kModelParamFields) {
    const char* name = param.name;
    const py::object field = RequiredParam(params, mapping, name);
    const std::string what = std::string("params ") + name;
    // A sequence given for a parameter that has no per-observation form also takes this branch,
    // where FiniteArgument refuses a list with a TypeError.
    if (param.perObservation == nullptr || IsScalar(field)) {
      p.*param.member = FiniteArgument(field, what);
      if (param.notNegative && p.*param.member < 0.0) {
        ThrowValueError(what + " must not be negative, got " + Repr(field));
      }
      continue;
    }
    std::vector<double>& values = param.perObservation == &ObservationTerms::dt ? arrays.dt : arrays.r;
    values = SeriesArgument(field, what, param.notNegative ? SeriesValues::kNotNegative : SeriesValues::kFinite);
    if (values.size() != nObs) {
      ThrowValueError(what + " holds " + std::to_string(values.size()) + " values; expected " +
                      std::to_string(nObs) + ", one per equity value (or one number)");
    }
    p.*param.member = std::nan("");
  }
  return p;
}

RateUnit RateUnitArgument(py::handle unit) {
  // A value that is not a string and an unknown name both end as an empty optional, and so share
  // one ValueError.
  const std::optional<RateUnit> named =
      PyUnicode_Check(unit.ptr()) ? RateUnitNamed(unit.cast<std::string>()) : std::nullopt;
  if (!named) {
    ThrowValueError("rate_unit must be 'decimal' or 'percent', got " + Repr(unit));
  }
  return *named;
}

py::object RatesArgument(py::handle value, py::handle unit, const std::string& what) {
  const RateUnit u = RateUnitArgument(unit);
  // The rate is judged in the unit the caller used and converted only afterwards, so the message
  // shows the number as it was passed. `at` names the argument, or the single element, as in
  // name[3].
  const auto checked = [&](double x, const std::string& at) {
    const std::string fault = RateFault(x, u, kPercentBy);
    if (!fault.empty()) {
      ThrowValueError(at + " = " + Repr(py::float_(x)) + " " + fault);
    }
    return DecimalRate(x, u);
  };
  if (IsScalar(value)) {
    return py::float_(checked(FiniteArgument(value, what), what));
  }
  std::vector<double> rates = SeriesArgument(value, what, SeriesValues::kFinite);
  for (std::size_t i = 0; i < rates.size(); ++i) {
    rates[i] = checked(rates[i], what + "[" + std::to_string(i) + "]");
  }
  // Built from a pointer without an owner, the array copies the values, so it outlives the local
  // vector.
  return py::array_t<double>(static_cast<py::ssize_t>(rates.size()), rates.data());
}

double RateArgument(py::handle value, const std::string& what) {
  // With sequences refused first, RatesArgument returns a Python float, which the cast to double
  // relies on.
  if (!IsScalar(value)) {
    ThrowTypeError(what + " must be a real number, got " + Repr(value));
  }
  return RatesArgument(value, py::str("decimal"), what).cast<double>();
}

ModelParams ParamsArgument(py::handle params) {
  // The form for callers that take one number per parameter: a list for dt or r raises TypeError
  // here instead of being read as a series.
  const bool mapping = IsMapping(params);
  ModelParams p{};
  for (const ModelParamField& param : kModelParamFields) {
    const char* name = param.name;
    const py::object field = RequiredParam(params, mapping, name);
    p.*param.member = FiniteArgument(field, std::string("params ") + name);
    if (param.notNegative && p.*param.member < 0.0) {
      ThrowValueError(std::string("params ") + name + " must not be negative, got " + Repr(field));
    }
  }
  return p;
}

namespace {

// How to pass the 1-D sequence that was likely meant: a single value as a
// list of one, a row or a column of a 2-D array flattened.
std::string ShapeHint(const py::array& array, const std::string& what) {
  // A shape of (5, 1) or (1, 5) gets the ravel hint; (5, 2) gets none, since flattening it would
  // mix separate series.
  if (array.ndim() == 0) {
    return "; pass [" + what + "] for a single value";
  }
  if (array.ndim() == 2 && (array.shape(0) == 1 || array.shape(1) == 1)) {
    return "; pass numpy.ravel(" + what + ")";
  }
  return "";
}

}  // namespace

// The copy is what the run reads, so the caller's object is never written and
// may even change while the lock is released.
std::vector<double> SeriesArgument(py::handle value, const std::string& what, SeriesValues values) {
  // Masks are refused before numpy.asarray loses them, then type, dimensions and length are
  // checked before the conversion to double, and the values last, on the copy itself. An empty
  // list passes and gives an empty vector, so a minimum length is for the caller to check.
  const std::string expected = what + " must be a 1-D sequence of real numbers";
  RefuseMasked(value, what);
  py::array array;
  try {
    array = py::module_::import("numpy").attr("asarray")(value);
  } catch (py::error_already_set&) {
    ThrowTypeError(expected + ", got " + Repr(value));
  }
  const char kind = array.dtype().kind();
  // Only float, signed and unsigned integer types go on. forcecast below would also convert bools
  // or strings of digits, so they have to be stopped here.
  if (kind != 'f' && kind != 'i' && kind != 'u') {
    ThrowTypeError(expected + ", got an array of dtype " + Repr(array.dtype()));
  }
  if (array.ndim() != 1) {
    ThrowValueError(expected + ", got " + std::to_string(array.ndim()) + " dimensions, shape " +
                    Repr(array.attr("shape")) + ShapeHint(array, what));
  }
  if (array.shape(0) > INT_MAX) {
    ThrowValueError(what + " holds " + std::to_string(array.shape(0)) + " values, more than the " +
                    std::to_string(INT_MAX) + " the filter can index");
  }
  const auto doubles = py::array_t<double, py::array::c_style | py::array::forcecast>::ensure(array);
  if (!doubles) {
    throw py::error_already_set();
  }
  std::vector<double> copy(doubles.data(), doubles.data() + doubles.size());
  for (std::size_t i = 0; i < copy.size(); ++i) {
    if (!std::isfinite(copy[i])) {
      ThrowValueError(what + " must hold finite values, but " + what + "[" + std::to_string(i) +
                      "] is " + Repr(py::float_(copy[i])));
    }
    // Negative zero passes, since -0.0 < 0.0 is false.
    if (values == SeriesValues::kNotNegative && copy[i] < 0.0) {
      ThrowValueError(what + " must not hold negative values, but " + what + "[" + std::to_string(i) +
                      "] is " + Repr(py::float_(copy[i])));
    }
  }
  return copy;
}

py::object IndexOf(py::handle value) {
  // PyNumber_Index returns a new reference, which the steal takes over without raising the count
  // again. Null means a Python error is pending, and error_already_set carries it on unchanged.
  py::object index = py::reinterpret_steal<py::object>(PyNumber_Index(value.ptr()));
  if (!index) {
    throw py::error_already_set();
  }
  return index;
}

int SeedArgument(py::handle seed) {
  constexpr const char* kExpected = "an integer or a real number";
  if (PyBool_Check(seed.ptr())) {
    ThrowTypeError(std::string("seed must be ") + kExpected + ", got " + Repr(seed));
  }
  std::int64_t whole;
  // Integers take their own path because a double holds whole numbers exactly only up to 2^53;
  // going through one could change the low bits that become the seed.
  if (PyIndex_Check(seed.ptr())) {
    const py::object index = IndexOf(seed);
    int overflow = 0;
    const long long v = PyLong_AsLongLongAndOverflow(index.ptr(), &overflow);
    if (overflow != 0) {
      ThrowValueError("seed must lie in [-2**63, 2**63), got " + Repr(seed));
    }
    if (v == -1 && PyErr_Occurred() != nullptr) {
      throw py::error_already_set();
    }
    whole = v;
  } else {
    const double x = RealArgument(seed, "seed", kExpected);
    if (!std::isfinite(x)) {
      ThrowValueError("seed must be finite, got " + Repr(seed));
    }
    // Truncating before the range test makes the cast below well defined, as converting an
    // out-of-range double to an integer is undefined behaviour. For example, -2.7 becomes -2,
    // whose low 32 bits 0xfffffffe SeedWord returns as -2.
    const double t = std::trunc(x);
    if (!SeedInRange(t)) {
      ThrowValueError("seed must lie in [-2**63, 2**63), got " + Repr(seed));
    }
    whole = static_cast<std::int64_t>(t);
  }
  return SeedWord(whole);
}

StartOverride StartArgument(py::handle start) {
  StartOverride given;
  if (start.is_none()) {
    return given;
  }
  static const char* const kNames[] = {"sigma", "mu", "delta"};
  std::optional<double>* slots[] = {&given.sigma, &given.mu, &given.delta};
  // Each name in kNames fills the slot at the same position in slots, so the two lists must stay
  // in step. A name that is absent leaves its optional empty.
  const bool mapping = IsMapping(start);
  // Unknown keys are refused so that a misspelt name is not silently ignored. Only a mapping can
  // be checked this way; an object may have other attributes.
  if (mapping) {
    for (const py::handle key : start) {
      const bool known = py::isinstance<py::str>(key) &&
                         std::find_if(std::begin(kNames), std::end(kNames), [&](const char* name) {
                           // The isinstance test comes first in the condition, so this cast only
                           // sees strings and a key such as 1 is reported as unknown.
                           return key.cast<std::string>() == name;
                         }) != std::end(kNames);
      if (!known) {
        ThrowValueError("start has the key " + Repr(key) + "; expected any of 'sigma', 'mu' and 'delta'");
      }
    }
  }
  for (int i = 0; i < 3; ++i) {
    const char* name = kNames[i];
    if (const py::object value = Member(start, mapping, name)) {
      *slots[i] = FiniteArgument(value, std::string("start ") + name);
    }
  }
  // Runs once all the slots are filled, on the values actually given.
  const std::string problem = CheckStart(given);
  if (!problem.empty()) {
    ThrowValueError("start " + problem);
  }
  return given;
}

void CheckEqualLengths(const std::vector<double>& e, const std::vector<double>& k, const std::vector<double>& t) {
  if (k.size() != e.size() || t.size() != e.size()) {
    ThrowValueError("equity, debt and maturity must have equal lengths, got " + std::to_string(e.size()) + ", " +
                    std::to_string(k.size()) + " and " + std::to_string(t.size()));
  }
}

FirmArrays FirmArguments(py::handle equity, py::handle debt, py::handle maturity) {
  // Braced initialisation evaluates left to right, so with several bad series the error is about
  // equity first, then debt, then maturity.
  FirmArrays firm{SeriesArgument(equity, "equity", SeriesValues::kNotNegative),
                  SeriesArgument(debt, "debt", SeriesValues::kNotNegative),
                  SeriesArgument(maturity, "maturity", SeriesValues::kNotNegative)};
  CheckEqualLengths(firm.equity, firm.debt, firm.maturity);
  return firm;
}

int MinObservationsArgument(py::handle minObservations) {
  // The upper bound INT_MAX is what makes the narrowing to int lossless.
  return minObservations.is_none()
             ? kDefaultMinObservations
             : static_cast<int>(IntegerArgument(minObservations, "min_observations", kMinEstimationObservations,
                                                INT_MAX));
}

void CheckObservationCount(std::size_t nObs, py::handle minObservations, const std::string& purpose) {
  const int minimum = MinObservationsArgument(minObservations);
  if (nObs < static_cast<std::size_t>(minimum)) {
    // nObs is below an int minimum here, so its cast to int cannot overflow.
    ThrowValueError("the series has " + TooFewObservations(static_cast<int>(nObs), minimum, purpose) +
                    " (min_observations= lowers it, down to " + std::to_string(kMinEstimationObservations) + ")");
  }
}

}  // namespace structpf::python
