#pragma once

// Text of Python values and of numbers, for messages and reprs.

#include <pybind11/pybind11.h>

#include <string>

namespace structpf::python {

// repr(value), as Python prints it.
std::string Repr(pybind11::handle value);

// x in the shortest of %g's forms with six significant digits.
std::string Number(double x);

}  // namespace structpf::python
