// Measurements behind sigma's bias at high leverage: whether it is the
// filter's (its approximation of the likelihood moves the maximum) or the
// estimator's (the maximum of the exact likelihood is itself biased on a
// finite series). The firms are simulated as `structpf study` simulates them
// (firm i, 1-based, with seed FIRST_SEED + i - 1; V0 100, r 0.03, dt 0.004),
// one line of CSV per firm on standard output, and on standard error each
// column's mean over the firms with its Monte Carlo standard error.
//
//   structpf_sigma_bias_probe exact    SIGMA MU DELTA DEBT MATURITY OBS FIRMS FIRST_SEED THREADS M
//   structpf_sigma_bias_probe score    SIGMA MU DELTA DEBT MATURITY OBS FIRMS FIRST_SEED THREADS M M_LARGE
//   structpf_sigma_bias_probe estimate SIGMA MU DELTA DEBT MATURITY OBS FIRMS FIRST_SEED THREADS M
//
// exact: each firm simulated twice from the same draws, without noise and
// with noise DELTA. On the noise-free series the likelihood is known in
// closed form (J.-C. Duan, "Maximum likelihood estimation using price data
// of the derivative contract", Mathematical Finance 4, 1994): each equity
// value inverted to x = ln V, the normal density of x's steps times the
// Jacobian 1 / (V N(d1)) of the inversion, given the first observation as
// the filter's objective is. Its maximum over (ln sigma, mu) by BOBYQA, its
// score at the truth (which has mean zero), and on the noisy series the
// program's estimate with M particles (0: none).
//
// score: the gradient in (ln sigma, mu, ln delta) of the filter's
// log-likelihood at the true parameters, by central differences under the
// filter's common random numbers, with M and with M_LARGE particles, the
// particles started at the inversion of the first observation as the
// estimate starts them, and (with M_LARGE) at the true first asset value.
// An exact likelihood's score has mean zero at the truth; a mean that moves
// with the particle count or the start is the filter's. The summary turns
// each mean score into the bias it causes, I^-1 E[score], with I the
// covariance of the scores at M_LARGE (the information).
//
// estimate: the program's estimate (EstimateFirm from the default start),
// then from it the maximum with delta held at the truth, and the maximum of
// the likelihood whose particles start at the true first asset value.
//
// The measurements of docs/inference.md (sigma's bias at high leverage),
// the 200 firms of the high-leverage study, 4 threads:
//   structpf_sigma_bias_probe score    0.25 0.08 0.01 90 0.5 500 200 1 4 500 8000
//   structpf_sigma_bias_probe exact    0.25 0.08 0.01 90 0.5 500 200 1 4 500
//   structpf_sigma_bias_probe estimate 0.25 0.08 0.01 90 0.5 500 200 1 4 500
//   structpf_sigma_bias_probe exact    0.25 0.08 0.01 90 0.5 2000 100 1 4 500
// The filter's console (its inversions' warnings) shares standard error with
// the summary: `2> >(grep -v MAXITER)` keeps the summary alone.

#include <array>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "estimation/estimate.hpp"
#include "estimation/hessian.hpp"
#include "estimation/local_search.hpp"
#include "estimation/search_coordinates.hpp"
#include "estimation/simulate.hpp"
#include "estimation/study.hpp"
#include "model/call_value.hpp"
#include "model/normal.hpp"

