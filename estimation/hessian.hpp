#pragma once

#include <functional>
#include <vector>

// Second derivatives by central differences and the inverse of the observed
// information, for standard errors of maximum-likelihood estimates. Matrices
// are n x n, row-major, in std::vector<double> of n * n values.

namespace structpf {

using Objective = std::function<double(const std::vector<double>& u)>;

// The values of an objective at a list of points, entry p for point p: the
// objective at each point in turn, or the same values computed side by side.
using PointValues = std::function<std::vector<double>(const std::vector<std::vector<double>>& points)>;

// f at each point in turn, in the list's order.
PointValues OneAfterAnother(const Objective& f);

// Central second differences of f at u, with fu = f(u) and the steps h:
//   H_ii = (f(u + h_i e_i) - 2 f(u) + f(u - h_i e_i)) / h_i^2,
//   H_ij = (f(u + h_i e_i + h_j e_j) - f(u + h_i e_i - h_j e_j)
//           - f(u - h_i e_i + h_j e_j) + f(u - h_i e_i - h_j e_j)) / (4 h_i h_j).
// Truncation error O(h^2); an evaluation noise of size e adds about e / h^2.
// Costs 2 n^2 evaluations of f, all asked of f in one list; the differences
// are then formed in a fixed order, so the result depends only on the values.
std::vector<double> CentralHessian(const PointValues& f, const std::vector<double>& u, double fu,
                                   const std::vector<double>& h);

// CentralHessian with the central first differences of its axis points,
//   g_i = (f(u + h_i e_i) - f(u - h_i e_i)) / (2 h_i),
// from the same 2 n^2 evaluations: the gradient and Hessian of the quadratic
// that the points fit about u. Truncation error O(h^2) in both.
struct CentralDifferences {
  std::vector<double> gradient;  // n values
  std::vector<double> hessian;   // n x n, as CentralHessian's
};
CentralDifferences CentralDerivatives(const PointValues& f, const std::vector<double>& u, double fu,
                                      const std::vector<double>& h);

// Only the diagonal of CentralHessian: H_ii for every i, 2 n evaluations in
// one list.
std::vector<double> CentralCurvatures(const PointValues& f, const std::vector<double>& u, double fu,
                                      const std::vector<double>& h);

// The inverse of the symmetric n x n matrix a by its Cholesky factor a = L L'.
// Returns false, and leaves `inverse` unspecified, when a is not positive
// definite (a pivot that is not positive, or not a number).
bool InvertPositiveDefinite(const std::vector<double>& a, int n, std::vector<double>& inverse);

}  // namespace structpf
