#include "run_in_parts.hpp"

#include <atomic>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "chunk_chain.hpp"
#include "credit.hpp"
#include "model/call_value.hpp"
#include "model/random.hpp"
#include "particle_set.hpp"
#include "proposal.hpp"
#include "resample.hpp"
#include "resample_parts.hpp"
#include "sort.hpp"
#include "weight_sum.hpp"
#include "weights.hpp"
#include "worker_pool.hpp"

// A run on several threads in two streams of work.
//
// An observation's proposal (the grid's inversions, the noise values, the
// interpolation and the sort) depends on the observation and its noise
// uniforms alone, not on the cloud: the pool's background task makes the
// proposals of a window of observations while the steps of the window before
// it run. A step (the weights and their sum, the resampling, the credit
// measures) needs the cloud of the step before; the steps run in order, each
// stage a task of the pool shared out in chunks, its running sums in index
// order behind the chunks (ChunkChain). The workers take the steps' chunks
// first and the proposals' when they find none; a proposal comes in chunks
// short enough (a block of inversions, a part of the interpolation, the
// sort) that a worker taken up by one is soon back for the steps.
//
// A small cloud's steps run on the calling thread alone, where handing their
// stages over would cost about as much as they take; its proposals then
// also carry the factors of the weights that do not depend on the cloud
// (WeightFactors), which leaves the step the transition densities.
//
// The draws come in the order of the one-thread run, each window's from the
// generator as the window before left it: a window's first background chunk
// continues that generator on its worker and draws the noise uniforms and
// the resampling uniforms of each observation, with a copy of the generator
// before each. The calling thread's generator ends where the one-thread
// run's does: after the last draws, or at the copy taken where the
// one-thread run stops drawing when a step stops the run or meets a failed
// inversion. The console hears of each observation's inversions at its step,
// in order.

namespace structpf {
namespace {

// The proposals held ahead take at most about this many particles' worth of
// storage (a proposal's sets and its draws, about 52 bytes a particle, twice
// over: the window being stepped and the one being proposed).
constexpr long long kAheadParticles = 1LL << 20;

// The stages cut into parts take this many per thread: a thread that the
// system holds back holds up a smaller share.
constexpr int kPartsPerThread = 2;

// How far ahead the weight sum asks for the weights it adds.
constexpr int kAhead = 32;

// Below this many particles a step runs on the calling thread alone, a
// worker adding up the previous mean beside its weights.
constexpr int kLeastSharedStep = 2048;

// The noise values and the interpolation of a large cloud's proposal come in
// parts of this many particles, so that a worker is back for the steps'
// stages soon.
constexpr int kProposalPart = 4096;

// Spins between yields of a thread whose proposal waits for its inversions
// or its draws.
constexpr int kSpinsPerYield = 256;

int CeilDiv(int a, int b) { return (a + b - 1) / b; }

// One observation's proposal, made ahead of its step.
struct Proposal {
  // With `factors`, room for the factors of the weights.
  Proposal(int M, int G, int blocks, bool factors)
      : lnV(M),
        eta(M),
        perm(std::make_unique<int[]>(static_cast<std::size_t>(M))),
        expEta(factors ? std::make_unique<double[]>(static_cast<std::size_t>(M)) : nullptr),
        expX(factors ? std::make_unique<double[]>(static_cast<std::size_t>(M)) : nullptr),
        cdf(factors ? std::make_unique<double[]>(static_cast<std::size_t>(M)) : nullptr),
        grid(std::make_unique<double[]>(static_cast<std::size_t>(G))),
        atLimit(std::make_unique<unsigned char[]>(static_cast<std::size_t>(G))),
        reports(std::make_unique<InversionReport[]>(static_cast<std::size_t>(blocks))) {}

  ParticleSet lnV;  // sorted
  ParticleSet eta;  // in draw order
  const std::unique_ptr<int[]> perm;
  const std::unique_ptr<double[]> expEta;
  const std::unique_ptr<double[]> expX;
  const std::unique_ptr<double[]> cdf;
  const std::unique_ptr<double[]> grid;
  const std::unique_ptr<unsigned char[]> atLimit;
  const std::unique_ptr<InversionReport[]> reports;  // one per block of inversions
  std::atomic<int> blocksDone{0};
  std::atomic<int> partsDone{0};  // parts of the noise values and the interpolation

  WeightFactors Factors() const { return WeightFactors{expEta.get(), expX.get(), cdf.get()}; }
};

// One observation's draws, with the generator before each kind.
struct Draws {
  explicit Draws(int M)
      : noise(std::make_unique<double[]>(static_cast<std::size_t>(M))),
        resampling(std::make_unique<double[]>(static_cast<std::size_t>(M))) {}

