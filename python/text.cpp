/*
 * Copies a Python object's repr into a C++ string.
 */
#include "text.hpp"

namespace structpf::python {

// Call with the GIL held; a failing __repr__ throws pybind11::error_already_set.
std::string Repr(pybind11::handle value) { return pybind11::repr(value).cast<std::string>(); }

}  // namespace structpf::python
