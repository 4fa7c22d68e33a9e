#include "run_in_parts.hpp"

#include <cmath>
#include <cstdint>
#include <memory>
#include <optional>

#include "model/call_value.hpp"
#include "model/normal.hpp"
#include "chunk_chain.hpp"
#include "credit.hpp"
#include "model/random.hpp"
#include "particle_set.hpp"
#include "proposal.hpp"
#include "resample_parts.hpp"
#include "run_filter.hpp"
#include "sort.hpp"
#include "weights.hpp"
#include "worker_pool.hpp"

// One observation on several threads, stage by stage, each stage a task of
// the pool whose chunks go to whichever thread is free:
//   1. the grid's inversions, in blocks; meanwhile the calling thread adds up
//      the previous observation's exponentials for its mean;
//   2. the noise values and the interpolation, in parts, each part surveyed
//      for the sort as it is written;
//   3. the sort (SortInParts);
//   4. the weights, in chunks; meanwhile the calling thread draws the
//      resampling's uniforms; the weight sum in index order follows the
//      chunks as they complete (ChunkChain);
//   5. the resampling (ResampleInParts); while the threads place the draws,
//      the calling thread draws the next observation's noise uniforms.
// Only the calling thread draws, in the order of the one-thread run. It
// draws ahead of the run, before it knows whether the observation's weights
// stop it or the next one's inversions fail, so it keeps copies of the
// generator for either to put back: the draws left behind are those of the
// one-thread run.

namespace structpf {
namespace {

// Grid inversions per block at most, as in the one-thread proposal, and
// blocks per thread at least: each block starts without roots to
// extrapolate from, which makes its first inversions dear.
constexpr int kMaxGridBlock = 256;
constexpr int kGridBlocksPerThread = 2;

// Weights per chunk: at least kLeastChunk, and about kChunksPerThread chunks
// per thread.
constexpr int kLeastChunk = 64;
constexpr int kChunksPerThread = 8;

// The stages cut into parts take this many per thread: a thread that the
// system holds back holds up a smaller share.
constexpr int kPartsPerThread = 2;

// How far ahead the weight sum asks for the weights it adds.
constexpr int kAhead = 32;

int CeilDiv(int a, int b) { return (a + b - 1) / b; }

class RunInParts {
 public:
  RunInParts(const double* x0, int M, ModelParams p, const RunOptions& options)
      : M_(M),
        p_(p),
        credit_(options.credit),
        horizon_(options.horizon),
        threads_(options.threads),
        parts_(options.threads * kPartsPerThread),
        levels_(GridSize(M), p.delta * 10.0),
        gridBlock_(GridBlock(levels_.G, threads_)),
        gridBlocks_(CeilDiv(levels_.G, gridBlock_)),
        weightChunk_(WeightChunk(M, threads_)),
        weightChunks_(CeilDiv(M, weightChunk_)),
        pool_(PoolOfThisThread(threads_)),
        grid_(std::make_unique<double[]>(static_cast<std::size_t>(levels_.G))),
        perturbed_(std::make_unique<double[]>(static_cast<std::size_t>(levels_.G))),
        atLimit_(std::make_unique<unsigned char[]>(static_cast<std::size_t>(levels_.G))),
        reports_(std::make_unique<InversionReport[]>(static_cast<std::size_t>(gridBlocks_))),
        cloud_(M),
        w_(M),
        eta_(M),
        lnV_(M),
        perm_(std::make_unique<int[]>(static_cast<std::size_t>(M))),
        sort_(M, threads_, parts_),
        resample_(M, M, threads_, parts_),
        weightChain_(weightChunks_),
        noiseUniforms_(std::make_unique<double[]>(static_cast<std::size_t>(M))),
        beforeNoise_(std::make_unique<GeneratorSnapshot>()),
        beforeResampling_(std::make_unique<GeneratorSnapshot>()) {
    for (int i = 0; i < M; ++i) {
      cloud_[i] = x0[i];
    }
    SortByValue(cloud_);
    // The asset values of the quantiles; a plain run holds none.
    if (credit_.AnyQuantile()) {
      values_.emplace(M);
    }
    if (credit_.Any()) {
      creditParts_.emplace(M, credit_, threads_);
    }
  }

  void Run(const double* equity, const double* debt, const double* maturity, int nObs, double* logLik,
           double* meanV) {
    const double count = M_;
    for (int k = 0; k < nObs; ++k) {
      Propose(equity[k], debt[k], maturity[k], k > 0 ? &meanV[k - 1] : nullptr, k == 0);
      sort_.SortSurveyed(lnV_, perm_.get(), pool_);
      const double B = Weigh(debt[k], maturity[k]);
      logLik[k] = std::log(B / count);
      if (B == 0.0 || std::isnan(B)) {
        // The one-thread run has drawn this observation's noise uniforms
        // only.
        RestoreGenerator(*beforeResampling_);
        for (int j = k; j < nObs; ++j) {
          logLik[j] = std::log(B / count);
          meanV[j] = kStoppedMeanV;
        }
        MarkCreditStopped(credit_, k, nObs);
        return;
      }
      if (k + 1 < nObs) {
        resample_.Resample(cloud_, lnV_, w_, B, pool_, &DrawNoiseOf, this);
      } else {
        resample_.Resample(cloud_, lnV_, w_, B, pool_);
      }
      if (credit_.Any()) {
        creditParts_->Compute(w_, B, cloud_, debt[k], std::isnan(horizon_) ? maturity[k] : horizon_, p_,
                              values_ ? &*values_ : nullptr, k, pool_);
      }
    }
    if (nObs > 0) {
      meanV[nObs - 1] = resample_.SumOfExponentials() / count;
    }
  }