  const std::unique_ptr<double[]> noise;
  const std::unique_ptr<double[]> resampling;  // stratified: StratifiedUniform(U_i, i, M)
  GeneratorSnapshot beforeNoise;
  GeneratorSnapshot beforeResampling;
};

class RunInParts {
 public:
  RunInParts(const double* x0, int M, ModelParams p, const RunOptions& options)
      : M_(M),
        p_(p),
        credit_(options.credit),
        threads_(options.threads),
        parts_(options.threads * kPartsPerThread),
        levels_(GridSize(M), GridSpan(p)),
        blocks_(CeilDiv(levels_.G, kInversionBlock)),
        interpolations_(M < kLeastSharedStep ? 1 : CeilDiv(M, kProposalPart)),
        finishing_(M < kLeastSharedStep ? 1 : interpolations_ + 1),
        window_(Window(M, options.threads)),
        solo_(M < kLeastSharedStep),
        weightChunks_(M, options.threads),
        pool_(PoolOfThisThread(options.threads)),
        cloud_(M),
        w_(M),
        weightChain_(weightChunks_.count),
        creditWriter_(M, options, solo_ ? nullptr : &pool_) {
    for (int s = 0; s < 2 * window_; ++s) {
      proposals_.push_back(std::make_unique<Proposal>(M, levels_.G, blocks_, solo_));
      draws_.push_back(std::make_unique<Draws>(M));
    }
    SortedCopy(x0, cloud_);
    if (!solo_) {
      resample_.emplace(M, M, options.threads, parts_);
    }
  }

  // The proposals of an open window refer to this run.
  ~RunInParts() { pool_.Wait(); }
  RunInParts(const RunInParts&) = delete;
  RunInParts& operator=(const RunInParts&) = delete;

  void Run(const double* equity, const double* debt, const double* maturity, const ObservationTerms& terms, int nObs,
           double* logLik, double* meanV) {
    equity_ = equity;
    debt_ = debt;
    maturity_ = maturity;
    terms_ = terms;
    nObs_ = nObs;
    logLik_ = logLik;
    meanV_ = meanV;
    if (nObs <= 0) {
      return;
    }
    SaveGenerator(generator_);
    ProposeWindow(0);
    pool_.Wait();
    for (int begin = 0; begin < nObs; begin += window_) {
      const int end = nObs - begin < window_ ? nObs : begin + window_;
      if (end < nObs) {
        ProposeWindow(end);
      }
      for (int k = begin; k < end; ++k) {
        if (!Step(k)) {
          return;
        }
      }
      pool_.Wait();
    }
    meanV[nObs - 1] = MeanOfCloud();
    RestoreGenerator(generator_);
  }

 private:
  // Observations per window: one per thread, fewer where their storage would
  // pass kAheadParticles.
  static int Window(int M, int threads) {
    const long long most = kAheadParticles / M;
    return most < threads ? (most > 1 ? static_cast<int>(most) : 1) : threads;
  }

  int Slot(int k) const { return k % (2 * window_); }

  // The mean asset value of the cloud the last resampling left, from the
  // exponentials of its values added in index order.
  double MeanOfCloud() const { return (solo_ ? SumOfExponentials(cloud_) : resample_->SumOfExponentials()) / M_; }

  // Opens the proposals of the window from observation `begin` as the pool's
  // background task: its draws, the inversions of every observation in
  // blocks, then for each observation its noise values and interpolation in
  // parts and its sort.
  void ProposeWindow(int begin) {
    windowBegin_ = begin;
    windowCount_ = (nObs_ - begin < window_ ? nObs_ : begin + window_) - begin;
    for (int k = begin; k < begin + windowCount_; ++k) {
      proposals_[static_cast<std::size_t>(Slot(k))]->blocksDone.store(0, std::memory_order_relaxed);
      proposals_[static_cast<std::size_t>(Slot(k))]->partsDone.store(0, std::memory_order_relaxed);
    }
    pool_.Start(1 + windowCount_ * (blocks_ + finishing_), propose_);
  }

  void Propose(int chunk) {
    const int inversions = windowCount_ * blocks_;
    if (chunk == 0) {
      DrawWindow();
    } else if (chunk <= inversions) {
      Invert(windowBegin_ + (chunk - 1) / blocks_, (chunk - 1) % blocks_);
    } else {
      const int rest = chunk - 1 - inversions;
      const int k = windowBegin_ + rest / finishing_;
      const int part = rest % finishing_;
      if (part < interpolations_) {
        Interpolate(k, part);
      }
      if (part == finishing_ - 1) {
        Finish(k);
      }
    }
  }

