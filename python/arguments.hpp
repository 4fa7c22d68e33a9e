#pragma once

// The boundary checks of the module's arguments. Types that cannot be meant
// raise TypeError; values of the right type that the model cannot take raise
// ValueError. Every check copies what it accepts into C++ storage, so the run
// never reads a Python object.

#include <pybind11/pybind11.h>

#include <array>
#include <string>
#include <vector>

#include "data/firm.hpp"
#include "data/rates.hpp"
#include "estimation/estimate.hpp"
#include "model/params.hpp"

namespace structpf::python {

[[noreturn]] void ThrowValueError(const std::string& text);
[[noreturn]] void ThrowTypeError(const std::string& text);

// A real number: a Python float or int, a NumPy scalar, anything with
// __float__; neither a bool nor a string.
double RealArgument(pybind11::handle value, const std::string& what, const char* expected = "a real number");

// A finite real number.
double FiniteArgument(pybind11::handle value, const std::string& what);

// A finite real number > 0.
double PositiveArgument(pybind11::handle value, const std::string& what);

// An integer (anything with __index__ but a bool) within [lowest, highest].
long long IntegerArgument(pybind11::handle value, const std::string& what, long long lowest, long long highest);

// The integer of an object with __index__ (callers refuse a bool first).
pybind11::object IndexOf(pybind11::handle value);

// A collections.abc.Mapping.
bool IsMapping(pybind11::handle value);

// value[name] of a mapping, value.name of any other object; a null object
// when there is no such key or attribute.
pybind11::object Member(pybind11::handle value, bool mapping, const char* name);

// The five parameters from a mapping (params["sigma"]) or from an object's
// attributes (params.sigma), in the order of ModelParams: finite, and sigma,
// dt and delta not negative.
ModelParams ParamsArgument(pybind11::handle params);

// What the values of a series may be: any finite number (log asset values),
// or finite and not negative (equity values, debt values, maturities).
enum class SeriesValues { kFinite, kNotNegative };

// Whether a value is one number (of no dimensions, as numpy.ndim says),
// not a sequence.
bool IsScalar(pybind11::handle value);

// The parameters that may come one value per observation (dt and r), where
// they do: empty, the parameter's one value.
struct ObservationArrays {
  std::vector<double> dt;
  std::vector<double> r;

  ObservationTerms Terms() const {
    return ObservationTerms{dt.empty() ? nullptr : dt.data(), r.empty() ? nullptr : r.data()};
  }
};

// ParamsArgument, where dt and r may also be 1-D sequences, one value per
// observation (dt's not negative), copied into `arrays`; the parameter's
// one value is then NaN, never read. Each array must hold nObs values.
ModelParams ParamsArgument(pybind11::handle params, std::size_t nObs, ObservationArrays& arrays);

// How the caller's user says that rates are percents.
inline const char* const kPercentBy = "rate_unit='percent'";

// rate_unit: "decimal" or "percent".
RateUnit RateUnitArgument(pybind11::handle unit);

// A riskless rate in `unit`, or a 1-D sequence of them, as the decimals the
// model takes (a float, or a float64 array): each finite and a rate to
// RateFault (a decimal beyond 1 in absolute value looks like a percent).
pybind11::object RatesArgument(pybind11::handle value, pybind11::handle unit, const std::string& what);

// A decimal rate (RatesArgument of a number in decimal).
double RateArgument(pybind11::handle value, const std::string& what);

// A 1-D sequence of real numbers of that kind, copied into contiguous
// doubles.
std::vector<double> SeriesArgument(pybind11::handle value, const std::string& what, SeriesValues values);

// The seed: an integer, or a real number truncated toward zero, which must
// fit a signed 64-bit integer; its low 32 bits seed the generator.
int SeedArgument(pybind11::handle seed);

// A 3 x 3 array of real numbers, the covariance of (ln sigma, mu, ln
// delta) parameter draws are made with, row-major: finite, symmetric and
// positive definite (CovarianceFault).
std::array<double, 9> CovarianceArgument(pybind11::handle value);

// Any of sigma, mu and delta from a mapping (no other keys) or an object's
// attributes, each inside the search box; None gives none.
StartOverride StartArgument(pybind11::handle start);

// min_observations: None for kDefaultMinObservations, else an integer from
// kMinEstimationObservations up.
int MinObservationsArgument(pybind11::handle minObservations);

// A series of nObs observations is refused for `purpose` ("an estimation")
// when fewer than min_observations (MinObservationsArgument).
void CheckObservationCount(std::size_t nObs, pybind11::handle minObservations, const std::string& purpose);

// The firm's three series are equally long.
void CheckEqualLengths(const std::vector<double>& e, const std::vector<double>& k, const std::vector<double>& t);

// One firm's equity, debt and maturity, each a series of values not
// negative (SeriesArgument), equally long.
struct FirmArrays {
  std::vector<double> equity, debt, maturity;
  FirmView view() const {
    return FirmView{equity.data(), debt.data(), maturity.data(), static_cast<int>(equity.size())};
  }
};
FirmArrays FirmArguments(pybind11::handle equity, pybind11::handle debt, pybind11::handle maturity);

}  // namespace structpf::python
