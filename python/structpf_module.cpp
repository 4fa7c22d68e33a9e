// The Python front end: the extension module `structpf`.
//
// Every argument is checked and copied into C++ storage while the interpreter
// lock is held; the filter then runs with the lock released, on the calling
// thread's own generator, so Python threads run filters in parallel. What the
// core prints or warns during the run is collected and handed to Python
// (sys.stdout, the warnings module) once the lock is back.

#include <pybind11/eval.h>
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <iterator>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "estimation/estimate.hpp"
#include "estimation/firm.hpp"
#include "estimation/simulate.hpp"
#include "filter/run_filter.hpp"
#include "model/console.hpp"
#include "model/errors.hpp"
#include "model/params.hpp"

namespace py = pybind11;

namespace structpf {
namespace {

// ---------------------------------------------------------------------------
// The module's own exception and warning classes, created at import.

PyObject* bracketErrorType = nullptr;
// Both pointers are null until the module's initialisation sets them, and neither owns a
// reference. Flush and RunUnlocked read them, so both may run only after import has finished.
PyObject* maxIterWarningType = nullptr;

// Being [[noreturn]], these two let a check stand alone before the code that relies on it.
// pybind11 turns the thrown C++ exception into the Python one when the call leaves the module.
[[noreturn]] void ThrowValueError(const std::string& text) { throw py::value_error(text); }
[[noreturn]] void ThrowTypeError(const std::string& text) { throw py::type_error(text); }

// Runs Python code (the value's own __repr__), so it needs the interpreter lock, and a __repr__
// that raises replaces the message being built with its own exception.
std::string Repr(py::handle value) { return py::repr(value).cast<std::string>(); }

// ---------------------------------------------------------------------------
// The console of one call: it only collects, because the core calls it while
// the interpreter lock is released.

class CollectingConsole final : public Console {
 public:
  // Pieces are joined exactly as they arrive, with no separator, so line breaks have to come from
  // the caller. Only C++ storage is touched, which is what allows a call without the lock.
  void Print(const char* text) override { printed_ += text; }

  // A warning repeated inside one call (one per inversion that hits the pass
  // limit) is kept once.
  void Warn(const char* text) override {
    // Comparing a std::string with a char pointer compares the characters, so the same text from
    // two different buffers still counts as a repeat. The search is linear, but the list holds
    // distinct texts only.
    if (std::find(warnings_.begin(), warnings_.end(), text) == warnings_.end()) {
      warnings_.emplace_back(text);
    }
  }

  // Hands the collected text to Python; needs the interpreter lock. Printed
  // text goes through sys.stdout, so contextlib.redirect_stdout and test
  // capture see it; warnings go through the warnings module, so its filters
  // apply (and may turn them into exceptions).
  void Flush() const {
    // With nothing printed, sys.stdout is not even looked up. Otherwise it is looked up now, at
    // the end of the call, so a redirection in force at this moment receives the text.
    if (!printed_.empty()) {
      const py::object out = py::module_::import("sys").attr("stdout");
      // Python sets sys.stdout to None in a process without a console; the text is then dropped
      // instead of failing on None.write.
      if (!out.is_none()) {
        out.attr("write")(printed_);
        out.attr("flush")();
      }
    }
    for (const std::string& text : warnings_) {
      // A nonzero result means a warnings filter turned the warning into an exception, which is
      // now pending. Throwing passes it on and leaves the later warnings unissued. Stack level 1
      // attributes the warning to the Python line that called the module.
      if (PyErr_WarnEx(maxIterWarningType, text.c_str(), 1) != 0) {
        throw py::error_already_set();
      }
    }
  }

