#pragma once

#include <cmath>
#include <iterator>
#include <limits>
#include <string_view>

namespace structpf {

// Where a run writes the credit measures of each observation k: each member
// is null (that measure is not computed) or an array of nObs doubles, entry k
// for observation k. From an early stop on, every requested entry is NaN.
//
// Each comes from the unnormalised weights w of the observation (B their sum)
// and its cloud x of log asset values after the resampling, with its debt K
// and horizon H, each sum added in index order from 0.0:
//   ess        = B^2 / (w_0^2 + ... + w_{M-1}^2)
//   Q(q)       = V_(j) + (h - j) (V_(j+1) - V_(j)), h = (M - 1) q, j = floor(h),
//                over the sorted V_(0) <= ... <= V_(M-1) of V_i = exp(x_i);
//                Q = V_(M-1) where j = M - 1; q = 0.05, 0.5, 0.95
//   DD_i       = ((x_i - ln K) + (mu - sigma^2 / 2) H) / (sigma sqrt(H))
//   dd         = (DD_0 + ... + DD_{M-1}) / M
//   pd         = (Phi(-DD_0) + ... + Phi(-DD_{M-1})) / M
//   pd_rn      = the same as pd with r in place of mu in DD_i
// with Phi(z) = erfc(-z / sqrt(2)) / 2 from the standard library. Where
// sigma sqrt(H) is 0 (sigma = 0 or H = 0), DD_i is +inf where ln V_i after
// the drift lies above ln K, -inf where below and NaN where on it: pd is the
// share of particles below, dd is +-inf when all lie on one side, NaN
// otherwise.
struct CreditOutputs {
  double* ess = nullptr;              // effective sample size of the weights, B^2 / sum w_i^2
  double* asset_value_q05 = nullptr;  // 5 % quantile of the filtered asset values V_i = exp(x_i)
  double* asset_value_q50 = nullptr;  // their median
  double* asset_value_q95 = nullptr;  // their 95 % quantile
  double* dd = nullptr;               // distance to default at the horizon, averaged over the cloud
  double* pd = nullptr;               // default probability within the horizon under the drift mu
  double* pd_rn = nullptr;            // the same under the riskless rate r (risk neutral)

  // Whether any measure is asked for.
  bool Any() const;
};

// The measures under the names every front end gives them (a struct field, a
// column, an attribute), in the order they list them.
struct CreditMeasure {
  const char* name;
  double* CreditOutputs::*member;
};
inline constexpr CreditMeasure kCreditMeasures[] = {
    {"ess", &CreditOutputs::ess},
    {"asset_value_q05", &CreditOutputs::asset_value_q05},
    {"asset_value_q50", &CreditOutputs::asset_value_q50},
    {"asset_value_q95", &CreditOutputs::asset_value_q95},
    {"dd", &CreditOutputs::dd},
    {"pd", &CreditOutputs::pd},
    {"pd_rn", &CreditOutputs::pd_rn},
};
inline constexpr int kCreditMeasureCount = static_cast<int>(std::size(kCreditMeasures));

inline bool CreditOutputs::Any() const {
  for (const CreditMeasure& measure : kCreditMeasures) {
    if (this->*measure.member != nullptr) return true;
  }
  return false;
}

// The position of the measure `name` in kCreditMeasures; -1 for no measure.
constexpr int CreditMeasureIndex(std::string_view name) {
  for (int m = 0; m < kCreditMeasureCount; ++m) {
    if (name == kCreditMeasures[m].name) return m;
  }
  return -1;
}

// The horizon value that stands for "each observation's own maturity".
constexpr double kMaturityHorizon = std::numeric_limits<double>::quiet_NaN();

// A horizon a caller may give: positive and finite, in the unit of time of dt.
inline bool IsHorizon(double h) { return h > 0 && std::isfinite(h); }

// What a run computes beyond the log-likelihood and the mean asset value,
// and how it goes about its work; logLik and meanV are the same bits for
// every choice.
struct RunOptions {
  // The horizon H of dd, pd and pd_rn, the same for every observation; NaN
  // (kMaturityHorizon): H_k = T_k, the observation's maturity.
  double horizon = kMaturityHorizon;
  CreditOutputs credit;
  // Threads that share each observation's work: the calling thread and
  // the workers of a pool kept for the calling thread across runs (see
  // PoolOfThisThread), ThreadsOfRun(threads, M) in all. From 1, the calling
  // thread alone, to kMaxThreads. Callers that run several filters side by
  // side, each on a thread of its own, keep 1.
  int threads = 1;
};

// Smallest particle count the smooth resampling can work with.
constexpr int kMinParticles = 3;

// The marker in meanV from an early stop on.
constexpr double kStoppedMeanV = -9999.0;

// The most threads a run takes, and the most any front end takes for one
// call, whether they share a run or run a panel's firms side by side: beyond
// the cores of one machine either way, and a panel too large for one machine
// is spread over shards.
constexpr int kMaxThreads = 256;

// The processors the calling thread's runs may use: the processors present
// (std::thread::hardware_concurrency), or those of the calling thread's
// affinity mask where that is smaller (taskset, a batch system's share of
// the machine); at least 1. Threads started by the calling thread inherit
// its mask, so more threads than these would only take turns on them.
int CoresPresent();

// The threads a run of M particles pays for: below 2,048 particles a run's
// steps are the calling thread's alone and the other threads make the
// proposals ahead of them, where past kSmallRunThreads they wait on the
// steps; from there on each step's stages are shared out, one thread for
// every kParticlesPerThread particles.
constexpr int kSmallRunThreads = 8;
constexpr int kParticlesPerThread = 256;
constexpr int ThreadsThatPay(int M) {
  return M / kParticlesPerThread > kSmallRunThreads ? M / kParticlesPerThread : kSmallRunThreads;
}

// The threads a run of M particles uses on a request of `threads`: no more
// than were asked for, than the cores present and than ThreadsThatPay(M).
// Every output is the same bits on any count, so the cap changes none.
int ThreadsOfRun(int threads, int M);

// Whether a front end's value for the thread count (a host's double, a flag,
// a Python integer) is one a run takes: a whole number from 1 to kMaxThreads.
inline bool IsThreadCount(double threads) {
  return threads >= 1 && threads <= kMaxThreads && threads == static_cast<int>(threads);
}

}  // namespace structpf
