#pragma once

// The module's own exception and warning classes, structpf.BracketError and
// structpf.MaxIterWarning, created at import.

#include <pybind11/pybind11.h>

#include <string>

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

}  // namespace structpf::python