 private:
  // Everything printed during the call, in the order it was printed.
  std::string printed_;
  // Distinct warnings in the order of their first appearance.
  std::vector<std::string> warnings_;
};

// ---------------------------------------------------------------------------
// Boundary checks. Types that cannot be meant raise TypeError; values of the
// right type that the model cannot take raise ValueError.

// A real number: a Python float or int, a NumPy scalar, anything with
// __float__; neither a bool nor a string.
double RealArgument(py::handle value, const std::string& what, const char* expected = "a real number") {
  // bool is a subclass of int, so without this test True would be taken as 1.0.
  if (PyBool_Check(value.ptr()) || PyUnicode_Check(value.ptr()) || PyBytes_Check(value.ptr())) {
    ThrowTypeError(what + " must be " + expected + ", got " + Repr(value));
  }
  // Accepts a float directly and otherwise asks the object's __float__, which may run Python code.
  const double x = PyFloat_AsDouble(value.ptr());
  // -1.0 is both the error result and an ordinary value; only a pending Python error tells them
  // apart. An argument of -1.0 therefore passes through as -1.0.
  if (x == -1.0 && PyErr_Occurred() != nullptr) {
    // The pending error has to go before Repr calls into Python again. Whatever the conversion
    // raised is replaced by the TypeError below, which names the argument.
    PyErr_Clear();
    ThrowTypeError(what + " must be " + expected + ", got " + Repr(value));
  }
  return x;
}

// RealArgument lets nan and the infinities through; this adds the range check. The type is judged
// first, so a string gives a TypeError and float("nan") a ValueError.
double FiniteArgument(py::handle value, const std::string& what) {
  const double x = RealArgument(value, what);
  if (!std::isfinite(x)) {
    ThrowValueError(what + " must be finite, got " + Repr(value));
  }
  return x;
}

// True for dict and for any class derived from or registered with the abstract Mapping. An object
// that merely has __getitem__ is not one, and its fields are then read as attributes.
bool IsMapping(py::handle value) {
  return py::isinstance(value, py::module_::import("collections.abc").attr("Mapping"));
}

// value[name] of a mapping, value.name of any other object; a null object
// when there is no such key or attribute.
py::object Member(py::handle value, bool mapping, const char* name) {
  if (mapping) {
    // Asking for membership first makes a missing key a null object instead of a KeyError, and
    // keeps a defaultdict from inserting an entry. The py::object around value[name] performs the
    // lookup here, as the bare expression is only a lazy accessor.
    return value.attr("__contains__")(name).cast<bool>() ? py::object(value[name]) : py::object();
  }
  // The attribute is looked up twice, once to test and once to read, so a property's getter runs
  // twice.
  return py::hasattr(value, name) ? value.attr(name) : py::object();
}

// The five parameters from a mapping (params["sigma"]) or from an object's
// attributes (params.sigma), in the order of ModelParams.
ModelParams ParamsArgument(py::handle params) {
  // The position in this table is the position in values and in the ModelParams initialiser below,
  // so a change of order has to be made in all three.
  static const char* const kNames[] = {"sigma", "r", "mu", "dt", "delta"};
  const bool mapping = IsMapping(params);
  double values[5];
  for (int i = 0; i < 5; ++i) {
    const char* name = kNames[i];
    const py::object field = Member(params, mapping, name);
    // Tests for a null object, not for Python truth: a field of 0.0 or None counts as present.
    // None then fails in FiniteArgument with a TypeError, while a field that is absent gives the
    // ValueError here.
    if (!field) {
      ThrowValueError(std::string("params has no ") + (mapping ? "key '" : "attribute '") + name +
                      "': expected a mapping or an object with sigma, r, mu, dt and delta");
    }
    values[i] = FiniteArgument(field, std::string("params ") + name);
  }
  // Positional initialisation: the doubles must follow the declaration order of ModelParams, as
  // the compiler cannot notice two swapped ones.
  return ModelParams{values[0], values[1], values[2], values[3], values[4]};
}

// A 1-D sequence of finite real numbers, copied into contiguous doubles. The
// copy is what the run reads, so the caller's object is never written and may
// even change while the lock is released.
std::vector<double> SeriesArgument(py::handle value, const std::string& what) {
  const std::string expected = what + " must be a 1-D sequence of real numbers";
  py::array array;
  // asarray takes lists, tuples and arrays alike. When it raises, for example from an object's own
  // conversion method, the caller sees a TypeError that names the argument instead of NumPy's
  // message.
  try {
    array = py::module_::import("numpy").attr("asarray")(value);
  } catch (py::error_already_set&) {
    ThrowTypeError(expected + ", got " + Repr(value));
  }
  // Kinds f, i and u are floating, signed and unsigned integers. Booleans (b), complex numbers
  // (c), strings (U) and Python objects (O) are refused here, because the forced cast further down
  // would convert some of them silently. An empty list becomes a float64 array of length 0 and
  // passes.
  const char kind = array.dtype().kind();
  if (kind != 'f' && kind != 'i' && kind != 'u') {
    ThrowTypeError(expected + ", got an array of dtype " + Repr(array.dtype()));
  }
  // A bare number such as 5.0 arrives as an array of 0 dimensions and a nested list as one of 2;
  // both are refused.
  if (array.ndim() != 1) {
    ThrowValueError(expected + ", got " + std::to_string(array.ndim()) + " dimensions");
  }
  // The core takes its counts as int, and the callers cast the size without another test, relying
  // on this one. It comes before the conversion, so an oversized array is not copied first.
  if (array.shape(0) > INT_MAX) {
    ThrowValueError(what + " holds " + std::to_string(array.shape(0)) + " values, more than the " +
                    std::to_string(INT_MAX) + " the filter can index");
  }
  // forcecast allows any of the accepted kinds to become double, and c_style guarantees adjacent
  // elements. A strided view such as a[::2] is packed here; without that the pointer range below
  // would read the skipped elements too.
  const auto doubles = py::array_t<double, py::array::c_style | py::array::forcecast>::ensure(array);
  if (!doubles) {
    throw py::error_already_set();
  }
  // Even when ensure returned the caller's own array unchanged, this makes separate storage, and
  // the result stays valid after the Python object is gone.
  std::vector<double> copy(doubles.data(), doubles.data() + doubles.size());
  for (std::size_t i = 0; i < copy.size(); ++i) {
    // Tested on the converted doubles, so a wider float that became infinite in the conversion is
    // caught as well. The first offender is reported by index: [1.0, nan] passed as x0 names
    // x0[1].
    if (!std::isfinite(copy[i])) {
      ThrowValueError(what + " must hold finite values, but " + what + "[" + std::to_string(i) +
                      "] is " + Repr(py::float_(copy[i])));
    }
  }
  return copy;
}

// The integer of an object with __index__ (callers refuse a bool first).
py::object IndexOf(py::handle value) {
  // PyNumber_Index returns a new reference, so it is stolen; borrowing it would leak one reference
  // per call. The result is a Python int even for a NumPy integer, which the PyLong function used
  // by the callers needs.
  py::object index = py::reinterpret_steal<py::object>(PyNumber_Index(value.ptr()));
  // Null means that __index__ raised; that exception is already pending and goes to the caller as
  // it is.
  if (!index) {
    throw py::error_already_set();
  }
  return index;
}

// The seed as the Octave module reads it: an integer, or a real number
// truncated toward zero, which must fit a signed 64-bit integer; its low 32
// bits seed the generator.
int SeedArgument(py::handle seed) {
  // 2**63 is a power of two and so exact as a double, while 2**63 - 1 is not representable and
  // would round up to it. Hence the bounds are tested as a half-open interval.
  constexpr double kTwo63 = 9223372036854775808.0;
  constexpr const char* kExpected = "an integer or a real number";
  // Must come before the index test, since a bool has __index__ and would pass as seed 0 or 1.
  if (PyBool_Check(seed.ptr())) {
    ThrowTypeError(std::string("seed must be ") + kExpected + ", got " + Repr(seed));
  }
  std::int64_t whole;
  // Integers take an exact path. Through a double, 2**53 + 1 would round to 2**53 and lose its
  // lowest bit, which is one of the 32 bits that are kept.
  if (PyIndex_Check(seed.ptr())) {
    const py::object index = IndexOf(seed);
    int overflow = 0;
    const long long v = PyLong_AsLongLongAndOverflow(index.ptr(), &overflow);
    // Overflow is signalled through this flag alone, with -1 returned and no Python error set, so
    // it has to be looked at before the value.
    if (overflow != 0) {
      ThrowValueError("seed must lie in [-2**63, 2**63), got " + Repr(seed));
    }
    // -1 is also a valid seed; it is an error only when Python has one pending.
    if (v == -1 && PyErr_Occurred() != nullptr) {
      throw py::error_already_set();
    }
    whole = v;
  } else {
    // A value without __index__, such as a float, comes here. 7.9 ends up as 7 and -7.9 as -7.
    const double x = RealArgument(seed, "seed", kExpected);
    // nan compares false with both bounds below and would reach the integer cast, whose result is
    // then undefined.
    if (!std::isfinite(x)) {
      ThrowValueError("seed must be finite, got " + Repr(seed));
    }
    const double t = std::trunc(x);
    // The cast below is defined only for values that fit. -2**63 itself is allowed, and 2**63 is
    // the first value refused at the top.
    if (t < -kTwo63 || t >= kTwo63) {
      ThrowValueError("seed must lie in [-2**63, 2**63), got " + Repr(seed));
    }
    whole = static_cast<std::int64_t>(t);
  }
  // The unsigned casts reduce modulo 2**64 and then 2**32, so 2**32 + 7 gives 7 and -1 gives
  // 0xFFFFFFFF. The final cast keeps those bits in an int, where that second example reads -1;
  // casting the int back to uint32_t recovers 4294967295.
  return static_cast<int>(static_cast<std::uint32_t>(static_cast<std::uint64_t>(whole)));
}

// The firm's three series are equally long.
void CheckEqualLengths(const std::vector<double>& e, const std::vector<double>& k, const std::vector<double>& t) {
  // Three empty series count as equal, so a caller that needs observations has to test for that
  // itself.
  if (k.size() != e.size() || t.size() != e.size()) {
    ThrowValueError("equity, debt and maturity must have equal lengths, got " + std::to_string(e.size()) + ", " +
                    std::to_string(k.size()) + " and " + std::to_string(t.size()));
  }
}

// A cross-check only: the run takes its particle count from the length of x0, and the number given
// here is compared and then dropped.
void CheckParticles(py::handle particles, std::size_t M) {
  if (particles.is_none()) {
    return;
  }
  // A float is refused even when it is whole, so 100.0 raises a TypeError where 100 is accepted.
  if (PyBool_Check(particles.ptr()) || !PyIndex_Check(particles.ptr())) {
    ThrowTypeError("particles must be an integer or None, got " + Repr(particles));
  }
  const py::object index = IndexOf(particles);
  // Compared as Python integers, which have no size limit: a negative number or 10**30 is simply
  // unequal, with no overflow to handle.
  if (!index.equal(py::int_(M))) {
    ThrowValueError("particles is " + Repr(index) + " but x0 holds " + std::to_string(M) +
                    " particles; they must be equal");
  }
}

// ---------------------------------------------------------------------------
// Running the core without the interpreter lock.

// Runs `work` with the lock released and a CollectingConsole installed, then,
// with the lock back, hands the console's text to Python and turns a bracket
// failure into structpf.BracketError. Other exceptions pass through: those of
// the standard library become Python's (std::invalid_argument a ValueError,
// std::bad_alloc a MemoryError), and a Python exception raised inside `work`
// (under a reacquired lock) stays what it was.
template <class Work>
void RunUnlocked(Work&& work) {
  // Declared outside the inner block so that the collected text outlives the unlocked section.
  CollectingConsole console;
  // The error's three numbers are kept as plain doubles, because the Python exception object can
  // only be built once the lock is held again.
  bool bracketFailed = false;
  double bracket[3] = {0.0, 0.0, 0.0};
  {
    // Destruction runs in reverse: the console is uninstalled first, then the lock is taken back,
    // also when an exception leaves the block. From here on `work` must not touch Python objects
    // unless it reacquires the lock itself.
    py::gil_scoped_release unlocked;
    const ScopedConsole installed(console);
    try {
      work();
    } catch (const BracketError& error) {
      // Only this type is caught. Anything else leaves the function at this point, after the lock
      // is back but without reaching Flush.
      bracketFailed = true;
      bracket[0] = error.valueUpper();
      bracket[1] = error.equity();
      bracket[2] = error.valueLower();
    }
  }
  // Comes before the bracket error is raised, so what the core printed appears ahead of the
  // exception. If a warning is turned into an exception in here, that one is raised and the
  // bracket error is not.
  console.Flush();
  if (bracketFailed) {
    // Calls the Python class to make an instance; the arguments follow its __init__: message,
    // value_upper, equity, value_lower. The global pointer is not owned, so the handle borrows it
    // and releases only the reference it took.
    const py::object error = py::reinterpret_borrow<py::object>(bracketErrorType)(
        "bracketing is not done in GetlnV_center", bracket[0], bracket[1], bracket[2]);
    // Makes the instance the pending Python error, which the constructor of error_already_set then
    // picks up and carries through the C++ frames.
    PyErr_SetObject(bracketErrorType, error.ptr());
    throw py::error_already_set();
  }
}

// ---------------------------------------------------------------------------
// filter()

py::tuple Filter(py::handle params, py::handle x0, py::handle equity, py::handle debt, py::handle maturity,
                 py::handle seed, py::handle particles) {
  // Checks and copies, in the order of the arguments.
  const ModelParams p = ParamsArgument(params);
  const std::vector<double> cloud = SeriesArgument(x0, "x0");
  const std::vector<double> e = SeriesArgument(equity, "equity");
  const std::vector<double> k = SeriesArgument(debt, "debt");
  const std::vector<double> t = SeriesArgument(maturity, "maturity");
  const int s = SeedArgument(seed);
  // Runs before the minimum below, so an x0 of 2 values with particles=5 is reported as a mismatch
  // and not as too few particles.
  CheckParticles(particles, cloud.size());
  if (cloud.size() < static_cast<std::size_t>(kMinParticles)) {
    ThrowValueError("x0 must hold at least " + std::to_string(kMinParticles) + " particles, got " +
                    std::to_string(cloud.size()));
  }
  CheckEqualLengths(e, k, t);

  const auto nObs = static_cast<py::ssize_t>(e.size());
  // Creating NumPy arrays needs the lock, so both outputs are made before the run. Their contents
  // are uninitialised, and the run is what fills them.
  py::array_t<double> logLik(nObs);
  py::array_t<double> meanV(nObs);
  // The raw pointers are taken while the lock is held; the run then writes through them without
  // going through any Python object.
  double* logLikData = logLik.mutable_data();
  double* meanVData = meanV.mutable_data();

  // Run. Nothing Python is touched until the lock is back: the outputs are
  // new arrays no other thread can reach yet.
  RunUnlocked([&] {
    // Both casts to int are in range because SeriesArgument refused anything longer than INT_MAX.
    RunFilter(cloud.data(), static_cast<int>(cloud.size()), p, s, e.data(), k.data(), t.data(),
              static_cast<int>(nObs), logLikData, meanVData);
  });
  return py::make_tuple(logLik, meanV);
}

// ---------------------------------------------------------------------------
// simulate()

double PositiveArgument(py::handle value, const std::string& what) {
  // nan and the infinities are refused here, which leaves zero (of either sign) and negative
  // numbers for the test below.
  const double x = FiniteArgument(value, what);
  if (!(x > 0.0)) {
    ThrowValueError(what + " must be positive, got " + Repr(value));
  }
  return x;
}

// An integer (anything with __index__ but a bool) within [lowest, highest].
long long IntegerArgument(py::handle value, const std::string& what, long long lowest, long long highest) {
  // NumPy integers pass through __index__; 3.0 does not have it and is a TypeError.
  if (PyBool_Check(value.ptr()) || !PyIndex_Check(value.ptr())) {
    ThrowTypeError(what + " must be an integer, got " + Repr(value));
  }
  const py::object index = IndexOf(value);
  int overflow = 0;
  const long long v = PyLong_AsLongLongAndOverflow(index.ptr(), &overflow);
  // The overflow flag is needed besides the bounds: on overflow v is -1, which would look valid
  // for a range that contains -1.
  if (overflow != 0 || v < lowest || v > highest) {
    ThrowValueError(what + " must lie in [" + std::to_string(lowest) + ", " + std::to_string(highest) + "], got " +
                    Repr(value));
  }
  return v;
}

// Creates a Python object, so the lock must be held. The array has its own memory and does not
// depend on the vector afterwards.
py::array_t<double> NewArray(const std::vector<double>& values) {
  py::array_t<double> array(static_cast<py::ssize_t>(values.size()));
  std::copy(values.begin(), values.end(), array.mutable_data());
  return array;
}

// Six significant digits, for display only: 1.0/3 becomes 0.333333, and 1e-300 stays short in
// exponent form, so 32 characters are ample for any double.
std::string Number(double x) {
  char text[32];
  std::snprintf(text, sizeof text, "%.6g", x);
  return text;
}

// One firm drawn from the model, with what it was drawn from.
struct Simulation {
  ModelParams params;
  double assetValue;
  double debt;
  double maturity;
  // Kept unsigned, so a simulation asked for with seed -1 reports 4294967295. Passing that number
  // back selects the same 32 bits.
  std::uint32_t seed;
  // Reading one of these series from Python gives this very array, not a copy, so a write into it
  // is seen by every later read of the Simulation.
  py::array_t<double> equitySeries;
  py::array_t<double> debtSeries;
  py::array_t<double> maturitySeries;
  py::array_t<double> assetValueSeries;
};

// Numbers go through Number and are rounded to six digits, so the text describes the simulation
// but need not reproduce it exactly.
std::string SimulationRepr(const Simulation& s) {
  return "Simulation(observations=" + std::to_string(s.equitySeries.size()) + ", sigma=" + Number(s.params.sigma) +
         ", r=" + Number(s.params.r) + ", mu=" + Number(s.params.mu) + ", dt=" + Number(s.params.dt) +
         ", delta=" + Number(s.params.delta) + ", asset_value=" + Number(s.assetValue) + ", debt=" +
         Number(s.debt) + ", maturity=" + Number(s.maturity) + ", seed=" + std::to_string(s.seed) + ")";
}

Simulation Simulate(py::handle params, py::handle assetValue, py::handle debt, py::handle maturity,
                    py::handle observations, py::handle seed) {
  // Braced initialisers are evaluated from left to right, so the first unusable argument in call
  // order is the one reported. The zero seed and the four empty arrays are placeholders until the
  // steps below fill them.
  Simulation s{ParamsArgument(params), PositiveArgument(assetValue, "asset_value"), PositiveArgument(debt, "debt"),
               PositiveArgument(maturity, "maturity"), 0, {}, {}, {}, {}};
  // The same domain as the command-line program's simulate.
  if (!(s.params.sigma > 0.0)) {
    ThrowValueError("params sigma must be positive, got " + Number(s.params.sigma));
  }
  if (!(s.params.dt > 0.0)) {
    ThrowValueError("params dt must be positive, got " + Number(s.params.dt));
  }
  // Zero is allowed, unlike for sigma and dt: the noise factor exp(0 * Z') is then 1 and the
  // equity values are the model values themselves.
  if (!(s.params.delta >= 0.0)) {
    ThrowValueError("params delta must not be negative, got " + Number(s.params.delta));
  }
  // The upper bound makes the narrowing cast exact, and the lower bound guarantees at least one
  // observation.
  const int nObs = static_cast<int>(IntegerArgument(observations, "observations", 1, INT_MAX));
  s.seed = static_cast<std::uint32_t>(SeedArgument(seed));

  // The run fills this C++ object with the lock released; the NumPy arrays can only be made from
  // it afterwards, when RunUnlocked has returned.
  SimulatedFirm firm;
  RunUnlocked([&] { firm = SimulateFirm(s.params, s.assetValue, s.debt, s.maturity, nObs, s.seed); });
  s.equitySeries = NewArray(firm.equity);
  s.debtSeries = NewArray(firm.debt);
  s.maturitySeries = NewArray(firm.maturity);
  s.assetValueSeries = NewArray(firm.assetValue);
  return s;
}

// ---------------------------------------------------------------------------
// estimate()

// Any of sigma, mu and delta from a mapping (no other keys) or an object's
// attributes; None gives none.
StartOverride StartArgument(py::handle start) {
  // Every field starts out empty, and an empty field means that the value is to be computed from
  // the data.
  StartOverride given;
  if (start.is_none()) {
    return given;
  }
  static const char* const kNames[] = {"sigma", "mu", "delta"};
  // Parallel to kNames: entry i of one belongs to entry i of the other.
  std::optional<double>* slots[] = {&given.sigma, &given.mu, &given.delta};
  const bool mapping = IsMapping(start);
  if (mapping) {
    // A mapping is checked key by key, so a misspelled {"sigm": 0.2} is an error and not a start
    // value silently ignored. An object gets no such check, since other attributes on it are
    // normal.
    for (const py::handle key : start) {
      // The string test has to come first, because casting a key such as 3 to std::string would
      // throw a cast error instead of giving the message below.
      const bool known = py::isinstance<py::str>(key) &&
                         std::find_if(std::begin(kNames), std::end(kNames), [&](const char* name) {
                           return key.cast<std::string>() == name;
                         }) != std::end(kNames);
      if (!known) {
        ThrowValueError("start has the key " + Repr(key) + "; expected any of 'sigma', 'mu' and 'delta'");
      }
    }
  }
  for (int i = 0; i < 3; ++i) {
    const char* name = kNames[i];
    // True when the key or attribute exists, whatever its value: 0.0 is a given start value, and
    // an explicit None is refused by FiniteArgument. A missing name leaves its slot empty.
    if (const py::object value = Member(start, mapping, name)) {
      *slots[i] = FiniteArgument(value, std::string("start ") + name);
    }
  }
  // Judges the values once all are collected. It answers with a description of the problem, empty
  // when there is none, which is completed here to a sentence about start.
  const std::string problem = CheckStart(given);
  if (!problem.empty()) {
    ThrowValueError("start " + problem);
  }
  return given;
}

// One firm's estimation, with the settings it ran with.
struct Estimation {
  FirmEstimate result;
  int observations;
  int particles;
  // The same unsigned view of the seed as in Simulation; the run itself gets the int that
  // SeedArgument returned.
  std::uint32_t seed;
  double r;
  double dt;
};

// Uses Python's own float repr, the shortest text that reads back as the same double, so the
// output can be pasted as a constructor call without loss. Number would round to six digits.
std::string ParametersRepr(const FreeParams& p) {
  return "Parameters(sigma=" + Repr(py::float_(p.sigma)) + ", mu=" + Repr(py::float_(p.mu)) +
         ", delta=" + Repr(py::float_(p.delta)) + ")";
}

// Fills with blanks on the right. A text that already reaches the width is returned whole, never
// cut, so a long value shifts its row instead of losing digits.
std::string Padded(std::string text, std::size_t width) {
  if (text.size() < width) {
    text.append(width - text.size(), ' ');
  }
  return text;
}

// Builds a small table: a line of settings, the column heads, one row per parameter, a line of
// totals and, if there is one, the note. There is no line break at the end.
std::string EstimationRepr(const Estimation& e) {
  const FirmEstimate& r = e.result;
  std::string t = "Estimate from " + std::to_string(e.observations) + " observations (" +
                  std::to_string(e.particles) + " particles, seed " + std::to_string(e.seed) + ", r " + Number(e.r) +
                  ", dt " + Number(e.dt) + ")\n";
  // The nine leading blanks match the two blanks and the name column of width 7 in each row; the
  // widths of 14 must be the same in both places.
  t += "         " + Padded("estimate", 14) + Padded("std. error", 14) + Padded("start", 14) + "95 % interval\n";
  const auto row = [&](const char* name, double x, double se, double start, const Interval& ci) {
    // Without an interval the bounds are not printed at all. A standard error that is not defined
    // shows as nan in its own column.
    const std::string interval = ci.kind == IntervalKind::kNone
                                     ? "none"
                                     : "[" + Number(ci.lower) + ", " + Number(ci.upper) + "] " + IntervalKindName(ci.kind);
    t += "  " + Padded(name, 7) + Padded(Number(x), 14) + Padded(Number(se), 14) + Padded(Number(start), 14) +
         interval + "\n";
  };
  // The interval array is indexed in the fixed order sigma, mu, delta, which the intervals and
  // on_edge properties of the Python class rely on too.
  row("sigma", r.estimate.sigma, r.stdError.sigma, r.start.sigma, r.interval[0]);
  row("mu", r.estimate.mu, r.stdError.mu, r.start.mu, r.interval[1]);
  row("delta", r.estimate.delta, r.stdError.delta, r.start.delta, r.interval[2]);
  char tail[200];
  // snprintf is bounded by the buffer, so a line that outgrew it would be cut short and not
  // overrun it. A longer format needs a larger buffer.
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

Estimation Estimate(py::handle equity, py::handle debt, py::handle maturity, py::handle r, py::handle dt,
                    py::handle particles, py::handle seed, py::handle start) {
  const std::vector<double> e = SeriesArgument(equity, "equity");
  const std::vector<double> k = SeriesArgument(debt, "debt");
  const std::vector<double> t = SeriesArgument(maturity, "maturity");
  CheckEqualLengths(e, k, t);
  // filter() takes even a single observation; an estimation has its own, higher minimum. The
  // lengths are known to be equal by now, so testing one series covers all three.
  if (e.size() < static_cast<std::size_t>(kMinEstimationObservations)) {
    ThrowValueError("an estimation needs at least " + std::to_string(kMinEstimationObservations) +
                    " observations, got " + std::to_string(e.size()));
  }
  // Filled by position: r, dt, particles, seed. The checks run from left to right in that order.
  EstimateSettings settings{FiniteArgument(r, "r"), PositiveArgument(dt, "dt"),
                            static_cast<int>(IntegerArgument(particles, "particles", kMinParticles, INT_MAX)),
                            SeedArgument(seed)};
  const StartOverride given = StartArgument(start);

  // Signals reach only the main thread; there an estimation, which can take
  // minutes, looks for them after every evaluation, so Ctrl-C stops it.
  const bool mainThread = py::module_::import("threading").attr("current_thread")().is(
      py::module_::import("threading").attr("main_thread")());
  // Called from inside the run, where the lock is released, so it takes the lock for just the
  // duration of the check. Both of the observer's arguments are ignored.
  const EvaluationObserver checkSignals = [](int, double) {
    const py::gil_scoped_acquire locked;
    // Runs the pending Python signal handlers. Nonzero means one of them raised, KeyboardInterrupt
    // by default for Ctrl-C; the exception is picked up while the lock is still held and then
    // unwinds through the estimation and RunUnlocked unchanged.
    if (PyErr_CheckSignals() != 0) {
      throw py::error_already_set();
    }
  };

  // The view only points into the three vectors above, which live until this function returns and
  // are not resized, so the pointers hold for the whole run.
  const FirmView view{e.data(), k.data(), t.data(), static_cast<int>(e.size())};
  // Copies of the settings as they were used, so the result can describe itself; the empty first
  // member is filled by the run.
  Estimation out{{}, view.nObs, settings.particles, static_cast<std::uint32_t>(settings.seed), settings.r,
                 settings.dt};
  RunUnlocked([&] {
    // Resolving the start values belongs inside the unlocked section: a BracketError from here is
    // translated in the same way as one from the estimation itself.
    const FreeParams first = ResolveStart(view, settings.r, settings.dt, given);
    // On any other thread an empty observer is passed, which also spares taking the lock after
    // every evaluation.
    out.result = EstimateFirm(view, settings, first, mainThread ? checkSignals : EvaluationObserver{});
  });
  return out;
}

// ---------------------------------------------------------------------------
// The exception class, defined in Python so that it is an ordinary class with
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
)";

// The first line is the signature that help() shows, as generated ones are switched off below. It
// has to be kept in step with the argument names and defaults given to m.def.
constexpr const char* kFilterDoc = R"(filter(params, x0, equity, debt, maturity, seed, particles=None)

Run the particle filter over one firm's series of observed equity values.

params    -- the model parameters: a mapping or an object with the real
             attributes sigma (asset volatility), r (riskless rate), mu
             (asset drift), dt (time between observations) and delta (the
             standard deviation of the log equity noise)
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
must hold finite values.  equity, debt and maturity must be equally long.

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

// The bare * in the signature line mirrors py::kw_only() in the registration of this function.
constexpr const char* kEstimateDoc = R"(estimate(equity, debt, maturity, *, r, dt, particles, seed, start=None)

Maximum-likelihood estimates of sigma, mu and delta for one firm, with r and
dt given: the same estimation as the command-line program's estimate.

equity, debt, maturity -- the firm's series, as for filter(); at least 3
                          observations
r, dt                  -- the riskless rate (finite) and the time between
                          observations (> 0)
particles              -- the particle count of every filter run, >= 3
seed                   -- the one seed of every filter run (common random
                          numbers), as for filter()
start                  -- optional start values: a mapping or an object with
                          any of sigma, mu and delta; the others are computed
                          from the data

The summed log-likelihood of the filter, every particle starting at the
inversion of the first observation, is maximised by Subplex over
(ln sigma, mu, ln delta) inside a box that keeps sigma and delta positive;
standard errors come from the observed information (a numerical Hessian) at
the optimum.  Returns an Estimate.  Raises TypeError or ValueError for an
argument it cannot take, BracketError when an inversion fails at some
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

// The names listed here are the properties registered on the class, so one added or renamed there
// has to be changed here as well.
constexpr const char* kEstimateClassDoc = R"(The result of estimate().

estimates           -- the estimates, Parameters(sigma, mu, delta)
std_errors          -- their standard errors (nan where not defined; see note)
start               -- the start values of the search
loglik              -- the maximised summed log-likelihood
evaluations         -- filter runs of the optimiser
hessian_evaluations -- filter runs of the standard errors
profile_evaluations -- filter runs of the profile intervals
intervals           -- {name: (lower, upper, kind)}: the 95 % interval of
                       each parameter, kind "wald", "profile" (where the
                       curvature says nothing: an estimate on or near the
                       box's edge, or no standard error) or "none"
on_edge             -- {name: bool}: the estimate on the search box's edge
elapsed_seconds     -- wall time of all three
note                -- empty, or what limits the result
observations, particles, seed, r, dt -- what it ran with
)";

constexpr const char* kParametersDoc = R"(sigma, mu and delta of an estimation; unpacks as a tuple.

>>> Parameters(0.25, 0.06, 0.01)
Parameters(sigma=0.25, mu=0.06, delta=0.01)
>>> sigma, mu, delta = Parameters(0.25, 0.06, 0.01)
)";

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
}  // namespace structpf

