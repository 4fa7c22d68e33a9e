#pragma once

#include "model/params.hpp"
#include "particle_set.hpp"

namespace structpf {

// Unnormalised importance weights of the sorted proposal lnV. Particle i is
// paired with prev[j] and eta[j] at its draw position j = perm[i] - 1:
//   w[i] = exp(eta[j]) phi(lnV[i]; prev[j] + (mu - sigma^2/2) dt, sigma^2 dt)
//          / exp(lnV[i]) / N(d1),
// with d1 that of CallValue at lnV[i], K and T. M = prev.count weights; lnV,
// eta and w hold at least M elements and perm at least M entries. Reads
// sigma, r, mu and dt of p.
void ComputeWeights(const ParticleSet& lnV, ParticleSet& w, const ParticleSet& prev, const ParticleSet& eta,
                    const int* perm, double K, double T, const ModelParams& p);

// ComputeWeights, returning the sum of the weights added in index order,
// ((w[0] + w[1]) + w[2]) + ... + w[M-1], starting from 0.0: the run's weight
// sum, taken in the same pass.
double ComputeWeightsAndSum(const ParticleSet& lnV, ParticleSet& w, const ParticleSet& prev, const ParticleSet& eta,
                            const int* perm, double K, double T, const ModelParams& p);

// w[i] for positions begin .. end - 1 as ComputeWeights writes them, for a
// run that shares the positions out among threads.
void ComputeWeightRange(const ParticleSet& lnV, ParticleSet& w, const ParticleSet& prev, const ParticleSet& eta,
                        const int* perm, double K, double T, const ModelParams& p, int begin, int end);

// The factors of each weight w[i] that do not depend on the previous cloud,
// by sorted position i: a run that proposes ahead computes them with the
// proposal.
struct WeightFactors {
  double* expEta;  // exp(eta[perm[i] - 1])
  double* expX;    // exp(lnV[i])
  double* cdf;     // N(d1) at lnV[i], K and T
};

// The factors of positions begin .. end - 1 into out.
void ComputeWeightFactors(const ParticleSet& lnV, const ParticleSet& eta, const int* perm, double K, double T,
                          const ModelParams& p, int begin, int end, const WeightFactors& out);

// ComputeWeightsAndSum from the factors of every weight and the previous
// cloud: the same weights and sum as with the eta the factors came from.
double ComputeWeightsAndSumFromFactors(const ParticleSet& lnV, ParticleSet& w, const ParticleSet& prev,
                                       const int* perm, const WeightFactors& factors, double K, double T,
                                       const ModelParams& p);

// One step of the weight sum. Once the sum is not a number it stays the first
// such value, as in sum = sum + w with the sum as the operand whose value an
// SSE addition keeps when both are not a number; which operand the compiler
// makes that one is otherwise its own choice, and it shows in the sign of the
// run's not-a-number output.
inline double AddWeight(double sum, double weight) { return sum != sum ? sum : sum + weight; }

}  // namespace structpf
