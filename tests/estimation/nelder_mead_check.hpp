#pragma once

#include "estimation/likelihood.hpp"

// An independent check that an estimate is a maximum: Nelder-Mead alone,
// a different search from the estimator's, started from the estimate with a
// tight tolerance and a generous budget. What it gains over the estimate is
// how far the estimator stopped short.

namespace structpf_test {

struct Polish {
  structpf::FreeParams at{};
  double logLik = 0.0;
  int evaluations = 0;
};

// Nelder-Mead over (ln sigma, mu, ln delta) inside the estimator's box, from
// `from`, on the likelihood of `firm` with M particles and the seed; never
// returns less than the value at `from`.
Polish NelderMeadPolish(const structpf::FirmView& firm, double r, double dt, int M, int seed,
                        const structpf::FreeParams& from);

}  // namespace structpf_test
