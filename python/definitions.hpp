#pragma once

// The module's functions, each with the classes of its results; the module
// definition calls these in turn.

#include <pybind11/pybind11.h>

namespace structpf::python {

// filter(): one run of the particle filter.
void DefineFilter(pybind11::module_& m);

// simulate() and its result, Simulation.
void DefineSimulate(pybind11::module_& m);

// estimate() and its results, Estimate and Parameters.
void DefineEstimate(pybind11::module_& m);

// The private functions behind estimate_panel() and filter_panel(), and the
// results' column names.
void DefinePanel(pybind11::module_& m);

// The private function behind sample().
void DefineSample(pybind11::module_& m);

// The checks of a frame's dates, behind the panel functions.
void DefineDates(pybind11::module_& m);

// The join behind prepare_panel().
void DefinePrepare(pybind11::module_& m);

}  // namespace structpf::python
