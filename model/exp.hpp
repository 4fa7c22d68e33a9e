#pragma once

#include <cmath>

// exp for the filter's loops, which call it several times per particle and
// step. On x86-64 glibc, std::exp is a wrapper: it calls the library's own
// exponential (chosen for the processor when the library loads) and then
// tests the result to set errno on overflow and underflow, a second call
// and a dozen instructions around each exponential. Exp calls the inner
// function itself, under the name the library exports for it,
// __exp_finite; the wrapper returns that function's value unchanged, so
// every result is std::exp's to the last bit (tests/model checks this),
// only errno is left alone, which nothing here reads. Elsewhere, or with
// STRUCTPF_PLAIN_EXP defined, Exp is std::exp.

#if defined(__GLIBC__) && defined(__x86_64__) && defined(__linux__) && !defined(STRUCTPF_PLAIN_EXP)
#define STRUCTPF_EXP_PAST_WRAPPER 1
// The inner exponential, bound to the version glibc has exported it under
// since 2.15.
extern "C" double structpf_glibc_exp_inner(double) noexcept;
__asm__(".symver structpf_glibc_exp_inner,__exp_finite@GLIBC_2.15");
#endif

namespace structpf {

inline double Exp(double x) {
#ifdef STRUCTPF_EXP_PAST_WRAPPER
  return structpf_glibc_exp_inner(x);
#else
  return std::exp(x);
#endif
}

}  // namespace structpf
