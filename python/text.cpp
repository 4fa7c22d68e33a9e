#include "text.hpp"

#include <cstdio>

namespace structpf::python {

std::string Repr(pybind11::handle value) { return pybind11::repr(value).cast<std::string>(); }

std::string Number(double x) {
  char text[32];
  std::snprintf(text, sizeof text, "%.6g", x);
  return text;
}

}  // namespace structpf::python
