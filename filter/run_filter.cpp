#include "run_filter.hpp"

#include <cmath>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include "credit.hpp"
#include "model/random.hpp"
#include "particle_set.hpp"
#include "proposal.hpp"
#include "resample.hpp"
#include "run_in_parts.hpp"
#include "sort.hpp"
#include "weights.hpp"

namespace structpf {

int GridSize(int M) {
  const int quotient = M / 20;
  return quotient > 21 ? quotient : 21;
}

void RunFilter(const double* x0, int M, ModelParams p, int seed, const double* equity, const double* debt,
               const double* maturity, int nObs, double* logLik, double* meanV) {
  RunFilter(x0, M, p, seed, equity, debt, maturity, nObs, logLik, meanV, RunOptions{});
}

void RunFilter(const double* x0, int M, ModelParams p, int seed, const double* equity, const double* debt,
               const double* maturity, int nObs, double* logLik, double* meanV, const RunOptions& options) {
  if (M < kMinParticles) {
    throw std::invalid_argument("the filter needs at least " + std::to_string(kMinParticles) +
                                " particles, got " + std::to_string(M));
  }
  const bool ownMaturity = std::isnan(options.horizon);
  if (!ownMaturity && !IsHorizon(options.horizon)) {
    throw std::invalid_argument("the horizon must be positive and finite, got " + std::to_string(options.horizon));
  }
  if (options.threads < 1 || options.threads > kMaxThreads) {
    throw std::invalid_argument("the filter runs on 1 to " + std::to_string(kMaxThreads) + " threads, got " +
                                std::to_string(options.threads));
  }
  if (options.threads > 1) {
    RunFilterInParts(x0, M, p, seed, equity, debt, maturity, nObs, logLik, meanV, options);
    return;
  }
  const CreditOutputs& credit = options.credit;
  const bool wantCredit = credit.Any();
  const int G = GridSize(M);
  const double W = p.delta * 10.0;
  ParticleSet grid(G);
  // The seed's 32 bits are taken as they are.
  RandSeed(static_cast<std::uint32_t>(seed));
  ParticleSet cloud(M);
  for (int i = 0; i < M; ++i) {
    cloud[i] = x0[i];
  }
  SortByValue(cloud);
  ParticleSet w(M);
  ParticleSet eta(M);
  ParticleSet lnV(M);
  const auto perm = std::make_unique<int[]>(static_cast<std::size_t>(M));
  // The asset values of the quantiles; a plain run holds none.
  std::optional<ParticleSet> values;
  if (AsksForQuantile(credit)) {
    values.emplace(M);
  }

  // The weight sum is taken in the weights' pass, and the normalisation,
  // the resampling and the sum for the mean of the new cloud by the
  // resampling: each sum adds in index order from 0.0, so taking it inside
  // another pass leaves its bits as a pass of its own would.
  const double count = M;
  for (int k = 0; k < nObs; ++k) {
    ProposeParticles(lnV, eta, equity[k], debt[k], maturity[k], p, G, W, grid);
    SortWithPermutation(lnV, perm.get());
    const double B = ComputeWeightsAndSum(lnV, w, cloud, eta, perm.get(), debt[k], maturity[k], p);
    logLik[k] = std::log(B / count);
    if (B == 0.0 || std::isnan(B)) {
      for (int j = k; j < nObs; ++j) {
        logLik[j] = std::log(B / count);
        meanV[j] = kStoppedMeanV;
      }
      MarkCreditStopped(credit, k, nObs);
      return;
    }
    meanV[k] = ResampleInOnePass(cloud, lnV, w, B) / count;
    if (wantCredit) {
      ComputeCredit(w, B, cloud, debt[k], ownMaturity ? maturity[k] : options.horizon, p,
                    values ? &*values : nullptr, credit, k);
    }
  }
}

}  // namespace structpf