 private:
  static int GridBlock(int G, int threads) {
    const int block = CeilDiv(G, threads * kGridBlocksPerThread);
    return block < kMaxGridBlock ? block : kMaxGridBlock;
  }

  static int WeightChunk(int M, int threads) {
    const int chunk = CeilDiv(M, threads * kChunksPerThread);
    return chunk > kLeastChunk ? chunk : kLeastChunk;
  }

  // The noise uniforms of the next observation, which follow this one's
  // resampling uniforms in the generator's stream, drawn while the threads
  // place this observation's draws.
  static void DrawNoiseOf(void* run) noexcept { static_cast<RunInParts*>(run)->DrawNoise(); }
  void DrawNoise() {
    SaveGenerator(*beforeNoise_);
    RandUniforms(noiseUniforms_.get(), M_);
  }

  // Stages 1 and 2; previousMean, when not null, receives the previous
  // observation's mean. The noise uniforms are drawn here for the first
  // observation, with the previous observation's weights for the others.
  void Propose(double E, double K, double T, double* previousMean, bool drawNoise) {
    const int G = levels_.G;
    auto draw = [&]() noexcept {
      if (previousMean != nullptr) {
        *previousMean = resample_.SumOfExponentials() / M_;
      }
      if (drawNoise) {
        DrawNoise();
      }
    };
    auto invert = [&](int b) noexcept {
      const int begin = b * gridBlock_;
      const int size = G - begin < gridBlock_ ? G - begin : gridBlock_;
      for (int j = begin; j < begin + size; ++j) {
        perturbed_[j] = levels_.Equity(E, j);
      }
      reports_[b] = GetlnV_centerBatchQuietly(&perturbed_[begin], size, K, T, p_, &grid_[begin], &atLimit_[begin]);
    };
    pool_.Run(threads_, gridBlocks_, invert, draw);
    // The console hears of the blocks in order, up to a failed bracket.
    for (int b = 0; b < gridBlocks_; ++b) {
      if (reports_[b].failed()) {
        RestoreGenerator(*beforeNoise_);
      }
      TellConsole(reports_[b], &atLimit_[b * gridBlock_]);
    }

    const double* const grid = grid_.get();
    auto interpolate = [&](int part) noexcept {
      const Share share(M_, part, parts_);
      for (int i = share.first; i < share.end; ++i) {
        eta_[i] = NormInv(noiseUniforms_[i]) * p_.delta;
      }
      for (int i = share.first; i < share.end; ++i) {
        lnV_[i] = levels_.Interpolate(grid, eta_[i]);
      }
      sort_.Survey(lnV_, part);
    };
    pool_.Run(threads_, parts_, interpolate);
  }

  // One past the last weight of chunk c; the last chunk may be short.
  int WeightChunkEnd(int c) const {
    const int begin = c * weightChunk_;
    return M_ - begin < weightChunk_ ? M_ : begin + weightChunk_;
  }

  // Stage 4, and the weight sum in index order behind it. Meanwhile the
  // calling thread draws the resampling's uniforms.
  double Weigh(double K, double T) {
    auto draw = [&]() noexcept {
      SaveGenerator(*beforeResampling_);
      RandUniforms(resample_.uniforms(), M_);
    };
    double sum = 0.0;
    auto add = [&](int c) {
      const int end = WeightChunkEnd(c);
      for (int i = c * weightChunk_; i < end; ++i) {
        // Other threads wrote most of the weights: ask for them well ahead.
        __builtin_prefetch(&w_.items[i + kAhead < M_ ? i + kAhead : i]);
        sum = AddWeight(sum, w_[i]);
      }
    };
    weightChain_.Start(weightChunks_);
    auto weigh = [&](int c) noexcept {
      ComputeWeightRange(lnV_, w_, cloud_, eta_, perm_.get(), K, T, p_, c * weightChunk_, WeightChunkEnd(c));
      weightChain_.Done(c, add);
    };
    pool_.Run(threads_, weightChunks_, weigh, draw);
    weightChain_.Finish(add);
    return sum;
  }

  const int M_;
  const ModelParams p_;
  const CreditOutputs credit_;
  const double horizon_;  // NaN: each observation's maturity
  const int threads_;
  const int parts_;
  const NoiseGrid levels_;
  const int gridBlock_;
  const int gridBlocks_;
  const int weightChunk_;
  const int weightChunks_;
  WorkerPool& pool_;
  const std::unique_ptr<double[]> grid_;
  const std::unique_ptr<double[]> perturbed_;
  const std::unique_ptr<unsigned char[]> atLimit_;
  const std::unique_ptr<InversionReport[]> reports_;
  ParticleSet cloud_;
  ParticleSet w_;
  ParticleSet eta_;
  ParticleSet lnV_;
  const std::unique_ptr<int[]> perm_;
  SortInParts sort_;
  ResampleInParts resample_;
  ChunkChain weightChain_;
  const std::unique_ptr<double[]> noiseUniforms_;
  // The generator before this observation's noise uniforms, and before its
  // resampling's.
  const std::unique_ptr<GeneratorSnapshot> beforeNoise_;
  const std::unique_ptr<GeneratorSnapshot> beforeResampling_;
  std::optional<ParticleSet> values_;
  std::optional<CreditInParts> creditParts_;
};

}  // namespace

void RunFilterInParts(const double* x0, int M, ModelParams p, int seed, const double* equity, const double* debt,
                      const double* maturity, int nObs, double* logLik, double* meanV, const RunOptions& options) {
  // The seed's 32 bits are taken as they are.
  RandSeed(static_cast<std::uint32_t>(seed));
  RunInParts run(x0, M, p, options);
  run.Run(equity, debt, maturity, nObs, logLik, meanV);
}

}  // namespace structpf
