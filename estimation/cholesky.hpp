#pragma once

#include <cmath>
#include <cstddef>

namespace structpf {

// The lower Cholesky factor L of the symmetric n x n matrix a (row-major,
// its lower triangle read), a = L L', written into l (n x n, its upper
// triangle left as it is), row by row: L_ij = (a_ij - sum_{k<j} L_ik L_jk)
// / L_jj, L_jj the square root of the same difference on the diagonal, each
// sum taken in k's order. Returns the count of leading pivots that were
// positive: n where a is positive definite, else the row whose pivot was not
// positive or not a number (l is then the factor of the rows before it).
inline std::size_t CholeskyRows(const double* a, std::size_t n, double* l) {
  for (std::size_t i = 0; i < n; ++i) {
    for (std::size_t j = 0; j <= i; ++j) {
      double s = a[i * n + j];
      for (std::size_t k = 0; k < j; ++k) {
        s -= l[i * n + k] * l[j * n + k];
      }
      if (i == j) {
        if (!(s > 0.0)) {
          return i;
        }
        l[i * n + i] = std::sqrt(s);
      } else {
        l[i * n + j] = s / l[j * n + j];
      }
    }
  }
  return n;
}

}  // namespace structpf
