#pragma once

#include <functional>
#include <vector>

// Second derivatives by central differences and the inverse of the observed
// information, for standard errors of maximum-likelihood estimates. Matrices
// are n x n, row-major, in std::vector<double> of n * n values.

namespace structpf {

using Objective = std::function<double(const std::vector<double>& u)>;

// Central second differences of f at u, with fu = f(u) and the steps h:
//   H_ii = (f(u + h_i e_i) - 2 f(u) + f(u - h_i e_i)) / h_i^2,
//   H_ij = (f(u + h_i e_i + h_j e_j) - f(u + h_i e_i - h_j e_j)
//           - f(u - h_i e_i + h_j e_j) + f(u - h_i e_i - h_j e_j)) / (4 h_i h_j).
// Truncation error O(h^2); an evaluation noise of size e adds about e / h^2.
// Costs 2 n^2 evaluations of f.
std::vector<double> CentralHessian(const Objective& f, const std::vector<double>& u, double fu,
                                   const std::vector<double>& h);

// Only the diagonal of CentralHessian: H_ii for every i, 2 n evaluations.
std::vector<double> CentralCurvatures(const Objective& f, const std::vector<double>& u, double fu,
                                      const std::vector<double>& h);

// The inverse of the symmetric n x n matrix a by its Cholesky factor a = L L'.
// Returns false, and leaves `inverse` unspecified, when a is not positive
// definite (a pivot that is not positive, or not a number).
bool InvertPositiveDefinite(const std::vector<double>& a, int n, std::vector<double>& inverse);

}  // namespace structpf
