#include "likelihood.hpp"

#include <algorithm>
#include <cmath>
#include <exception>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>

#include "console_log.hpp"
#include "side_by_side.hpp"
#include "filter/run_filter.hpp"
#include "model/call_value.hpp"
#include "model/console.hpp"

namespace structpf {
namespace {

// values[from] + ... + values[n - 1], in order.
double Sum(const std::vector<double>& values, std::size_t from) {
  double sum = 0.0;
  for (std::size_t k = from; k < values.size(); ++k) {
    sum += values[k];
  }
  return sum;
}

void CheckParticles(int M) {
  if (M < kMinParticles) {
    throw std::invalid_argument("the filter needs at least " + std::to_string(kMinParticles) +
                                " particles, got " + std::to_string(M));
  }
}

}  // namespace

ModelParams ToModelParams(const FreeParams& theta, double r, double dt) {
  return ModelParams{theta.sigma, r, theta.mu, dt, theta.delta};
}

double InvertFirstObservation(const FirmView& firm, const ModelParams& p) {
  if (firm.nObs < 1) {
    throw std::invalid_argument("the first observation is needed to start the particles, and there is none");
  }
  return GetlnV_center(firm.equity[0], firm.debt[0], firm.maturity[0], p);
}

FilteredSeries FilterFirm(const FirmView& firm, const ModelParams& p, int M, int seed, const std::vector<double>& x0,
                          const FilterExtras& extras) {
  CheckParticles(M);
  const auto m = static_cast<std::size_t>(M);
  if (!x0.empty() && x0.size() != m) {
    throw std::invalid_argument("the initial cloud holds " + std::to_string(x0.size()) + " values for " +
                                std::to_string(M) + " particles");
  }
  const std::vector<double> start = x0.empty() ? std::vector<double>(m, InvertFirstObservation(firm, p)) : x0;
  const auto n = static_cast<std::size_t>(firm.nObs > 0 ? firm.nObs : 0);
  FilteredSeries out;
  out.logLik.resize(n);
  out.meanV.resize(n);
  RunOptions options;
  options.horizon = extras.horizon;
  options.threads = extras.threads;
  if (extras.credit) {
    out.credit.assign(kCreditMeasureCount, std::vector<double>(n));
    for (int m = 0; m < kCreditMeasureCount; ++m) {
      options.credit.*kCreditMeasures[m].member = out.credit[static_cast<std::size_t>(m)].data();
    }
  }
  RunFilter(start.data(), M, p, seed, firm.equity, firm.debt, firm.maturity, firm.nObs, out.logLik.data(),
            out.meanV.data(), options);
  out.sumLogLik = Sum(out.logLik, 0);
  out.logLikGivenFirst = Sum(out.logLik, 1);
  return out;
}

CreditValues LastCreditAt(const FirmView& firm, double r, double dt, int M, int seed, const FreeParams& theta,
                          double horizon) {
  // FirmLikelihood's run: every particle at the inversion of the first
  // observation, which FilterFirm takes when given no cloud.
  const FilteredSeries run = FilterFirm(firm, ToModelParams(theta, r, dt), M, seed, {}, FilterExtras{true, horizon});
  CreditValues last{};
  for (int m = 0; m < kCreditMeasureCount; ++m) {
    last[static_cast<std::size_t>(m)] = run.credit[static_cast<std::size_t>(m)].back();
  }
  return last;
}

FirmLikelihood::FirmLikelihood(const FirmView& firm, double r, double dt, int M, int seed, int threads)
    : firm_(firm), r_(r), dt_(dt), M_(M), seed_(seed) {
  options_.threads = threads;
  CheckParticles(M);
  if (firm.nObs < 1) {
    throw std::invalid_argument("a likelihood needs at least one observation");
  }
  x0_.resize(static_cast<std::size_t>(M));
  logLik_.resize(static_cast<std::size_t>(firm.nObs));
  meanV_.resize(static_cast<std::size_t>(firm.nObs));
}

double FirmLikelihood::operator()(const FreeParams& theta) {
  ++evaluations_;
  const ModelParams p = ToModelParams(theta, r_, dt_);
  const double start = InvertFirstObservation(firm_, p);
  for (double& x : x0_) {
    x = start;
  }
  RunFilter(x0_.data(), M_, p, seed_, firm_.equity, firm_.debt, firm_.maturity, firm_.nObs, logLik_.data(),
            meanV_.data(), options_);
  for (int k = 0; k < firm_.nObs; ++k) {
    if (meanV_[static_cast<std::size_t>(k)] == kStoppedMeanV) {
      furthestStop_ = std::max(furthestStop_, k);
      break;
    }
  }
  return Sum(logLik_, 1);
}

std::vector<double> FirmLikelihood::AtPoints(const std::vector<FreeParams>& points) {
  const std::size_t n = points.size();
  std::vector<double> values(n);
  const auto side = std::min<std::size_t>(static_cast<std::size_t>(options_.threads), n);
  if (side <= 1) {
    for (std::size_t p = 0; p < n; ++p) {
      values[p] = (*this)(points[p]);
    }
    return values;
  }
  // Split the threads as wide as the points allow: at a few hundred
  // particles a run gains little from threads of its own, and runs side by
  // side share nothing.
  const int inner = options_.threads / static_cast<int>(side);
  std::vector<ConsoleRecord> consoles(n);
  std::vector<std::exception_ptr> failures(n);
  std::vector<char> done(n, 0);
  // A likelihood of its own on each thread, for buffers of its own.
  std::vector<std::optional<FirmLikelihood>> own(side);
  try {
    RunSideBySide(n, static_cast<int>(side), [&](std::size_t p, std::size_t thread) {
      std::optional<FirmLikelihood>& likelihood = own[thread];
      if (!likelihood) {
        try {
          likelihood.emplace(firm_, r_, dt_, M_, seed_, inner);
        } catch (...) {
          return;  // no buffers for runs of its own: the point is run below
        }
      }
      try {
        const ScopedConsole installed(consoles[p]);
        values[p] = (*likelihood)(points[p]);
      } catch (...) {
        failures[p] = std::current_exception();
      }
      done[p] = 1;
    });
  } catch (const std::system_error&) {
    // No thread could be started: every point is run below.
  }
  for (const std::optional<FirmLikelihood>& likelihood : own) {
    if (likelihood) {
      furthestStop_ = std::max(furthestStop_, likelihood->furthestStop());
    }
  }
  Console& console = CurrentConsole();
  for (std::size_t p = 0; p < n; ++p) {
    if (!done[p]) {
      values[p] = (*this)(points[p]);
      continue;
    }
    ++evaluations_;
    consoles[p].TellTo(console);
    if (failures[p]) {
      std::rethrow_exception(failures[p]);
    }
  }
  return values;
}

double RelativeTrackingError(const std::vector<double>& filtered, const std::vector<double>& truth) {
  if (filtered.size() != truth.size() || truth.empty()) {
    throw std::invalid_argument("a tracking error needs two series of one common, non-zero length");
  }
  double sum = 0.0;
  for (std::size_t k = 0; k < truth.size(); ++k) {
    const double e = filtered[k] / truth[k] - 1.0;
    sum += e * e;
  }
  return std::sqrt(sum / static_cast<double>(truth.size()));
}

}  // namespace structpf
