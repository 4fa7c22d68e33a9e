#include "run_in_parts.hpp"

#include <atomic>
#include <memory>
#include <new>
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
// proposals ahead of the steps, in a ring of slots, each observation's
// chunks released once the step whose slot it takes over is done. A step
// (the weights and their sum, the resampling, the credit measures) needs the
// cloud of the step before; the steps run in order, each waiting for its own
// proposal only, each stage a task of the pool shared out in chunks, its
// running sums in index order behind the chunks (ChunkChain). The workers
// take the steps' chunks first and the proposals' when they find none; a
// proposal's chunks look for a step's chunks every few microseconds
// (WorkerPool::Help), so that a step's stages wait for no proposal to end.
//
// A small cloud's steps run on the calling thread alone, where handing their
// stages over would cost about as much as they take; its proposals then
// also carry the factors of the weights that do not depend on the cloud
// (WeightFactors), which leaves the step the transition densities.
//
// The draws come in the order of the one-thread run, each observation's from
// the generator as the one before left it: an observation's first background
// chunk continues that generator on its worker and draws its noise uniforms
// and its resampling uniforms, with a copy of the generator before each. The
// calling thread's generator ends where the one-thread
// run's does: after the last draws, or at the copy taken where the
// one-thread run stops drawing when a step stops the run or meets a failed
// inversion. The console hears of each observation's inversions at its step,
// in order.

namespace structpf {
namespace {

// The ring of proposals takes at most about this many particles' worth of
// storage (a proposal's sets and its draws, about 52 bytes a particle).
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
// or its draws, or of a step that waits for its proposal.
constexpr int kSpinsPerYield = 256;

// The particles of a part of a proposal between two looks for a step's
// chunks (WorkerPool::Help): about ten microseconds of noise values and
// interpolation, of uniforms and their stratification.
constexpr int kInterpolationsPerLook = 512;
constexpr int kDrawsPerLook = 4096;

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
  std::atomic<bool> ready{false};  // sorted, or its inversions failed

  // Before its chunks are released again.
  void Reset() {
    blocksDone.store(0, std::memory_order_relaxed);
    partsDone.store(0, std::memory_order_relaxed);
    ready.store(false, std::memory_order_relaxed);
  }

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
        group_(1 + blocks_ + interpolations_),
        slots_(Slots(M, options.threads)),
        solo_(M < kLeastSharedStep),
        weightChunks_(M, options.threads),
        pool_(PoolOfThisThread(options.threads)),
        cloud_(M),
        w_(M),
        weightStarts_(std::make_unique<double[]>(static_cast<std::size_t>(weightChunks_.count))),
        weightChain_(weightChunks_.count),
        creditWriter_(M, options, solo_ ? nullptr : &pool_) {
    // The ring's slots made side by side, each by the thread that takes it:
    // a large cloud's ring is tens of megabytes, and the first touch of
    // each page costs the thread a fault.
    proposals_.resize(static_cast<std::size_t>(slots_));
    draws_.resize(static_cast<std::size_t>(slots_));
    std::atomic<bool> short_{false};
    auto make = [&](int slot) noexcept {
      try {
        proposals_[static_cast<std::size_t>(slot)] = std::make_unique<Proposal>(M, levels_.G, blocks_, solo_);
        draws_[static_cast<std::size_t>(slot)] = std::make_unique<Draws>(M);
      } catch (const std::bad_alloc&) {
        short_.store(true);
      }
    };
    auto sortCloud = [&]() noexcept { SortedCopy(x0, cloud_); };
    pool_.Run(threads_, slots_, make, sortCloud);
    if (short_.load()) {
      throw std::bad_alloc();
    }
    if (!solo_) {
      resample_.emplace(M, M, options.threads, parts_);
    }
  }