  // The window's draws, each observation's noise uniforms, then its
  // resampling uniforms, each after a copy of the generator, from the
  // generator as the last window left it; the generator of the thread that
  // takes the chunk, the calling thread's among them, is put back after.
  void DrawWindow() {
    SaveGenerator(taker_);
    RestoreGenerator(generator_);
    for (int k = windowBegin_; k < windowBegin_ + windowCount_; ++k) {
      Draws& d = *draws_[static_cast<std::size_t>(Slot(k))];
      SaveGenerator(d.beforeNoise);
      RandUniforms(d.noise.get(), M_);
      drawn_.store(k + 1, std::memory_order_release);
      SaveGenerator(d.beforeResampling);
      double* const u = d.resampling.get();
      RandUniforms(u, M_);
      for (int i = 0; i < M_; ++i) {
        u[i] = StratifiedUniform(u[i], i, M_);
      }
    }
    SaveGenerator(generator_);
    RestoreGenerator(taker_);
  }

  void Invert(int k, int block) {
    Proposal& a = *proposals_[static_cast<std::size_t>(Slot(k))];
    const int begin = block * kInversionBlock;
    const int size = levels_.G - begin < kInversionBlock ? levels_.G - begin : kInversionBlock;
    double perturbed[kInversionBlock];
    for (int j = 0; j < size; ++j) {
      perturbed[j] = levels_.Equity(equity_[k], begin + j);
    }
    a.reports[block] = GetlnV_centerBatchQuietly(perturbed, size, debt_[k], maturity_[k], ParamsAt(p_, terms_, k),
                                                 &a.grid[begin], &a.atLimit[begin]);
    a.blocksDone.fetch_add(1, std::memory_order_release);
  }

  // Part `part` of the noise values and the interpolation of observation k,
  // once its inversions are done and its noise uniforms drawn; nothing after
  // a failed inversion, where the step stops the run.
  void Interpolate(int k, int part) {
    Proposal& a = *proposals_[static_cast<std::size_t>(Slot(k))];
    WaitUntil([&] { return a.blocksDone.load(std::memory_order_acquire) == blocks_; });
    for (int b = 0; b < blocks_; ++b) {
      if (a.reports[b].failed()) {
        a.partsDone.fetch_add(1, std::memory_order_release);
        return;
      }
    }
    WaitUntil([&] { return drawn_.load(std::memory_order_acquire) > k; });
    const double* const noise = draws_[static_cast<std::size_t>(Slot(k))]->noise.get();
    const Share share(M_, part, interpolations_);
    for (int i = share.first; i < share.end; ++i) {
      a.eta[i] = NoiseValue(noise[i], p_);
    }
    const double* const grid = a.grid.get();
    for (int i = share.first; i < share.end; ++i) {
      a.lnV[i] = levels_.Interpolate(grid, a.eta[i]);
    }
    a.partsDone.fetch_add(1, std::memory_order_release);
  }

  // The sort of observation k, once its interpolation is done; nothing
  // after a failed inversion.
  void Finish(int k) {
    Proposal& a = *proposals_[static_cast<std::size_t>(Slot(k))];
    WaitUntil([&] { return a.partsDone.load(std::memory_order_acquire) == interpolations_; });
    for (int b = 0; b < blocks_; ++b) {
      if (a.reports[b].failed()) {
        return;
      }
    }
    SortWithPermutation(a.lnV, a.perm.get());
    if (solo_) {
      ComputeWeightFactors(a.lnV, a.eta, a.perm.get(), debt_[k], maturity_[k], ParamsAt(p_, terms_, k), 0, M_,
                           a.Factors());
    }
  }

  template <class Ready>
  static void WaitUntil(Ready ready) {
    for (int spins = 1; !ready(); ++spins) {
      if (spins % kSpinsPerYield == 0) {
        std::this_thread::yield();
      } else {
        Relax();
      }
    }
  }

  // Observation k's step; false once it stopped the run.
  bool Step(int k) {
    const Proposal& a = *proposals_[static_cast<std::size_t>(Slot(k))];
    const Draws& d = *draws_[static_cast<std::size_t>(Slot(k))];
    // The previous observation's mean from the exponentials of the cloud its
    // resampling left: beside this step's weights, or before a failed
    // inversion stops the run.
    auto previousMean = [&]() noexcept {
      if (k > 0) {
        meanV_[k - 1] = MeanOfCloud();
      }
    };
    // The console hears of the blocks in order, up to a failed bracket.
    for (int b = 0; b < blocks_; ++b) {
      if (a.reports[b].failed()) {
        previousMean();
        RestoreGenerator(d.beforeNoise);
      }
      TellConsole(a.reports[b], &a.atLimit[b * kInversionBlock]);
    }
    const double K = debt_[k];
    const double T = maturity_[k];
    const ModelParams pk = ParamsAt(p_, terms_, k);
    const double B = solo_ ? WeighAlone(a, K, T, pk, k) : Weigh(a, K, T, pk, previousMean);
    if (StopsRun(B)) {
      // The one-thread run has drawn this observation's noise uniforms
      // only.
      RestoreGenerator(d.beforeResampling);
      FillStopped(B, M_, k, nObs_, logLik_, meanV_, credit_);
      return false;
    }
    logLik_[k] = LogMeanWeight(B, M_);
    if (solo_) {
      PlaceStratified(cloud_, a.lnV, w_, B, d.resampling.get());
    } else {
      resample_->Resample(cloud_, a.lnV, w_, B, d.resampling.get(), pool_);
    }
    creditWriter_.Write(w_, B, cloud_, K, T, pk, k);
    return true;
  }

