#include "run_filter.hpp"

#include <cmath>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>

#include "internal/credit.hpp"
#include "internal/particle_set.hpp"
#include "internal/proposal.hpp"
#include "internal/resample.hpp"
#include "internal/run_in_parts.hpp"
#include "internal/sort.hpp"
#include "internal/weight_sum.hpp"
#include "internal/weights.hpp"
#include "model/random.hpp"

namespace structpf {

namespace {

// The run of every overload. Each calls it directly rather than another
// overload, so that a profiler told to collect inside RunFilter counts each
// call once.
void FilterSeries(const double* x0, int M, ModelParams p, int seed, const double* equity, const double* debt,
                  const double* maturity, const ObservationTerms& terms, int nObs, double* logLik, double* meanV,
                  const RunOptions& options) {
  if (M < kMinParticles) {
    throw std::invalid_argument("the filter needs at least " + std::to_string(kMinParticles) +
                                " particles, got " + std::to_string(M));
  }
  if (!std::isnan(options.horizon) && !IsHorizon(options.horizon)) {
    throw std::invalid_argument("the horizon must be positive and finite, got " + std::to_string(options.horizon));
  }
  if (!IsThreadCount(options.threads)) {
    throw std::invalid_argument("the filter runs on 1 to " + std::to_string(kMaxThreads) + " threads, got " +
                                std::to_string(options.threads));
  }
  // The seed's 32 bits are taken as they are.
  RandSeed(static_cast<std::uint32_t>(seed));
  const int threads = ThreadsOfRun(options.threads, M);
  if (threads > 1) {
    RunOptions used = options;
    used.threads = threads;
    RunFilterInParts(x0, M, p, equity, debt, maturity, terms, nObs, logLik, meanV, used);
    return;
  }
  const int G = GridSize(M);
  const double W = GridSpan(p);
  ParticleSet grid(G);
  ParticleSet cloud(M);
  SortedCopy(x0, cloud);
  ParticleSet w(M);
  ParticleSet eta(M);
  ParticleSet lnV(M);
  const auto perm = std::make_unique<int[]>(static_cast<std::size_t>(M));
  CreditWriter credit(M, options, nullptr);

  // The weight sum is taken in the weights' pass, and the normalisation,
  // the resampling and the sum for the mean of the new cloud by the
  // resampling: each sum adds in index order from 0.0, so taking it inside
  // another pass leaves its bits as a pass of its own would.
  const double count = M;
  for (int k = 0; k < nObs; ++k) {
    const ModelParams pk = ParamsAt(p, terms, k);
    ProposeParticles(lnV, eta, equity[k], debt[k], maturity[k], pk, G, W, grid);
    SortWithPermutation(lnV, perm.get());
    const double B = ComputeWeightsAndSum(lnV, w, cloud, eta, perm.get(), debt[k], maturity[k], pk);
    if (StopsRun(B)) {
      FillStopped(B, M, k, nObs, logLik, meanV, options.credit);
      return;
    }
    logLik[k] = LogMeanWeight(B, M);
    meanV[k] = ResampleInOnePass(cloud, lnV, w, B) / count;
    credit.Write(w, B, cloud, debt[k], maturity[k], pk, k);
  }
}

}  // namespace

void RunFilter(const double* x0, int M, ModelParams p, int seed, const double* equity, const double* debt,
               const double* maturity, int nObs, double* logLik, double* meanV) {
  FilterSeries(x0, M, p, seed, equity, debt, maturity, ObservationTerms{}, nObs, logLik, meanV, RunOptions{});
}

void RunFilter(const double* x0, int M, ModelParams p, int seed, const double* equity, const double* debt,
               const double* maturity, int nObs, double* logLik, double* meanV, const RunOptions& options) {
  FilterSeries(x0, M, p, seed, equity, debt, maturity, ObservationTerms{}, nObs, logLik, meanV, options);
}

void RunFilter(const double* x0, int M, ModelParams p, int seed, const double* equity, const double* debt,
               const double* maturity, const ObservationTerms& terms, int nObs, double* logLik, double* meanV,
               const RunOptions& options) {
  FilterSeries(x0, M, p, seed, equity, debt, maturity, terms, nObs, logLik, meanV, options);
}

}  // namespace structpf
