#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>

#include "normal.hpp"

// Internals of the call value, shared by its inversion (call_value.cpp), the
// importance weights (filter/internal/weights.cpp) and the benchmarks' floor,
// so that each evaluates the same operations in the same order. Not
// installed: no public header includes it.

namespace structpf {

// d1 of the Black-Scholes (1973) formula at one strike, maturity, rate and
// volatility, with the terms that do not depend on lnV computed once:
//   h = sqrt(T) sigma, d1 = ((lnV - ln K) + (sigma^2 / 2 + r) T) / h.
class D1AtStrike {
 public:
  D1AtStrike(double K, double T, double r, double sigma)
      : h_(std::sqrt(T) * sigma), lnK_(std::log(K)), carry_((sigma * sigma * 0.5 + r) * T) {}

  double operator()(double lnV) const { return ((lnV - lnK_) + carry_) / h_; }

  double h() const { return h_; }          // sqrt(T) sigma
  double lnK() const { return lnK_; }      // ln K
  double carry() const { return carry_; }  // (sigma^2 / 2 + r) T

 private:
  double h_;
  double lnK_;
  double carry_;
};

// The Black-Scholes (1973) call value at one strike, maturity, rate and
// volatility, with the terms that do not depend on lnV computed once: the
// bisection evaluates it up to a thousand times. Each term is the same
// sequence of operations as the formula evaluated whole (call_value.hpp), so
// every value is the same to the last bit.
class CallAtStrike {
 public:
  CallAtStrike(double K, double T, double r, double sigma)
      : d1_(K, T, r, sigma), K_(K), discount_(std::exp(-(r * T))) {}

  // V N(d1) - exp(-r T) N(d2) K with V = exp(lnV) and d2 = d1 - h.
  double operator()(double lnV) const {
    const double d1 = d1_(lnV);
    const double d2 = d1 - d1_.h();
    const double nd1 = NormCdf(d1);
    const double nd2 = NormCdf(d2);
    return std::exp(lnV) * nd1 - (discount_ * nd2) * K_;
  }

  const D1AtStrike& d1() const { return d1_; }
  double K() const { return K_; }
  double discount() const { return discount_; }  // exp(-(r T))

 private:
  D1AtStrike d1_;
  double K_;
  double discount_;
};

// The value as it would be chosen by a branch, taken without one: a
// bisection's choice between halves is a coin toss that a branch predictor
// loses half the time.
inline double Select(bool condition, double ifTrue, double ifFalse) {
  std::uint64_t t;
  std::uint64_t f;
  std::memcpy(&t, &ifTrue, sizeof t);
  std::memcpy(&f, &ifFalse, sizeof f);
  const std::uint64_t mask = -static_cast<std::uint64_t>(condition);
  const std::uint64_t bits = (t & mask) | (f & ~mask);
  double result;
  std::memcpy(&result, &bits, sizeof result);
  return result;
}

}  // namespace structpf
