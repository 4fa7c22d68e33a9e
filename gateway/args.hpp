#pragma once

// The gateway's contract with the host's arrays: the argument slots by name,
// and what each kind of input must be before its data is borrowed.

#include <climits>
#include <cstdint>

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

// 2^63: truncated seeds in [-2^63, 2^63) fit a 64-bit integer.
constexpr double kTwoPow63 = 9223372036854775808.0;

inline bool SeedInRange(double truncated) { return truncated >= -kTwoPow63 && truncated < kTwoPow63; }

// The low 32 bits of the integer `truncated` (a whole number within
// SeedInRange), as the int whose bits they are. Written without any
// out-of-range conversion: 0x80000000 to 0xffffffff map to INT_MIN to -1.
inline int SeedWord(double truncated) {
  const auto whole = static_cast<std::int64_t>(truncated);
  const auto low = static_cast<std::uint32_t>(static_cast<std::uint64_t>(whole));
  if (low <= static_cast<std::uint32_t>(INT_MAX)) {
    return static_cast<int>(low);
  }
  return static_cast<int>(low - 0x80000000u) + INT_MIN;
}

}  // namespace structpf::gateway
