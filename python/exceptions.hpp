#pragma once

// The module's own exception and warning classes, structpf.BracketError,
// structpf.MaxIterWarning, structpf.FilterStoppedWarning and
// structpf.UnitsWarning, created at import.

#include <pybind11/pybind11.h>

#include <string>

#include "data/firm.hpp"
#include "model/errors.hpp"

namespace structpf::python {

// Creates both classes as attributes of the module, which holds them for as
// long as it lives.
void DefineExceptions(pybind11::module_& m);

// Raises structpf.BracketError with the three values of `error`.
[[noreturn]] void RaiseBracketError(const BracketError& error);

// Issues structpf.MaxIterWarning through the warnings module; throws
// error_already_set when a warnings filter turned it into an exception.
void WarnMaxIter(const std::string& text);

// Issues structpf.FilterStoppedWarning for a run that stopped early at
// `observation` (0-based), its attribute, with FilterStoppedMessage's text.
void WarnFilterStopped(const std::string& text, int observation);

// Issues structpf.UnitsWarning once for each of a firm's UnitWarnings at the
// step dt; `firm`, when not empty, names the firm in each.
void WarnOfUnits(const FirmView& firm, double dt, const std::string& firm_name);

}  // namespace structpf::python
