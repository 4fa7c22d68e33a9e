#pragma once

#include <atomic>
#include <cstddef>
#include <string>
#include <vector>

#include "data/firm.hpp"
#include "panel.hpp"
#include "sample.hpp"

// Many firms' posteriors at once, as EstimatePanel estimates them: the same
// parts, tasks, threads, record and recovery, a posterior in place of an
// estimate.

namespace structpf {

// One part of a panel's posterior: a firm, or one window of a firm.
struct PanelPosterior {
  std::string id;
  std::size_t firm = 0;  // its position among the firms given
  int first = 0;         // 0-based positions of the part's first and last observation
  int last = -1;
  bool ok = false;
  FirmPosterior posterior;  // when ok
  std::string error;        // when not ok: what failed, and where
  std::string console;      // what the core printed for this part

  int observations() const { return last - first + 1; }
};

struct SamplePanelSettings {
  SampleSettings sample;  // its threads are SamplePanel's to set
  StartOverride start;    // of every part's maximum-likelihood search; the rest from its own data
  int threads = 0;        // 0: one per core
  Windows windows;        // cold: windows.warmStart is not taken
  // A part of fewer observations is not sampled, as PanelSettings'.
  int minObservations = kDefaultMinObservations;
  // When given and it turns true, no further part is begun; those not begun
  // have the error kNotBegun.
  const std::atomic<bool>* stop = nullptr;
};

// Samples every firm (each of its windows) as EstimatePanel estimates them:
// the parts side by side on settings.threads threads, the threads left over
// inside each part's chains, the results in the order of `firms`; a failed
// part is that part's result, the others go on; recorded parts
// (record.recovered) are not sampled again and each new one is appended as
// it finishes. Throws what EstimatePanel throws for its threads and record.
std::vector<PanelPosterior> SamplePanel(const std::vector<FirmSeries>& firms, const SamplePanelSettings& settings,
                                        const FirmDoneObserver& onDone = {}, const PanelRecord& record = {},
                                        const std::string& source = {});

// A part as a record's payload, and back (the summary recomputed from the
// draws, the same bits); throws std::invalid_argument for a payload that is
// not one, or one of another count of chains.
std::string PosteriorPayload(const PanelPosterior& part, int chains);
PanelPosterior PosteriorFromPayload(const std::string& payload, int chains);

}  // namespace structpf