namespace {

using structpf::FreeParams;
using structpf::FromU;
using structpf::ToU;

constexpr double kR = 0.03, kDt = 0.004, kV0 = 100.0;
constexpr int kSeed = 7;

struct Design {
  FreeParams truth;
  double debt, maturity;
  int observations, firms;
  std::uint32_t firstSeed;
};

structpf::SimulatedFirm Simulate(const Design& d, int i, double delta) {
  const structpf::ModelParams p{d.truth.sigma, kR, d.truth.mu, kDt, delta};
  return structpf::SimulateFirm(p, kV0, d.debt, d.maturity, d.observations, d.firstSeed + static_cast<std::uint32_t>(i));
}

structpf::FirmView ViewOf(const structpf::SimulatedFirm& f) {
  return structpf::FirmView{f.equity.data(), f.debt.data(), f.maturity.data(), static_cast<int>(f.equity.size())};
}

// ln V whose call value is E, to the precision of a double: the library's
// bisection (to 1e-7 in the equity value), then Newton steps on
// C(x) - E with C' = V N(d1), so that the likelihood below is smooth in
// sigma rather than carrying the bisection's steps.
double Invert(double E, double K, double T, double sigma) {
  const structpf::ModelParams p{sigma, kR, 0.0, kDt, 0.0};
  double x = structpf::GetlnV_center(E, K, T, p);
  for (int it = 0; it < 3; ++it) {
    const double h = std::sqrt(T) * sigma;
    const double d1 = ((x - std::log(K)) + (sigma * sigma / 2 + kR) * T) / h;
    x -= (structpf::CallValue(x, K, T, kR, sigma) - E) / (std::exp(x) * structpf::NormCdf(d1));
  }
  return x;
}

// The exact log-likelihood of the noise-free series after the first
// observation, given it.
double ExactLogLik(const structpf::SimulatedFirm& f, double sigma, double mu) {
  const std::size_t n = f.equity.size();
  const double s = sigma * std::sqrt(kDt), drift = (mu - sigma * sigma / 2) * kDt;
  double prev = Invert(f.equity[0], f.debt[0], f.maturity[0], sigma), sum = 0.0;
  for (std::size_t k = 1; k < n; ++k) {
    const double K = f.debt[k], T = f.maturity[k];
    const double x = Invert(f.equity[k], K, T, sigma);
    const double d1 = ((x - std::log(K)) + (sigma * sigma / 2 + kR) * T) / (std::sqrt(T) * sigma);
    const double z = (x - prev - drift) / s;
    sum += -0.5 * z * z - std::log(s) - 0.5 * std::log(2 * M_PI) - std::log(std::exp(x) * structpf::NormCdf(d1));
    prev = x;
  }
  return sum;
}

// Central-difference gradient of f at u, steps h.
std::vector<double> Gradient(const std::function<double(const std::vector<double>&)>& f, const std::vector<double>& u,
                             const std::vector<double>& h) {
  std::vector<double> g(u.size());
  for (std::size_t j = 0; j < u.size(); ++j) {
    std::vector<double> a = u, b = u;
    a[j] += h[j];
    b[j] -= h[j];
    g[j] = (f(a) - f(b)) / (2 * h[j]);
  }
  return g;
}

// Maximum of f from `from` by BOBYQA to a trust region of 1e-6, then
// Nelder-Mead from there, so that the filter's small jumps do not end it
// early.
structpf::LocalResult Maximise(const structpf::LocalObjective& f, const std::vector<double>& from,
                               const std::vector<double>& step, const std::vector<double>& lower,
                               const std::vector<double>& upper) {
  std::vector<double> fin(from.size(), 1e-6);
  const structpf::LocalResult b =
      structpf::MaximiseLocally(f, from, {structpf::LocalMethod::kBobyqa, lower, upper, step, 0.0, 2000, fin});
  std::vector<double> small(step.size());
  for (std::size_t j = 0; j < step.size(); ++j) small[j] = step[j] / 5;
  const structpf::LocalResult nm =
      structpf::MaximiseLocally(f, b.u, {structpf::LocalMethod::kNelderMead, lower, upper, small, 1e-7, 2000});
  return nm.value >= b.value ? nm : b;
}

// Rows of numbers, one per firm, in firm order, and the summary of each
// column on standard error.
struct Table {
  std::vector<std::string> columns;
  std::vector<std::vector<double>> rows;

  void Print() const {
    std::printf("firm");
    for (const std::string& c : columns) std::printf(",%s", c.c_str());
    std::printf("\n");
    for (std::size_t i = 0; i < rows.size(); ++i) {
      std::printf("%zu", i + 1);
      for (const double v : rows[i]) std::printf(",%.9g", v);
      std::printf("\n");
    }
    std::fprintf(stderr, "%-28s %14s %12s %6s\n", "column", "mean", "mc se", "firms");
    for (std::size_t c = 0; c < columns.size(); ++c) {
      double s = 0, ss = 0;
      int n = 0;
      for (const auto& r : rows)
        if (std::isfinite(r[c])) s += r[c], ++n;
      const double m = s / n;
      for (const auto& r : rows)
        if (std::isfinite(r[c])) ss += (r[c] - m) * (r[c] - m);
      std::fprintf(stderr, "%-28s %14.6g %12.3g %6d\n", columns[c].c_str(), m, std::sqrt(ss / (n - 1) / n), n);
    }
  }