  // The proposals' chunks refer to this run: after a step that stopped it,
  // or a failed inversion's error, those not taken are left.
  ~RunInParts() { pool_.Abandon(); }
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
    drawn_.store(0, std::memory_order_relaxed);
    // Group g of the stream: observation g's draws and inversions, then the
    // interpolation and the sort of observation g - 1, whose inversions the
    // chunks between had time to finish; a last group for the last
    // observation's. Group g writes slot g's proposal and draws: it is
    // released once the step slots_ observations before it is done.
    const int first = nObs < slots_ - 1 ? nObs : slots_ - 1;
    for (int g = 0; g <= first && g < nObs; ++g) {
      proposals_[static_cast<std::size_t>(Slot(g))]->Reset();
    }
    pool_.Start((nObs + 1) * group_, (first + 1) * group_, propose_);
    for (int k = 0; k < nObs; ++k) {
      AwaitProposal(k);
      if (!Step(k)) {
        pool_.Abandon();
        return;
      }
      const int next = k + slots_;
      if (next <= nObs) {
        if (next < nObs) {
          proposals_[static_cast<std::size_t>(Slot(next))]->Reset();
        }
        pool_.Release((next + 1) * group_);
      }
    }
    pool_.Wait();
    meanV[nObs - 1] = MeanOfCloud();
    RestoreGenerator(generator_);
  }

 private:
  // Proposals in the ring: two per thread, fewer where their storage would
  // pass kAheadParticles, and never fewer than two (the one being stepped,
  // the next being made). Past a few per thread the stream is no further
  // ahead, and a large cloud's slots only cost their pages.
  static int Slots(int M, int threads) {
    const long long most = kAheadParticles / M;
    return most < 2 * threads ? (most > 2 ? static_cast<int>(most) : 2) : 2 * threads;
  }

  int Slot(int k) const { return k % slots_; }

  // The mean asset value of the cloud the last resampling left, from the
  // exponentials of its values added in index order.
  double MeanOfCloud() const { return (solo_ ? SumOfExponentials(cloud_) : resample_->SumOfExponentials()) / M_; }

  void Propose(int chunk) {
    const int g = chunk / group_;
    const int r = chunk % group_;
    if (r == 0) {
      if (g < nObs_) {
        Draw(g);
      }
    } else if (r <= blocks_) {
      if (g < nObs_) {
        Invert(g, r - 1);
      }
    } else if (g > 0) {
      Interpolate(g - 1, r - 1 - blocks_);
    }
  }

  // Observation k's draws, its noise uniforms, then its resampling uniforms,
  // each after a copy of the generator, from the generator as observation
  // k - 1's draws left it; the generator of the thread that takes the chunk,
  // the calling thread's among them, is put back after.
  void Draw(int k) {
    WaitHelping([&] { return drawn_.load(std::memory_order_acquire) == k; });
    SaveGenerator(taker_);
    RestoreGenerator(generator_);
    Draws& d = *draws_[static_cast<std::size_t>(Slot(k))];
    SaveGenerator(d.beforeNoise);
    DrawHelping(d.noise.get());
    SaveGenerator(d.beforeResampling);
    double* const u = d.resampling.get();
    DrawHelping(u);
    for (int begin = 0; begin < M_; begin += kDrawsPerLook) {
      const int end = M_ - begin < kDrawsPerLook ? M_ : begin + kDrawsPerLook;
      for (int i = begin; i < end; ++i) {
        u[i] = StratifiedUniform(u[i], i, M_);
      }
      pool_.Help();
    }
    SaveGenerator(generator_);
    RestoreGenerator(taker_);
    drawn_.store(k + 1, std::memory_order_release);
  }

