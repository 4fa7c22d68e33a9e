#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "data/firm.hpp"
#include "model/params.hpp"
#include "panel.hpp"

// A simulation study: firms drawn from the model at known parameters,
// estimated as a panel, and the estimates set against the truth, so that a
// researcher sees, for firms like theirs, whether the estimates are unbiased
// and their intervals cover as they claim.

namespace structpf {

struct StudyDesign {
  ModelParams truth;    // sigma, r, mu, dt, delta of every firm
  double assetValue;    // V0 at the first observation
  double debt;          // K, the strike, constant
  double maturity;      // T, constant
  int observations;     // per firm
  int firms;            // N
  std::uint32_t seed;   // firm i (0-based) is simulated with seed + i, modulo 2^32
};

// The simulation seed of the 0-based firm i.
std::uint32_t StudyFirmSeed(const StudyDesign& design, int i);

// What the last observation of a simulated firm truly was: its asset value,
// and the default probability at that value and the true parameters,
// Phi(-DD) with DD = (ln V - ln K + (mu - sigma^2 / 2) T) / (sigma sqrt(T))
// at the firm's maturity, and the same with r in place of mu.
struct LastTruth {
  double assetValue;
  double pd;
  double pdRn;
};

// The design's firms, with the identifiers "1" to "N"; with `last`, the
// truth of each one's last observation, in the same order.
std::vector<FirmSeries> SimulateStudyFirms(const StudyDesign& design, std::vector<LastTruth>* last = nullptr);

// One parameter's estimates across the firms that were estimated.
struct ParameterSummary {
  double truth = 0.0;
  int firms = 0;           // estimated firms, the base of mean, bias, RMSE and spread
  double mean = 0.0;       // of the estimates
  double bias = 0.0;       // mean - truth
  double rmse = 0.0;       // sqrt(mean of (estimate - truth)^2)
  double spread = 0.0;     // standard deviation of the estimates (divisor firms - 1)
  int withStdError = 0;    // firms with a finite standard error
  double meanStdError = 0.0;  // over those
  int withInterval = 0;    // firms with an interval of either kind
  int profileIntervals = 0;   // of which profile intervals
  int covered = 0;         // intervals that hold the truth (ends included)
  int onEdge = 0;          // estimates on the edge of the search box
};

// How often the last observation's 95 % intervals of the asset value and
// the default probability (PanelFirmResult::lastIntervals) held the truth,
// over the results that are ok and have intervals; truth[i] is result i's.
struct LastIntervalSummary {
  int withInterval = 0;
  int assetValueCovered = 0;
  int pdCovered = 0;
  int pdRnCovered = 0;
};
LastIntervalSummary SummariseLastIntervals(const std::vector<PanelFirmResult>& results,
                                           const std::vector<LastTruth>& truth);

// sigma, mu and delta, in that order, over the results that are ok; a
// statistic without a firm to compute it from is not a number.
std::array<ParameterSummary, 3> SummariseStudy(const ModelParams& truth, const std::vector<PanelFirmResult>& results);

}  // namespace structpf
