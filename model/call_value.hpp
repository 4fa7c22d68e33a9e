#pragma once

#include "params.hpp"

namespace structpf {

// Black-Scholes value of a European call on the asset value V = exp(lnV),
// struck at K with maturity T, rate r and volatility sigma, with the normal
// distribution function of normal.hpp:
//   h = sqrt(T) sigma, d1 = ((lnV - ln K) + (sigma^2 / 2 + r) T) / h, d2 = d1 - h,
//   value = V N(d1) - exp(-r T) N(d2) K.
double CallValue(double lnV, double K, double T, double r, double sigma);

// The log asset value whose CallValue(., K, T, p.r, p.sigma) lies within 1e-7
// of the equity value E, by bisection from the bracket
// [ln(0.999 E), ln(1.001 (E + K exp(-r T)))]. Reads only p.sigma and p.r.
//
// After 1000 passes it warns "MAXITER reached in GetlnV_center" on the
// console and returns the last midpoint. When the bracket does not enclose E
// it prints CallValue at the upper end, E and CallValue at the lower end as
// three "%f \n" lines and throws BracketError (errors.hpp).
double GetlnV_center(double E, double K, double T, ModelParams p);

// lnV[j] = GetlnV_center(E[j], K, T, p) for j = 0 .. n-1, bit for bit, with
// the same console output in the same order: on a failed bracket at E[j] the
// ones before it are stored and warned about first, and none after it is
// stored. Returns the number of call values computed.
int GetlnV_centerBatch(const double* E, int n, double K, double T, ModelParams p, double* lnV);

}  // namespace structpf
