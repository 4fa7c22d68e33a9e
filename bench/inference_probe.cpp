// Measurements behind the estimator's standard errors, one firm per line of
// output (CSV), the firms simulated as `structpf study` simulates them:
//   - the Hessian's standard errors with steps of several fractions of the
//     pilot standard error (0.05, 0.2, 0.5, 1), as StandardErrors computes
//     them with its own fraction of 0.2;
//   - the likelihood's small-scale roughness under common random numbers: the
//     residual standard deviation of the log-likelihood about a fitted
//     parabola, along each coordinate, over +-0.25 standard errors at 51
//     points, and over +-2 at 41 points;
//   - the optimiser stopping short: the gain of an independent Nelder-Mead
//     polish from the estimate, and how far it moved, in standard errors.
//
//   structpf_inference_probe SIGMA MU DELTA DEBT MATURITY FIRMS FIRST_SEED PARTICLES THREADS

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "estimation/estimate.hpp"
#include "estimation/hessian.hpp"
#include "estimation/local_search.hpp"
#include "estimation/search_coordinates.hpp"
#include "estimation/study.hpp"

namespace {

using structpf::FreeParams;
using structpf::FromU;
using structpf::ToU;

// Residual standard deviation of y about its least-squares parabola in x.
double ParabolaResidual(const std::vector<double>& x, const std::vector<double>& y) {
  // Normal equations of a + b x + c x^2, solved by Cramer's rule on the 3 x 3 system.
  double s[5] = {0, 0, 0, 0, 0}, t[3] = {0, 0, 0};
  for (std::size_t k = 0; k < x.size(); ++k) {
    double p = 1.0;
    for (int e = 0; e < 5; ++e) {
      s[e] += p;
      if (e < 3) t[e] += p * y[k];
      p *= x[k];
    }
  }
  const auto det = [](double a, double b, double c, double d, double e, double f, double g, double h, double i) {
    return a * (e * i - f * h) - b * (d * i - f * g) + c * (d * h - e * g);
  };
  const double D = det(s[0], s[1], s[2], s[1], s[2], s[3], s[2], s[3], s[4]);
  const double a = det(t[0], s[1], s[2], t[1], s[2], s[3], t[2], s[3], s[4]) / D;
  const double b = det(s[0], t[0], s[2], s[1], t[1], s[3], s[2], t[2], s[4]) / D;
  const double c = det(s[0], s[1], t[0], s[1], s[2], t[1], s[2], s[3], t[2]) / D;
  double ss = 0.0;
  for (std::size_t k = 0; k < x.size(); ++k) {
    const double r = y[k] - (a + b * x[k] + c * x[k] * x[k]);
    ss += r * r;
  }
  return std::sqrt(ss / static_cast<double>(x.size() - 3));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 10) {
    std::fprintf(stderr, "usage: %s SIGMA MU DELTA DEBT MATURITY FIRMS FIRST_SEED PARTICLES THREADS\n", argv[0]);
    return 2;
  }
  const structpf::ModelParams truth{std::atof(argv[1]), 0.03, std::atof(argv[2]), 0.004, std::atof(argv[3])};
  const structpf::StudyDesign design{truth,
                                     100.0,
                                     std::atof(argv[4]),
                                     std::atof(argv[5]),
                                     500,
                                     std::atoi(argv[6]),
                                     static_cast<std::uint32_t>(std::atol(argv[7]))};
  const int M = std::atoi(argv[8]);
  const int threads = std::atoi(argv[9]);
  const std::vector<structpf::FirmSeries> firms = structpf::SimulateStudyFirms(design);
  const double fractions[] = {0.05, 0.2, 0.5, 1.0};
  std::printf("firm,sigma,mu,delta,loglik");
  for (const double f : fractions) std::printf(",se_sigma_%g,se_mu_%g,se_delta_%g", f, f, f);
  std::printf(",rough_fine_sigma,rough_fine_mu,rough_fine_delta,rough_wide_sigma,rough_wide_mu,rough_wide_delta");
  std::printf(",polish_gain,polish_move_sigma,polish_move_mu,polish_move_delta\n");
  std::mutex out;
  std::atomic<std::size_t> next{0};
  const auto work = [&] {
    for (std::size_t i = next++; i < firms.size(); i = next++) {
      const structpf::FirmView view = firms[i].View();
      const structpf::EstimateSettings settings{truth.r, truth.dt, M, 7};
      const FreeParams start = structpf::DefaultStart(view, truth.r, truth.dt);
      const structpf::FirmEstimate e = structpf::EstimateFirm(view, settings, start);
      structpf::FirmLikelihood L(view, truth.r, truth.dt, M, 7);
      const std::vector<double> u = ToU(e.estimate);
      const structpf::Objective f = [&](const std::vector<double>& v) { return L(FromU(v)); };
      const std::array<double, 3> exact = structpf::ExactObservationScale(view.nObs, truth.dt, e.estimate.sigma);
      const double pilot[3] = {0.5 * exact[0], 0.5 * exact[1], 0.5 * exact[2]};
      const std::vector<double> c = structpf::CentralCurvatures(structpf::OneAfterAnother(f), u, e.logLik, {pilot[0], pilot[1], pilot[2]});
      std::string line = std::to_string(i + 1);
      char buf[64];
      const auto add = [&](double x) {
        std::snprintf(buf, sizeof buf, ",%.6g", x);
        line += buf;
      };
      add(e.estimate.sigma), add(e.estimate.mu), add(e.estimate.delta), add(e.logLik);
      std::vector<double> seU(3, std::nan(""));
      for (const double fr : fractions) {
        std::vector<double> h(3);
        for (int j = 0; j < 3; ++j) h[j] = c[j] < 0 ? fr / std::sqrt(-c[j]) : pilot[j];
        const std::vector<double> H = structpf::CentralHessian(structpf::OneAfterAnother(f), u, e.logLik, h);
        std::vector<double> info(9), cov;
        for (int k = 0; k < 9; ++k) info[k] = -H[k];
        const bool ok = structpf::InvertPositiveDefinite(info, 3, cov);
        const double s0 = ok ? std::sqrt(cov[0]) : std::nan(""), s1 = ok ? std::sqrt(cov[4]) : std::nan(""),
                     s2 = ok ? std::sqrt(cov[8]) : std::nan("");
        add(e.estimate.sigma * s0), add(s1), add(e.estimate.delta * s2);
        if (fr == 0.5) seU = {s0, s1, s2};
      }
      for (const double span : {0.25, 2.0}) {
        const int points = span < 1 ? 51 : 41;
        for (int j = 0; j < 3; ++j) {
          const double scale = std::isfinite(seU[j]) ? seU[j] : pilot[j] * 2;
          std::vector<double> x, y;
          for (int k = 0; k < points; ++k) {
            const double t = -span + 2.0 * span * k / (points - 1);
            std::vector<double> v = u;
            v[j] += t * scale;
            x.push_back(t);
            y.push_back(f(v));
          }
          add(ParabolaResidual(x, y));
        }
      }
      std::vector<double> step(3);
      for (int j = 0; j < 3; ++j) step[j] = 0.2 * (std::isfinite(seU[j]) ? seU[j] : pilot[j] * 2);
      std::vector<double> v = u;
      double best = e.logLik;
      try {
        const structpf::LocalResult polish =
            structpf::MaximiseLocally(f, u, {structpf::LocalMethod::kNelderMead, {}, {}, step, 1e-7, 600});
        v = polish.u;
        best = polish.value;
      } catch (const std::exception&) {
      }
      add(best - e.logLik);
      for (int j = 0; j < 3; ++j) add((v[j] - u[j]) / (std::isfinite(seU[j]) ? seU[j] : pilot[j] * 2));
      const std::lock_guard<std::mutex> lock(out);
      std::printf("%s\n", line.c_str());
      std::fflush(stdout);
    }
  };
  std::vector<std::thread> pool;
  for (int t = 0; t < threads; ++t) pool.emplace_back(work);
  for (std::thread& t : pool) t.join();
  return 0;
}