  // M uniforms in parts, with a look for a step's chunks after each: the
  // same draws as in one call.
  void DrawHelping(double* out) {
    for (int begin = 0; begin < M_; begin += kDrawsPerLook) {
      RandUniforms(out + begin, M_ - begin < kDrawsPerLook ? M_ - begin : kDrawsPerLook);
      pool_.Help();
    }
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
  // once its inversions are done and its noise uniforms drawn; the last part
  // to finish sorts. Nothing after a failed inversion, where the step stops
  // the run.
  void Interpolate(int k, int part) {
    Proposal& a = *proposals_[static_cast<std::size_t>(Slot(k))];
    WaitHelping([&] { return a.blocksDone.load(std::memory_order_acquire) == blocks_; });
    bool failed = false;
    for (int b = 0; b < blocks_; ++b) {
      failed = failed || a.reports[b].failed();
    }
    if (!failed) {
      WaitHelping([&] { return drawn_.load(std::memory_order_acquire) > k; });
      const double* const noise = draws_[static_cast<std::size_t>(Slot(k))]->noise.get();
      const double* const grid = a.grid.get();
      const Share share(M_, part, interpolations_);
      for (int begin = share.first; begin < share.end; begin += kInterpolationsPerLook) {
        const int end = share.end - begin < kInterpolationsPerLook ? share.end : begin + kInterpolationsPerLook;
        for (int i = begin; i < end; ++i) {
          a.eta[i] = NoiseValue(noise[i], p_);
        }
        for (int i = begin; i < end; ++i) {
          a.lnV[i] = levels_.Interpolate(grid, a.eta[i]);
        }
        pool_.Help();
      }
    }
    // Acquire and release: the last part sees what the others wrote.
    if (a.partsDone.fetch_add(1, std::memory_order_acq_rel) + 1 < interpolations_) {
      return;
    }
    if (!failed) {
      SortWithPermutation(a.lnV, a.perm.get());
      if (solo_) {
        ComputeWeightFactors(a.lnV, a.eta, a.perm.get(), debt_[k], maturity_[k], ParamsAt(p_, terms_, k), 0, M_,
                             a.Factors());
      }
    }
    a.ready.store(true, std::memory_order_release);
  }

  // Until ready(), looking for a step's chunks.
  template <class Ready>
  void WaitHelping(Ready ready) {
    for (int spins = 1; !ready(); ++spins) {
      pool_.Help();
      Pause(spins);
    }
  }

  // The spin hint, and every kSpinsPerYield spins a yield instead.
  static void Pause(int spins) {
    if (spins % kSpinsPerYield == 0) {
      std::this_thread::yield();
    } else {
      Relax();
    }
  }

  // Until observation k's proposal is ready, the calling thread taking the
  // stream's chunks up to those that finish it.
  void AwaitProposal(int k) {
    const Proposal& a = *proposals_[static_cast<std::size_t>(Slot(k))];
    for (int spins = 1; !a.ready.load(std::memory_order_acquire); ++spins) {
      if (!pool_.TakeBackgroundChunk((k + 2) * group_)) {
        Pause(spins);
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
      resample_->Resample(cloud_, a.lnV, w_, B, d.resampling.get(), pool_, weightStarts_.get());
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
      // The sum in a register over the chunk: a store to it per weight, on
      // the caller's stack, would cross to the caller's processor each time
      // another thread carries the chain.
      const Particle* const w = w_.items.get();
      const int M = M_;
      const int end = weightChunks_.End(c);
      double running = sum;
      weightStarts_[c] = running;
      for (int i = weightChunks_.Begin(c); i < end; ++i) {
        // Other threads wrote most of the weights: ask for them well ahead.
        __builtin_prefetch(&w[i + kAhead < M ? i + kAhead : i]);
        running = AddWeight(running, w[i].value);
      }
      sum = running;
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
  // Parts of the noise values and the interpolation per observation: a
  // small cloud's steps leave the workers free, and its interpolation and
  // sort are one chunk.
  const int interpolations_;
  const int group_;  // chunks per group of the stream
  const int slots_;
  const bool solo_;  // the steps on the calling thread alone
  const Chunks weightChunks_;
  WorkerPool& pool_;
  // The ring of proposals, with their draws, by Slot.
  std::vector<std::unique_ptr<Proposal>> proposals_;
  std::vector<std::unique_ptr<Draws>> draws_;
  ProposeChunk propose_{this};
  std::atomic<int> drawn_{0};  // observations whose uniforms are drawn
  // The generator after the draws so far, and that of the thread drawing.
  GeneratorSnapshot generator_;
  GeneratorSnapshot taker_;
  ParticleSet cloud_;
  ParticleSet w_;
  // The weight sum before each chunk: where the resampling guesses its
  // running sum of the intervals starts them.
  const std::unique_ptr<double[]> weightStarts_;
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
