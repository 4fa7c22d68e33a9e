#pragma once

#include <array>
#include <memory>
#include <optional>

#include "chunk_chain.hpp"
#include "filter/run_options.hpp"
#include "model/params.hpp"
#include "particle_set.hpp"
#include "worker_pool.hpp"

namespace structpf {

// The credit measures of one observation (CreditOutputs, with their formulas),
// from its unnormalised weights w (B their sum, as the run took it) and the
// cloud x of log asset values after its resampling, M = x.count = w.count,
// at debt K and horizon H, each sum added in index order from 0.0.
//
// Writes entry k of each array of `out` that is not null and computes only
// what those need. `values`, of M elements, holds the V_i when a quantile is
// asked for (it may be null otherwise); nothing is allocated.
//
// The smooth resampling places its draws in ascending order, so the cloud
// comes sorted in exact arithmetic, and then the V_i need neither a sort nor
// an exponential beyond the six order statistics read. A rounding at an
// interval's end could in principle put one draw an ulp below the one
// before; a cloud that does not ascend in steps exp keeps in order has every
// V_i computed into `values` and sorted.
void ComputeCredit(const ParticleSet& w, double B, const ParticleSet& x, double K, double H, const ModelParams& p,
                   ParticleSet* values, const CreditOutputs& out, int k);

// Whether `out` asks for a quantile, which needs the asset values.
bool AsksForQuantile(const CreditOutputs& out);

class WorkerPool;

// ComputeCredit shared out among the threads of a pool, bit for bit: each
// particle's terms (w_i^2, DD_i, the two Phi) in chunks on any thread, the
// sums in index order on one thread at a time behind the chunks as they
// complete (ChunkChain). Its storage, an array of M per sum asked for, is
// obtained once.
class CreditInParts {
 public:
  // For M particles, the measures `out` asks for, on `threads` threads.
  // Throws std::bad_alloc when the storage cannot be obtained.
  CreditInParts(int M, const CreditOutputs& out, int threads);

  // ComputeCredit(w, B, x, K, H, p, values, out, k) on the pool's threads.
  void Compute(const ParticleSet& w, double B, const ParticleSet& x, double K, double H, const ModelParams& p,
               ParticleSet* values, int k, WorkerPool& pool);

 private:
  const int threads_;
  const Chunks chunks_;
  const CreditOutputs out_;
  // By position in kCreditMeasures: the terms of each sum asked for.
  std::array<std::unique_ptr<double[]>, kCreditMeasureCount> terms_;
  const std::unique_ptr<unsigned char[]> keeps_;  // per chunk: its steps keep the order
  ChunkChain chain_;
};

// The credit measures a run asks for, written observation by observation at
// its horizon H_k: the observation's maturity T_k, or the run's horizon when
// one is given. The storage they need is obtained once.
class CreditWriter {
 public:
  // For M particles, the measures options.credit asks for at options.horizon.
  // With a pool, each observation's terms are shared out among
  // options.threads of its threads, without one they are computed on the
  // calling thread. Throws std::bad_alloc when the storage cannot be
  // obtained.
  CreditWriter(int M, const RunOptions& options, WorkerPool* pool);

  // Entry k of each measure asked for, from observation k's weights w (B
  // their sum), the cloud x after its resampling, its debt K and maturity T;
  // nothing when none is asked for.
  void Write(const ParticleSet& w, double B, const ParticleSet& x, double K, double T, const ModelParams& p, int k);

 private:
  const CreditOutputs out_;
  const double horizon_;  // NaN: each observation's maturity
  const bool any_;
  WorkerPool* const pool_;
  std::optional<ParticleSet> values_;  // the asset values of the quantiles, when one is asked for
  std::optional<CreditInParts> parts_;
};

}  // namespace structpf