  // The weights from their factors and their sum in index order, on the
  // calling thread, while a worker adds up the exponentials of the cloud
  // they pair with for the mean of observation k - 1; the calling thread
  // adds them up itself when no worker has taken them by then.
  double WeighAlone(const Proposal& a, double K, double T, const ModelParams& pk, int k) {
    double B = 0.0;
    auto weigh = [&]() noexcept {
      B = ComputeWeightsAndSumFromFactors(a.lnV, w_, cloud_, a.perm.get(), a.Factors(), K, T, pk);
    };
    if (k == 0) {
      weigh();
      return B;
    }
    auto mean = [&](int) noexcept { meanV_[k - 1] = MeanOfCloud(); };
    pool_.Run(threads_, 1, mean, weigh);
    return B;
  }

  // The weights, and their sum in index order behind them; the calling
  // thread first calls side().
  template <class Side>
  double Weigh(const Proposal& a, double K, double T, const ModelParams& pk, Side& side) {
    double sum = 0.0;
    auto add = [&](int c) {
      const int end = weightChunks_.End(c);
      for (int i = weightChunks_.Begin(c); i < end; ++i) {
        // Other threads wrote most of the weights: ask for them well ahead.
        __builtin_prefetch(&w_.items[i + kAhead < M_ ? i + kAhead : i]);
        sum = AddWeight(sum, w_[i]);
      }
    };
    weightChain_.Start(weightChunks_.count);
    auto weigh = [&](int c) noexcept {
      ComputeWeightRange(a.lnV, w_, cloud_, a.eta, a.perm.get(), K, T, pk, weightChunks_.Begin(c),
                         weightChunks_.End(c));
      weightChain_.Done(c, add);
    };
    pool_.Run(threads_, weightChunks_.count, weigh, side);
    weightChain_.Finish(add);
    return sum;
  }

  // The background task's chunks.
  struct ProposeChunk {
    RunInParts* run;
    void operator()(int chunk) const noexcept { run->Propose(chunk); }
  };

  const int M_;
  const ModelParams p_;
  const CreditOutputs credit_;
  const int threads_;
  const int parts_;
  const NoiseGrid levels_;
  const int blocks_;  // blocks of inversions per observation
  const int interpolations_;  // parts of the noise values and the interpolation per observation
  // Chunks per observation after its inversions: a small cloud's steps
  // leave the workers free, and its interpolation and sort are one chunk,
  // which waits for no other.
  const int finishing_;
  const int window_;
  const bool solo_;  // the steps on the calling thread alone
  const Chunks weightChunks_;
  WorkerPool& pool_;
  // Two windows of each, by Slot: the proposals being stepped through and
  // those being made, with their draws.
  std::vector<std::unique_ptr<Proposal>> proposals_;
  std::vector<std::unique_ptr<Draws>> draws_;
  ProposeChunk propose_{this};
  int windowBegin_ = 0;
  int windowCount_ = 0;
  std::atomic<int> drawn_{0};  // observations whose noise uniforms are drawn
  // The generator after the draws so far, and that of the thread drawing.
  GeneratorSnapshot generator_;
  GeneratorSnapshot taker_;
  ParticleSet cloud_;
  ParticleSet w_;
  ChunkChain weightChain_;
  std::optional<ResampleInParts> resample_;
  CreditWriter creditWriter_;

  const double* equity_ = nullptr;
  const double* debt_ = nullptr;
  const double* maturity_ = nullptr;
  ObservationTerms terms_;
  int nObs_ = 0;
  double* logLik_ = nullptr;
  double* meanV_ = nullptr;
};

}  // namespace

void RunFilterInParts(const double* x0, int M, ModelParams p, const double* equity, const double* debt,
                      const double* maturity, const ObservationTerms& terms, int nObs, double* logLik,
                      double* meanV, const RunOptions& options) {
  RunInParts run(x0, M, p, options);
  run.Run(equity, debt, maturity, terms, nObs, logLik, meanV);
}

}  // namespace structpf
