#include "hessian.hpp"

#include <cmath>
#include <cstddef>

namespace structpf {
namespace {

double Shifted(const Objective& f, std::vector<double>& at, std::size_t i, double di, std::size_t j, double dj) {
  const double ui = at[i];
  const double uj = at[j];
  at[i] = ui + di;
  at[j] = at[j] + dj;  // j == i adds both shifts to the same coordinate
  const double value = f(at);
  at[i] = ui;
  at[j] = uj;
  return value;
}

}  // namespace

std::vector<double> CentralCurvatures(const Objective& f, const std::vector<double>& u, double fu,
                                      const std::vector<double>& h) {
  const std::size_t n = u.size();
  std::vector<double> at = u;
  std::vector<double> curvature(n);
  for (std::size_t i = 0; i < n; ++i) {
    const double up = Shifted(f, at, i, h[i], i, 0.0);
    const double down = Shifted(f, at, i, -h[i], i, 0.0);
    curvature[i] = (up - 2.0 * fu + down) / (h[i] * h[i]);
  }
  return curvature;
}

std::vector<double> CentralHessian(const Objective& f, const std::vector<double>& u, double fu,
                                   const std::vector<double>& h) {
  const std::size_t n = u.size();
  std::vector<double> H(n * n);
  const std::vector<double> diagonal = CentralCurvatures(f, u, fu, h);
  std::vector<double> at = u;
  for (std::size_t i = 0; i < n; ++i) {
    H[i * n + i] = diagonal[i];
    for (std::size_t j = i + 1; j < n; ++j) {
      const double pp = Shifted(f, at, i, h[i], j, h[j]);
      const double pm = Shifted(f, at, i, h[i], j, -h[j]);
      const double mp = Shifted(f, at, i, -h[i], j, h[j]);
      const double mm = Shifted(f, at, i, -h[i], j, -h[j]);
      H[i * n + j] = H[j * n + i] = (pp - pm - mp + mm) / (4.0 * h[i] * h[j]);
    }
  }
  return H;
}

bool InvertPositiveDefinite(const std::vector<double>& a, int n, std::vector<double>& inverse) {
  const auto m = static_cast<std::size_t>(n);
  // Cholesky factor, lower triangle of L.
  std::vector<double> L(m * m, 0.0);
  for (std::size_t j = 0; j < m; ++j) {
    double d = a[j * m + j];
    for (std::size_t k = 0; k < j; ++k) {
      d -= L[j * m + k] * L[j * m + k];
    }
    if (!(d > 0.0)) {
      return false;
    }
    L[j * m + j] = std::sqrt(d);
    for (std::size_t i = j + 1; i < m; ++i) {
      double s = a[i * m + j];
      for (std::size_t k = 0; k < j; ++k) {
        s -= L[i * m + k] * L[j * m + k];
      }
      L[i * m + j] = s / L[j * m + j];
    }
  }
  // a^-1 = L'^-1 L^-1, column by column: solve L y = e_c, then L' x = y.
  inverse.assign(m * m, 0.0);
  std::vector<double> y(m);
  for (std::size_t c = 0; c < m; ++c) {
    for (std::size_t i = 0; i < m; ++i) {
      double s = i == c ? 1.0 : 0.0;
      for (std::size_t k = 0; k < i; ++k) {
        s -= L[i * m + k] * y[k];
      }
      y[i] = s / L[i * m + i];
    }
    for (std::size_t i = m; i-- > 0;) {
      double s = y[i];
      for (std::size_t k = i + 1; k < m; ++k) {
        s -= L[k * m + i] * inverse[k * m + c];
      }
      inverse[i * m + c] = s / L[i * m + i];
    }
  }
  return true;
}

}  // namespace structpf