// Runs at import. The two exception classes come first, so both global pointers are set before any
// function that may use them can be called from Python.
PYBIND11_MODULE(structpf, m) {
  using namespace structpf;
  // Each docstring starts with its own signature line, written for readers.
  py::options options;
  // Applies to the functions and methods registered while `options` is alive, and its destructor
  // restores the former setting, so it must stay in scope to the end of the block.
  options.disable_function_signatures();
  m.doc() = kModuleDoc;
  m.attr("__version__") = STRUCTPF_VERSION;

  py::dict scope;
  // The classes take their __module__ from this name. Tracebacks then show structpf.BracketError,
  // and pickle, which stores a class by module and name, finds it again as an attribute of the
  // module.
  scope["__name__"] = "structpf";
  // The scope serves as the global namespace of the executed text, so both classes can be fetched
  // from it by name afterwards.
  py::exec(kBracketErrorSource, scope);
  py::object bracketError = scope["BracketError"];
  py::object maxIterWarning = scope["MaxIterWarning"];
  m.attr("BracketError") = bracketError;
  m.attr("MaxIterWarning") = maxIterWarning;
  // The module holds references to both classes for as long as it lives.
  bracketErrorType = bracketError.ptr();
  maxIterWarningType = maxIterWarning.ptr();

  m.def("filter", &Filter, kFilterDoc, py::arg("params"), py::arg("x0"), py::arg("equity"), py::arg("debt"),
        py::arg("maturity"), py::arg("seed"), py::arg("particles") = py::none());

  // Registering the C++ type is what lets the properties of Estimate return FreeParams values;
  // each read there produces a new Parameters object.
  py::class_<FreeParams>(m, "Parameters", kParametersDoc)
      .def(py::init([](double sigma, double mu, double delta) { return FreeParams{sigma, mu, delta}; }),
           py::arg("sigma"), py::arg("mu"), py::arg("delta"))
      .def_readonly("sigma", &FreeParams::sigma)
      .def_readonly("mu", &FreeParams::mu)
      .def_readonly("delta", &FreeParams::delta)
      .def("__iter__", [](const FreeParams& p) { return py::iter(py::make_tuple(p.sigma, p.mu, p.delta)); })
      .def("__eq__",
           [](const FreeParams& a, const FreeParams& b) {
             // Exact comparison with no tolerance. A nan field makes the object unequal even to
             // itself, which can happen with standard errors that are not defined.
             return a.sigma == b.sigma && a.mu == b.mu && a.delta == b.delta;
           })
      .def("__repr__", &ParametersRepr);

  py::class_<Simulation>(m, "Simulation", kSimulationDoc)
      .def_readonly("equity", &Simulation::equitySeries)
      .def_readonly("debt", &Simulation::debtSeries)
      .def_readonly("maturity", &Simulation::maturitySeries)
      .def_readonly("asset_value", &Simulation::assetValueSeries)
      .def_property_readonly("params",
                             [](const Simulation& s) {
                               // A new dict on each read, so changing it leaves the Simulation as
                               // it was. Its keys are the ones ParamsArgument looks for, so it can
                               // be passed straight back as params.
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

  // Most values lie inside the nested result, so they are read through small functions; the
  // settings are direct members and can be bound as they are.
  py::class_<Estimation>(m, "Estimate", kEstimateClassDoc)
      .def_property_readonly("estimates", [](const Estimation& e) { return e.result.estimate; })
      .def_property_readonly("std_errors", [](const Estimation& e) { return e.result.stdError; })
      .def_property_readonly("start", [](const Estimation& e) { return e.result.start; })
      .def_property_readonly("loglik", [](const Estimation& e) { return e.result.logLik; })
      .def_property_readonly("evaluations", [](const Estimation& e) { return e.result.evaluations; })
      .def_property_readonly("hessian_evaluations", [](const Estimation& e) { return e.result.hessianEvaluations; })
      .def_property_readonly("profile_evaluations", [](const Estimation& e) { return e.result.profileEvaluations; })
      .def_property_readonly("intervals",
                             [](const Estimation& e) {
                               // Built anew on each read; names[i] labels entry i of the interval
                               // array.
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
                                 // The flags use the same index order as the intervals above.
                                 d[names[i]] = e.result.onEdge[i];
                               }
                               return d;
                             })
      .def_property_readonly("elapsed_seconds", [](const Estimation& e) { return e.result.elapsedSeconds; })
      .def_property_readonly("note", [](const Estimation& e) { return e.result.note; })
      .def_readonly("observations", &Estimation::observations)
      .def_readonly("particles", &Estimation::particles)
      .def_readonly("seed", &Estimation::seed)
      .def_readonly("r", &Estimation::r)
      .def_readonly("dt", &Estimation::dt)
      .def("__repr__", &EstimationRepr);

  m.def("simulate", &Simulate, kSimulateDoc, py::arg("params"), py::arg("asset_value"), py::arg("debt"),
        py::arg("maturity"), py::arg("observations"), py::arg("seed"));
  // The py::arg names are matched by position to the parameters of Estimate. Those after kw_only
  // must be named in the call, which prevents r and dt from being swapped unnoticed.
  m.def("estimate", &Estimate, kEstimateDoc, py::arg("equity"), py::arg("debt"), py::arg("maturity"),
        py::kw_only(), py::arg("r"), py::arg("dt"), py::arg("particles"), py::arg("seed"),
        py::arg("start") = py::none());
}
