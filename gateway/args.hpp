#pragma once

// The gateway's contract with the host's arrays: the argument slots by name,
// and what each kind of input must be before its data is borrowed.

#include "mex.h"

namespace structpf::gateway {

// structpf(params, x0, R, seed, equity, debt, maturity)
enum InputSlot { IN_PARAMS, IN_PARTICLES, IN_COUNT, IN_SEED, IN_EQUITY, IN_DEBT, IN_MATURITY };
constexpr int kInputs = 7;

// [logLik, meanV, credit] = structpf(...)
enum OutputSlot { OUT_LOGLIK, OUT_MEANV, OUT_CREDIT };
constexpr int kOutputs = 3;

// Real, full (not sparse) double data: what mxGetPr hands out as plain
// column-major doubles.
inline bool IsRealFullDouble(const mxArray* array) {
  return mxIsDouble(array) && !mxIsComplex(array) && !mxIsSparse(array);
}

// A real, full double array of exactly one element.
inline bool IsRealDoubleScalar(const mxArray* array) {
  return IsRealFullDouble(array) && mxGetNumberOfElements(array) == 1;
}

// The row count is backed by elements. Only the rows of a column input are
// read; an m x 0 array has m rows and no data behind them.
inline bool RowsHoldData(const mxArray* array) { return mxGetM(array) <= mxGetNumberOfElements(array); }

}  // namespace structpf::gateway
