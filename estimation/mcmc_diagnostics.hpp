#pragma once

#include <vector>

// Convergence diagnostics of Markov chains as A. Vehtari, A. Gelman,
// D. Simpson, B. Carpenter and P.-C. Buerkner define them ("Rank-normalization,
// folding, and localization: an improved R-hat for assessing convergence of
// MCMC", Bayesian Analysis 16, 2021): every chain is split into its two
// halves (the middle draw of an odd chain left out), the draws of all chains
// are rank-normalised together, and the effective sample size sums the
// chains' combined autocorrelations by Geyer's initial monotone sequence
// (C. J. Geyer, "Practical Markov chain Monte Carlo", Statistical Science 7,
// 1992). Every chain holds the same number of draws, at least four.

namespace structpf {

// One parameter's draws, chains[m][n] draw n of chain m.
using ChainDraws = std::vector<std::vector<double>>;

// z_i = Phi^-1((r_i - 3/8) / (S + 1/4)) for the pooled rank r_i of each draw
// among all S (ties get their average rank), in the chains' shape: the
// normal scores of Blom (1958) that the rank normalisation uses.
ChainDraws RankNormalise(const ChainDraws& chains);

// The potential scale reduction of Gelman and Rubin on the split chains,
// sqrt(var+ / W), var+ = (N - 1) / N W + B / N, N the half chains' length;
// not a number when every draw is the same.
double SplitRhat(const ChainDraws& chains);

// The rank-normalised split R-hat: the larger of the bulk R-hat (SplitRhat of
// the rank-normalised draws) and the folded one (of the rank-normalised
// |draw - median of all draws|).
double Rhat(const ChainDraws& chains);

// The effective sample size of the draws as they are, on the split chains:
// S / tau with tau = -1 + 2 sum of Geyer's monotone pair sums of the combined
// autocorrelations rho_t = 1 - (W - mean over chains of s_m^2 rho_t,m) / var+,
// each chain's autocorrelations from its autocovariances with divisor N;
// tau is held at least 1 / log10(S), as the published implementation does for
// antithetic chains. Not a number when every draw is the same.
double EffectiveSampleSize(const ChainDraws& chains);

// The bulk ESS: EffectiveSampleSize of the rank-normalised draws.
double BulkEss(const ChainDraws& chains);

// The tail ESS: the smaller of the ESS of the indicators draw <= q05 and
// draw <= q95, the 5 % and 95 % quantiles of all draws (Quantile).
double TailEss(const ChainDraws& chains);

// The q-quantile of the values, linear between order statistics:
// h = (S - 1) q, x_(floor h) + (h - floor h)(x_(floor h + 1) - x_(floor h)).
double Quantile(std::vector<double> values, double q);

}  // namespace structpf
