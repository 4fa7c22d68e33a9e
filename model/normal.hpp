#pragma once

// Standard normal density, distribution function and inverse as fixed
// approximations. Every result of the filter rests on these exact constants
// and operation orders; a library erf or quantile function does not replace
// them.

namespace structpf {

// exp(-x^2 / 2) * 0.398942280401433.
double NormPdf(double x);

// Abramowitz and Stegun 26.2.17 on [-7, 7]; beyond, the tail NormPdf(x) /
// sqrt(x^2 + 1) below -7 and its mirror above 7. Not continuous at 0 or +-7.
double NormCdf(double x);

// Beasley-Springer-Moro inverse of the distribution function, for 0 < u < 1.
double NormInv(double u);

}  // namespace structpf
