/*
 * Computes R-hat and effective sample sizes by chaining small transforms over sets of draws. Split
 * cuts the chains in halves, Folded and RankNormalise replace draws by distances or normal scores,
 * and BasicRhat and BasicEss work on whatever chains they are handed. CheckShape runs before
 * Usable on incoming chains, because Usable reads the first draw without looking. A bad shape
 * throws, while draws that are not finite or do not vary give not a number. No state is kept
 * between calls.
 */
#include "mcmc_diagnostics.hpp"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <stdexcept>

#include "model/normal.hpp"

namespace structpf {
namespace {

double Nan() { return std::nan(""); }

// Four draws is the least that leaves two in each half: Variance divides by n - 1, and BasicEss
// reads lag 1.
void CheckShape(const ChainDraws& chains) {
  if (chains.empty() || chains[0].size() < 4) {
    throw std::invalid_argument("a diagnostic needs at least one chain of at least 4 draws");
  }
  for (const std::vector<double>& c : chains) {
    if (c.size() != chains[0].size()) {
      throw std::invalid_argument("a diagnostic needs chains of one length");
    }
  }
}

// Each chain's first and second halves as chains of their own, the middle
// draw of an odd chain left out.
ChainDraws Split(const ChainDraws& chains) {
  CheckShape(chains);
  const std::size_t half = chains[0].size() / 2;
  // With 5 draws half is 2 and second is 3, so draws 0-1 and 3-4 are kept and draw 2 is dropped;
  // with 4 draws both are 2 and nothing is lost.
  const std::size_t second = chains[0].size() - half;
  ChainDraws out;
  out.reserve(chains.size() * 2);
  for (const std::vector<double>& c : chains) {
    out.emplace_back(c.begin(), c.begin() + static_cast<std::ptrdiff_t>(half));
    out.emplace_back(c.begin() + static_cast<std::ptrdiff_t>(second), c.end());
  }
  return out;
}

// Whether the draws allow a diagnostic: all finite, and not all the same.
bool Usable(const ChainDraws& chains) {
  const double first = chains[0][0];
  bool varies = false;
  for (const std::vector<double>& c : chains) {
    for (const double x : c) {
      if (!std::isfinite(x)) {
        return false;
      }
      // Every draw is compared with the very first one, so chains that are each constant but at
      // different values still count as varying.
      varies = varies || x != first;
    }
  }
  return varies;
}

double Mean(const std::vector<double>& x) { return std::accumulate(x.begin(), x.end(), 0.0) / static_cast<double>(x.size()); }

// Variance with divisor n - 1.
double Variance(const std::vector<double>& x) {
  const double m = Mean(x);
  double ss = 0.0;
  for (const double v : x) {
    ss += (v - m) * (v - m);
  }
  return ss / static_cast<double>(x.size() - 1);
}

// Gelman and Rubin's R-hat of chains taken as they are.
double BasicRhat(const ChainDraws& chains) {
  if (!Usable(chains)) {
    return Nan();
  }
  const auto n = static_cast<double>(chains[0].size());
  std::vector<double> means;
  double within = 0.0;
  for (const std::vector<double>& c : chains) {
    means.push_back(Mean(c));
    within += Variance(c);
  }
  within /= static_cast<double>(chains.size());
  // One chain has no variance between means, and Variance would divide by zero. When all means
  // agree, this is 0 and the result is sqrt((n - 1) / n), slightly below 1: about 0.995 for n =
  // 100.
  const double between = chains.size() > 1 ? n * Variance(means) : 0.0;
  return std::sqrt((between / within + n - 1.0) / n);
}

// The ESS of chains taken as they are (see the header).
double BasicEss(const ChainDraws& chains) {
  if (!Usable(chains)) {
    return Nan();
  }
  const std::size_t nChains = chains.size();
  const std::size_t n = chains[0].size();
  const auto N = static_cast<double>(n);
  std::vector<double> means(nChains);
  for (std::size_t m = 0; m < nChains; ++m) {
    means[m] = Mean(chains[m]);
  }
  // The chains' mean autocovariance at lag t, divisor N.
  const auto acov = [&](std::size_t t) {
    double sum = 0.0;
    for (std::size_t m = 0; m < nChains; ++m) {
      const std::vector<double>& x = chains[m];
      double s = 0.0;
      for (std::size_t k = 0; k + t < n; ++k) {
        s += (x[k] - means[m]) * (x[k + t] - means[m]);
      }
      sum += s / N;
    }
    return sum / static_cast<double>(nChains);
  };
  // acov divides by N, so this factor turns lag 0 into the mean within-chain variance with divisor
  // N - 1. varPlus then adds the variance of the chain means: chains that disagree raise every rho
  // and so lower the ESS.
  const double meanVar = acov(0) * N / (N - 1.0);
  double varPlus = meanVar * (N - 1.0) / N;
  if (nChains > 1) {
    varPlus += Variance(means);
  }
  const auto rho = [&](std::size_t t) { return 1.0 - (meanVar - acov(t)) / varPlus; };

  // Geyer's initial positive sequence: pairs (rho_2k, rho_2k+1) while their
  // sum is positive.
  std::vector<double> r(n, 0.0);
  std::size_t t = 0;
  double even = 1.0;
  double odd = rho(1);
  r[0] = even;
  r[1] = odd;
  // The bound keeps the next pair's lags at n - 3 or below; chains of 2 draws never enter the
  // loop. A pair with a negative sum is not stored, but t has already moved on to it.
  while (t + 5 < n && !std::isnan(even + odd) && even + odd > 0.0) {
    t += 2;
    even = rho(t);
    odd = rho(t + 1);
    if (even + odd >= 0.0) {
      r[t] = even;
      r[t + 1] = odd;
    }
  }
  const std::size_t maxT = t;
  // If the loop ended on a rejected pair, its slots are still 0; a positive even term is kept all
  // the same and counted once below, not twice.
  if (even > 0.0) {
    r[maxT] = even;
  }
  // Geyer's initial monotone sequence: no pair sum above the one before it.
  for (t = 2; t + 2 <= maxT; t += 2) {
    if (r[t] + r[t + 1] > r[t - 2] + r[t - 1]) {
      // Pair sums of 0.8 and then 1.0 become 0.8 and 0.8, the later pair being stored as 0.4 and
      // 0.4. Working forwards matters, since each pair is compared with the already lowered one
      // before it.
      r[t] = (r[t - 2] + r[t - 1]) / 2.0;
      r[t + 1] = r[t];
    }
  }
  const double draws = static_cast<double>(nChains) * N;
  double tau = -1.0;
  for (std::size_t k = 0; k < maxT; ++k) {
    tau += 2.0 * r[k];
  }
  tau += r[maxT];
  // The floor caps the ESS at draws * log10(draws), so 1000 draws give at most 3000. It also keeps
  // the division away from a zero or negative tau, such as the 0 left when maxT is 0.
  tau = std::max(tau, 1.0 / std::log10(draws));
  return draws / tau;
}

// Distances from the pooled median turn a difference in spread into a difference in mean, so
// chains with the same centre but unlike widths show up in BasicRhat.
ChainDraws Folded(const ChainDraws& chains) {
  std::vector<double> all;
  for (const std::vector<double>& c : chains) {
    all.insert(all.end(), c.begin(), c.end());
  }
  const double median = Quantile(std::move(all), 0.5);
  ChainDraws out = chains;
  for (std::vector<double>& c : out) {
    for (double& x : c) {
      x = std::fabs(x - median);
    }
  }
  return out;
}

double QuantileEss(const ChainDraws& chains, double q) {
  CheckShape(chains);
  std::vector<double> all;
  for (const std::vector<double>& c : chains) {
    all.insert(all.end(), c.begin(), c.end());
  }
  // This has to come before the indicators are made: they are all 0 or 1, so Usable could no
  // longer see a draw that was not finite.
  for (const double x : all) {
    if (!std::isfinite(x)) {
      return Nan();
    }
  }
  const double at = Quantile(std::move(all), q);
  ChainDraws indicator = chains;
  for (std::vector<double>& c : indicator) {
    for (double& x : c) {
      // If the quantile equals the largest draw, as when many draws tie there, every indicator is
      // 1 and the ESS is not a number.
      x = x <= at ? 1.0 : 0.0;
    }
  }
  return BasicEss(Split(indicator));
}

}  // namespace

double Quantile(std::vector<double> values, double q) {
  if (values.empty()) {
    return Nan();
  }
  std::sort(values.begin(), values.end());
  const double h = static_cast<double>(values.size() - 1) * q;
  const auto lo = static_cast<std::size_t>(std::floor(h));
  // The cap keeps q = 1 from reading past the end; q must lie in 0 to 1. For four values and q =
  // 0.5, h is 1.5, halfway between the second and third.
  const std::size_t hi = std::min(lo + 1, values.size() - 1);
  return values[lo] + (h - std::floor(h)) * (values[hi] - values[lo]);
}

ChainDraws RankNormalise(const ChainDraws& chains) {
  std::vector<std::pair<double, std::size_t>> all;
  for (const std::vector<double>& c : chains) {
    for (const double x : c) {
      // The pooled position travels with the value through the sort, so that each score can return
      // to its own draw.
      all.emplace_back(x, all.size());
    }
  }
  std::sort(all.begin(), all.end());
  const auto S = static_cast<double>(all.size());
  std::vector<double> z(all.size());
  for (std::size_t i = 0; i < all.size();) {
    std::size_t j = i;
    while (j < all.size() && all[j].first == all[i].first) {
      ++j;
    }
    // Ranks i + 1 to j share their average.
    const double rank = (static_cast<double>(i + 1) + static_cast<double>(j)) / 2.0;
    // The offsets keep the argument strictly between 0 and 1, hence the score finite: with S = 4,
    // ranks 1 and 4 give about 0.147 and 0.853.
    const double score = NormInv((rank - 0.375) / (S + 0.25));
    for (std::size_t k = i; k < j; ++k) {
      z[all[k].second] = score;
    }
    i = j;
  }
  ChainDraws out = chains;
  std::size_t k = 0;
  for (std::vector<double>& c : out) {
    for (double& x : c) {
      x = z[k++];
    }
  }
  return out;
}

double SplitRhat(const ChainDraws& chains) { return BasicRhat(Split(chains)); }

double Rhat(const ChainDraws& chains) {
  CheckShape(chains);
  // Tested on the raw draws, because ranking would turn an infinite draw into an ordinary finite
  // score.
  if (!Usable(chains)) {
    return Nan();
  }
  const double bulk = BasicRhat(RankNormalise(Split(chains)));
  const double folded = BasicRhat(RankNormalise(Split(Folded(chains))));
  // Folding can make varying draws all equal: as many 0s as 1s have median 0.5 and every distance
  // is 0.5. The bulk value then stands alone.
  return std::isnan(folded) ? bulk : std::max(bulk, folded);
}

double EffectiveSampleSize(const ChainDraws& chains) { return BasicEss(Split(chains)); }

double BulkEss(const ChainDraws& chains) {
  CheckShape(chains);
  if (!Usable(chains)) {
    return Nan();
  }
  return BasicEss(RankNormalise(Split(chains)));
}

double TailEss(const ChainDraws& chains) {
  const double low = QuantileEss(chains, 0.05);
  const double high = QuantileEss(chains, 0.95);
  // std::min would return low if only high were not a number, so both are tested first.
  return std::isnan(low) || std::isnan(high) ? Nan() : std::min(low, high);
}

}  // namespace structpf