  // The mean of columns [first, first + 3) and the covariance over the firms
  // of columns [info, info + 3).
  void BiasFromScore(std::size_t first, std::size_t info, const char* label) const {
    const std::size_t n = rows.size();
    std::vector<double> mean(3, 0.0), im(3, 0.0), cov(9, 0.0), inv;
    for (const auto& r : rows)
      for (int j = 0; j < 3; ++j) mean[j] += r[first + j] / n, im[j] += r[info + j] / n;
    for (const auto& r : rows)
      for (int a = 0; a < 3; ++a)
        for (int b = 0; b < 3; ++b) cov[a * 3 + b] += (r[info + a] - im[a]) * (r[info + b] - im[b]) / (n - 1);
    if (!structpf::InvertPositiveDefinite(cov, 3, inv)) return;
    std::fprintf(stderr, "%s: bias I^-1 E[score] in (ln sigma, mu, ln delta):", label);
    for (int a = 0; a < 3; ++a) {
      double b = 0;
      for (int c = 0; c < 3; ++c) b += inv[a * 3 + c] * mean[c];
      // The mean score's own covariance is cov / n, so the bias's is inv / n.
      std::fprintf(stderr, " %.5f (se %.5f)", b, std::sqrt(inv[a * 3 + a] / n));
    }
    std::fprintf(stderr, "\n");
  }
};

void ForEachFirm(int firms, int threads, const std::function<std::vector<double>(int)>& row, Table& table) {
  table.rows.assign(static_cast<std::size_t>(firms), {});
  std::atomic<int> next{0};
  const auto work = [&] {
    for (int i = next++; i < firms; i = next++) table.rows[static_cast<std::size_t>(i)] = row(i);
  };
  std::vector<std::thread> pool;
  for (int t = 0; t < threads; ++t) pool.emplace_back(work);
  for (std::thread& t : pool) t.join();
}

structpf::FirmEstimate ProgramEstimate(const structpf::FirmView& view, int M) {
  const structpf::EstimateSettings settings{kR, kDt, M, kSeed};
  return structpf::EstimateFirm(view, settings, structpf::DefaultStart(view, kR, kDt));
}

// The filter's log-likelihood given the first observation, with every
// particle started at x0 (not a number: at the first observation's inversion).
double FilterLogLik(const structpf::FirmView& view, const FreeParams& theta, int M, double x0) {
  const structpf::ModelParams p = structpf::ToModelParams(theta, kR, kDt);
  const std::vector<double> start = std::isnan(x0) ? std::vector<double>{} : std::vector<double>(M, x0);
  return structpf::FilterFirm(view, p, M, kSeed, start).logLikGivenFirst;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  const int want = mode == "score" ? 13 : 12;
  if ((mode != "exact" && mode != "score" && mode != "estimate") || argc != want) {
    std::fprintf(stderr,
                 "usage: %s exact|score|estimate SIGMA MU DELTA DEBT MATURITY OBS FIRMS FIRST_SEED THREADS M "
                 "[M_LARGE for score]\n",
                 argv[0]);
    return 2;
  }
  const Design d{{std::atof(argv[2]), std::atof(argv[3]), std::atof(argv[4])},
                 std::atof(argv[5]),
                 std::atof(argv[6]),
                 std::atoi(argv[7]),
                 std::atoi(argv[8]),
                 static_cast<std::uint32_t>(std::atol(argv[9]))};
  const int threads = std::atoi(argv[10]);
  const int M = std::atoi(argv[11]);
  const std::vector<double> u0 = ToU(d.truth);
  Table table;

  if (mode == "exact") {
    table.columns = {"exact_sigma", "exact_mu", "exact_score_lnsigma", "exact_score_mu"};
    if (M > 0) table.columns.insert(table.columns.end(), {"filter_sigma", "filter_mu", "filter_delta"});
    ForEachFirm(d.firms, threads, [&](int i) {
      const structpf::SimulatedFirm clean = Simulate(d, i, 0.0);
      const auto f = [&](const std::vector<double>& v) { return ExactLogLik(clean, std::exp(v[0]), v[1]); };
      const std::vector<double> from = {u0[0], u0[1]};
      const structpf::LocalResult m = Maximise(f, from, {0.05, 0.1}, {std::log(0.01), -10}, {std::log(5.0), 10});
      const std::vector<double> g = Gradient(f, from, {1e-3, 1e-3});
      std::vector<double> row = {std::exp(m.u[0]), m.u[1], g[0], g[1]};
      if (M > 0) {
        const structpf::SimulatedFirm noisy = Simulate(d, i, d.truth.delta);
        const structpf::FirmEstimate e = ProgramEstimate(ViewOf(noisy), M);
        row.insert(row.end(), {e.estimate.sigma, e.estimate.mu, e.estimate.delta});
      }
      return row;
    }, table);
    table.Print();
  } else if (mode == "score") {
    const int large = std::atoi(argv[12]);
    table.columns = {"loglik_M",         "loglik_large",     "score_M_lnsigma",  "score_M_mu",
                     "score_M_lndelta",  "score_L_lnsigma",  "score_L_mu",       "score_L_lndelta",
                     "score_Ltrue_lnsigma", "score_Ltrue_mu", "score_Ltrue_lndelta", "diff_M_L_lnsigma",
                     "diff_Ltrue_L_lnsigma"};
    // Steps of about a quarter of a standard error at high leverage.
    const std::vector<double> h = {0.02, 0.05, 0.1};
    ForEachFirm(d.firms, threads, [&](int i) {
      const structpf::SimulatedFirm firm = Simulate(d, i, d.truth.delta);
      const structpf::FirmView view = ViewOf(firm);
      const double trueStart = std::log(firm.assetValue[0]);
      const auto at = [&](int particles, double x0) {
        return [&, particles, x0](const std::vector<double>& v) { return FilterLogLik(view, FromU(v), particles, x0); };
      };
      const std::vector<double> gM = Gradient(at(M, std::nan("")), u0, h);
      const std::vector<double> gL = Gradient(at(large, std::nan("")), u0, h);
      const std::vector<double> gT = Gradient(at(large, trueStart), u0, h);
      return std::vector<double>{FilterLogLik(view, d.truth, M, std::nan("")),
                                 FilterLogLik(view, d.truth, large, std::nan("")),
                                 gM[0], gM[1], gM[2], gL[0], gL[1], gL[2], gT[0], gT[1], gT[2],
                                 gM[0] - gL[0], gT[0] - gL[0]};
    }, table);
    table.Print();
    table.BiasFromScore(2, 5, "M particles");
    table.BiasFromScore(5, 5, "M_LARGE particles");
    table.BiasFromScore(8, 5, "M_LARGE, started at the true V");
  } else {
    table.columns = {"sigma",          "mu",          "delta",          "fixed_delta_sigma", "fixed_delta_mu",
                     "true_start_sigma", "true_start_mu", "true_start_delta"};
    ForEachFirm(d.firms, threads, [&](int i) {
      const structpf::SimulatedFirm firm = Simulate(d, i, d.truth.delta);
      const structpf::FirmView view = ViewOf(firm);
      const structpf::FirmEstimate e = ProgramEstimate(view, M);
      const std::vector<double> u = ToU(e.estimate);
      const std::vector<double>& lo = structpf::LowerU();
      const std::vector<double>& hi = structpf::UpperU();
      const auto fixed = [&](const std::vector<double>& v) {
        return FilterLogLik(view, FreeParams{std::exp(v[0]), v[1], d.truth.delta}, M, std::nan(""));
      };
      const structpf::LocalResult a = Maximise(fixed, {u[0], u[1]}, {0.05, 0.1}, {lo[0], lo[1]}, {hi[0], hi[1]});
      const double trueStart = std::log(firm.assetValue[0]);
      const auto started = [&](const std::vector<double>& v) { return FilterLogLik(view, FromU(v), M, trueStart); };
      const structpf::LocalResult b = Maximise(started, u, {0.05, 0.1, 0.3}, lo, hi);
      return std::vector<double>{e.estimate.sigma, e.estimate.mu,   e.estimate.delta,  std::exp(a.u[0]),
                                 a.u[1],           std::exp(b.u[0]), b.u[1],            std::exp(b.u[2])};
    }, table);
    table.Print();
  }
  return 0;
}
