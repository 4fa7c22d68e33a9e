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

// A column input as the gateway takes it: n x 1 for any n, or an array of no
// rows (0x0, 0xn), which holds no values. Its row count is its length, and
// every row is backed by data: an m x 0 array, whose rows hold nothing, is
// not a column.
inline bool IsColumn(const mxArray* array) { return mxGetN(array) == 1 || mxGetM(array) == 0; }

}  // namespace structpf::gateway
