#pragma once

// Text of Python values, for messages and reprs (numbers: data/number_text.hpp).

#include <pybind11/pybind11.h>

#include <string>

namespace structpf::python {

// repr(value), as Python prints it.
std::string Repr(pybind11::handle value);

}  // namespace structpf::python
