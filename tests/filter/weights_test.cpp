// The importance weights. Exact values from golden.py (the same formula in
// the same order in IEEE double with the same libm).
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "filter/internal/weights.hpp"
#include "model/random.hpp"
#include "sets.hpp"

namespace {

using structpf::ComputeWeights;
using structpf::ModelParams;
using structpf::ParticleSet;
using structpf_test::Assign;
using structpf_test::Values;

constexpr double kK = 70.0, kT = 1.0;
const ModelParams kParams{0.25, 0.03, 0.08, 0.004, 0.005};

struct Inputs {
  Inputs(const std::vector<double>& lnValues, const std::vector<double>& prevValues,
         const std::vector<double>& etaValues, std::vector<int> permutation)
      : lnV(static_cast<int>(lnValues.size())),
        w(static_cast<int>(lnValues.size())),
        prev(static_cast<int>(prevValues.size())),
        eta(static_cast<int>(etaValues.size())),
        perm(std::move(permutation)) {
    Assign(lnV, lnValues);
    Assign(prev, prevValues);
    Assign(eta, etaValues);
  }
  std::vector<double> Run(const ModelParams& p = kParams) {
    ComputeWeights(lnV, w, prev, eta, perm.data(), kK, kT, p);
    return Values(w);
  }
  ParticleSet lnV, w, prev, eta;
  std::vector<int> perm;
};

// The weight of one proposal against one previous particle and noise value.
double SingleWeight(double lnV, double prev, double eta) {
  Inputs one({lnV}, {prev}, {eta}, {1});
  return one.Run()[0];
}

const std::vector<double> kLnV = {4.55, 4.6, 4.62};  // sorted proposal
const std::vector<double> kPrev = {4.58, 4.6, 4.61};
const std::vector<double> kEta = {0.001, -0.002, 0.003};

TEST(ComputeWeights, GoldenValuesThroughThePermutation) {
  Inputs in(kLnV, kPrev, kEta, {2, 3, 1});
  EXPECT_EQ(in.Run(), (std::vector<double>{0x1.e7c9819a6601ep-10, 0x1.bd2b94c00c919p-3, 0x1.65d29ac5cdd28p-7}));
}

// w[i] belongs to lnV[i]; its previous particle and noise value sit at
// position perm[i] - 1 of prev and of eta.
TEST(ComputeWeights, PairsEachProposalWithItsDrawPosition) {
  for (const std::vector<int>& perm :
       {std::vector<int>{1, 2, 3}, std::vector<int>{2, 3, 1}, std::vector<int>{3, 1, 2}, std::vector<int>{3, 2, 1}}) {
    Inputs in(kLnV, kPrev, kEta, perm);
    const std::vector<double> w = in.Run();
    for (int i = 0; i < 3; ++i) {
      const auto j = static_cast<std::size_t>(perm[i] - 1);
      EXPECT_EQ(w[i], SingleWeight(kLnV[i], kPrev[j], kEta[j])) << i;
    }
  }
}

TEST(ComputeWeights, DensityPeaksAtTheDriftedPreviousParticle) {
  // golden.py: lnV = drift + prev[0], its weight, and norm.
  const double peak = 0x1.2521ea35935fcp+2;
  EXPECT_EQ(SingleWeight(peak, kPrev[0], kEta[0]), 0x1.197e7f6325085p-2);
}

TEST(ComputeWeights, DeltaIsNotRead) {
  ModelParams other = kParams;
  other.delta = 0.3;
  Inputs a(kLnV, kPrev, kEta, {3, 1, 2});
  Inputs b(kLnV, kPrev, kEta, {3, 1, 2});
  EXPECT_EQ(a.Run(kParams), b.Run(other));
}

TEST(ComputeWeights, EmptyPreviousCloudWritesNothing) {
  ParticleSet lnV(2), w(2), prev(0), eta(2);
  w[0] = w[1] = -1.0;
  const int perm[2] = {1, 2};
  ComputeWeights(lnV, w, prev, eta, perm, kK, kT, kParams);
  EXPECT_EQ(Values(w), (std::vector<double>{-1.0, -1.0}));
}

TEST(ComputeWeights, NeverNegativeWithPositiveSigmaAndDt) {
  const int M = 2000;
  ParticleSet lnV(M), w(M), prev(M), eta(M);
  std::vector<int> perm(M);
  structpf::RandSeed(21);
  for (int i = 0; i < M; ++i) {
    // Spread wide: some pairs far apart (density 0), some far below the debt.
    lnV[i] = 4.3 + 2 * structpf::RandNormal();
    prev[i] = 4.3 + 0.05 * structpf::RandNormal();
    eta[i] = 0.005 * structpf::RandNormal();
    perm[static_cast<std::size_t>(i)] = M - i;
  }
  ComputeWeights(lnV, w, prev, eta, perm.data(), kK, kT, kParams);
  int zero = 0;
  for (int i = 0; i < M; ++i) {
    ASSERT_FALSE(w[i] < 0) << i;
    if (w[i] == 0) ++zero;
  }
  EXPECT_GT(zero, 0);
}

// Degenerate inputs are not caught; they follow IEEE arithmetic into the sum
// of the filter run.
TEST(ComputeWeights, DegenerateInputsFollowIeee) {
  ModelParams noStep = kParams;
  noStep.dt = 0.0;
  Inputs a(kLnV, kPrev, kEta, {1, 2, 3});
  for (double w : a.Run(noStep)) EXPECT_TRUE(std::isnan(w));
  ModelParams flat = kParams;
  flat.sigma = 0.0;
  for (double w : a.Run(flat)) EXPECT_TRUE(std::isnan(w));
  // Far below the debt N(d1) underflows to 0: an infinite weight.
  EXPECT_EQ(SingleWeight(-8.0, -8.0, 0.0), std::numeric_limits<double>::infinity());
  // Far from its previous particle the density underflows: weight 0.
  EXPECT_EQ(SingleWeight(4.6, 9.0, 0.0), 0.0);
}

}  // namespace
