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

// What a batch of inversions run without the console met.
struct InversionReport {
  int evaluations = 0;  // call values computed
  int stored = 0;       // inversions stored: n, or the position of the failed bracket
  // The failed bracket's CallValue at the upper end, E and CallValue at the
  // lower end, when stored < n.
  double valueUpper = 0.0;
  double equity = 0.0;
  double valueLower = 0.0;
  int n = 0;
  bool failed() const { return stored < n; }
};

// GetlnV_centerBatch without the console, for threads that must not write to
// it: sets atLimit[j] to 1 for each stored inversion that ran out of passes
// and to 0 for the others (n flags), and reports a failed bracket instead of
// printing and throwing. TellConsole then says on the calling thread's
// console what GetlnV_centerBatch would have said.
InversionReport GetlnV_centerBatchQuietly(const double* E, int n, double K, double T, ModelParams p, double* lnV,
                                          unsigned char* atLimit);

// The warnings of `report`'s inversions that ran out of passes, then, for a
// failed bracket, its three values as "%f \n" lines and BracketError.
void TellConsole(const InversionReport& report, const unsigned char* atLimit);

}  // namespace structpf
