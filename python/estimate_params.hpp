#pragma once

// An Estimate, estimate()'s result, where parameters go: filter_credit()
// runs the filter at its estimates with its r and dt, and draws around them
// from its own sampling distribution.

#include <pybind11/pybind11.h>

#include <optional>

#include "estimation/estimate.hpp"

namespace structpf::python {

struct EstimateParams {
  // sigma, r, mu, dt and delta, as ParamsArgument reads them: r and dt a
  // number or an array of one per observation, as the estimate ran with.
  pybind11::dict params;
  // The estimate, for ParameterDraws: its covariance and its intervals'
  // kinds, so the draws are those of estimate()'s last_* intervals.
  FirmEstimate estimate;
};

// None when `value` is not an Estimate.
std::optional<EstimateParams> EstimateAsParams(pybind11::handle value);

}  // namespace structpf::python
