/*
 * Estimates a gradient, a Hessian or just its diagonal by central differences, and inverts a
 * positive definite matrix through its Cholesky factor. The difference routines share one scheme:
 * list the shifted points, ask for their values in one call, then read the values back by
 * position. The order in which points are pushed is therefore a contract with the index arithmetic
 * that reads the values: axis pairs first, then four corners for each pair of coordinates.
 */
#include "hessian.hpp"

#include <cmath>
#include <cstddef>
#include <stdexcept>
#include <string>

#include "cholesky.hpp"

namespace structpf {
namespace {

using Points = std::vector<std::vector<double>>;

// u moved by di along i and by dj along j (j == i adds both shifts to the
// same coordinate).
std::vector<double> Shifted(const std::vector<double>& u, std::size_t i, double di, std::size_t j, double dj) {
  std::vector<double> at = u;
  at[i] = u[i] + di;
  // Reads the copy, not u: with j == i, starting from u[j] would lose the shift di made just
  // above.
  at[j] = at[j] + dj;
  return at;
}

// The points of the second differences along each axis: u + h_i e_i, then
// u - h_i e_i, for i = 0 .. n - 1.
void AddAxisPoints(const std::vector<double>& u, const std::vector<double>& h, Points& points) {
  for (std::size_t i = 0; i < u.size(); ++i) {
    points.push_back(Shifted(u, i, h[i], i, 0.0));
    points.push_back(Shifted(u, i, -h[i], i, 0.0));
  }
}

std::vector<double> ValuesAt(const PointValues& f, const Points& points) {
  std::vector<double> values = f(points);
  // The callers index the values by position without a bounds check, so a wrong count has to end
  // here.
  if (values.size() != points.size()) {
    throw std::logic_error("an objective returned " + std::to_string(values.size()) + " values for " +
                           std::to_string(points.size()) + " points");
  }
  return values;
}

// Reads just the leading 2n values, so a list with corner values behind them serves too. For f(x)
// = x^2 at 1 with h = 0.5: (2.25 - 2 + 0.25) / 0.25 = 2.
std::vector<double> AxisCurvatures(const std::vector<double>& values, double fu, const std::vector<double>& h) {
  std::vector<double> curvature(h.size());
  for (std::size_t i = 0; i < h.size(); ++i) {
    curvature[i] = (values[2 * i] - 2.0 * fu + values[2 * i + 1]) / (h[i] * h[i]);
  }
  return curvature;
}

}  // namespace

// The returned function holds its own copy of f, so it may outlive the argument.
PointValues OneAfterAnother(const Objective& f) {
  return [f](const Points& points) {
    std::vector<double> values;
    values.reserve(points.size());
    for (const std::vector<double>& point : points) {
      values.push_back(f(point));
    }
    return values;
  };
}

std::vector<double> CentralCurvatures(const PointValues& f, const std::vector<double>& u, double fu,
                                      const std::vector<double>& h) {
  Points points;
  AddAxisPoints(u, h, points);
  return AxisCurvatures(ValuesAt(f, points), fu, h);
}

std::vector<double> CentralHessian(const PointValues& f, const std::vector<double>& u, double fu,
                                   const std::vector<double>& h) {
  return CentralDerivatives(f, u, fu, h).hessian;
}

CentralDifferences CentralDerivatives(const PointValues& f, const std::vector<double>& u, double fu,
                                      const std::vector<double>& h) {
  const std::size_t n = u.size();
  Points points;
  AddAxisPoints(u, h, points);
  for (std::size_t i = 0; i < n; ++i) {
    for (std::size_t j = i + 1; j < n; ++j) {
      points.push_back(Shifted(u, i, h[i], j, h[j]));
      points.push_back(Shifted(u, i, h[i], j, -h[j]));
      points.push_back(Shifted(u, i, -h[i], j, h[j]));
      points.push_back(Shifted(u, i, -h[i], j, -h[j]));
    }
  }
  const std::vector<double> values = ValuesAt(f, points);
  const std::vector<double> diagonal = AxisCurvatures(values, fu, h);
  CentralDifferences out{std::vector<double>(n), std::vector<double>(n * n)};
  std::vector<double>& H = out.hessian;
  for (std::size_t i = 0; i < n; ++i) {
    out.gradient[i] = (values[2 * i] - values[2 * i + 1]) / (2.0 * h[i]);
  }
  // Corner values follow the 2n axis values, four to a pair: for n = 3, pair (0, 1) is at 6 to 9,
  // (0, 2) at 10 to 13 and (1, 2) at 14 to 17.
  std::size_t next = 2 * n;
  for (std::size_t i = 0; i < n; ++i) {
    H[i * n + i] = diagonal[i];
    for (std::size_t j = i + 1; j < n; ++j, next += 4) {
      const double pp = values[next];
      const double pm = values[next + 1];
      const double mp = values[next + 2];
      const double mm = values[next + 3];
      // One quotient fills both halves, so the matrix is symmetric bit for bit.
      H[i * n + j] = H[j * n + i] = (pp - pm - mp + mm) / (4.0 * h[i] * h[j]);
    }
  }
  return out;
}

bool InvertPositiveDefinite(const std::vector<double>& a, int n, std::vector<double>& inverse) {
  const auto m = static_cast<std::size_t>(n);
  std::vector<double> L(m * m, 0.0);
  if (CholeskyRows(a.data(), m, L.data()) != m) {
    return false;
  }
  // a^-1 = L'^-1 L^-1, column by column: solve L y = e_c, then L' x = y.
  inverse.assign(m * m, 0.0);
  std::vector<double> y(m);
  for (std::size_t c = 0; c < m; ++c) {
    // Forward substitution: row i needs y[0] to y[i - 1] of this column, which are already
    // overwritten, so y can be reused between columns.
    for (std::size_t i = 0; i < m; ++i) {
      double s = i == c ? 1.0 : 0.0;
      for (std::size_t k = 0; k < i; ++k) {
        s -= L[i * m + k] * y[k];
      }
      y[i] = s / L[i * m + i];
    }
    // The test reads i before lowering it, so the body sees m - 1 down to 0; a condition i >= 0
    // would hold forever for an unsigned index.
    for (std::size_t i = m; i-- > 0;) {
      double s = y[i];
      for (std::size_t k = i + 1; k < m; ++k) {
        // Row i of L' is column i of L, hence the swapped subscripts; the entries of x below i are
        // already solved.
        s -= L[k * m + i] * inverse[k * m + c];
      }
      inverse[i * m + c] = s / L[i * m + i];
    }
  }
  return true;
}

}  // namespace structpf
