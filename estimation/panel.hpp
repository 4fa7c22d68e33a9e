#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "estimate.hpp"
#include "data/firm.hpp"

// Many firms at once: each firm's estimation on a pool of threads, and the
// selection of one shard of a panel, so that a batch scheduler can spread a
// panel over machines. A firm's result depends only on its own data and the
// settings, never on the threads or the shard: every filter run reseeds the
// generator of its own thread.

namespace structpf {

// Every count-th firm, starting at the 0-based position index.
struct Shard {
  int index = 0;
  int count = 1;
};

// "I/N" with 0 <= I < N: the shard I of N. Throws std::invalid_argument with
// what was expected otherwise.
Shard ParseShard(std::string_view text);

// The 0-based positions of the shard's firms among nFirms, ascending.
std::vector<std::size_t> ShardMembers(std::size_t nFirms, const Shard& shard);

struct PanelSettings {
  EstimateSettings estimate;  // its threads are EstimatePanel's to set
  StartOverride start;  // applied to every firm; the rest from its own data
  int threads = 0;      // 0: one per core
  double horizon = kMaturityHorizon;  // of the credit measures at each estimate
  // When given and it turns true, no further firm is begun; those that run
  // finish. A firm not begun has ok false and the error kNotBegun.
  const std::atomic<bool>* stop = nullptr;
};

inline const char* const kNotBegun = "not estimated: the panel was stopped first";

struct PanelFirmResult {
  std::string id;
  bool ok = false;        // false: the estimation failed, see error
  FirmEstimate estimate;  // when ok
  CreditValues lastCredit{};  // when ok: LastCreditAt the estimate
  std::string error;      // when not ok: what failed
  std::string console;    // what the core printed and warned for this firm (ConsoleLog::Text)
};

// Called from the worker threads, one call at a time, after each firm; it
// must not throw.
using FirmDoneObserver = std::function<void(std::size_t done, std::size_t total)>;

// Estimates every firm, in parallel on settings.threads threads (never more
// than there are firms; a panel of fewer firms than threads shares the rest
// out among each firm's filter runs, RunThreads), and returns the results in
// the order of `firms`. A
// failure of one firm (a failed inversion, a firm too short for default
// start values) is that firm's result; the others go on. Each firm's console
// output is collected in its result instead of interleaving on the screen.
// Throws std::system_error when no thread can be started.
std::vector<PanelFirmResult> EstimatePanel(const std::vector<FirmSeries>& firms, const PanelSettings& settings,
                                           const FirmDoneObserver& onFirmDone = {});

// The most threads a panel accepts; far beyond any machine's cores.
constexpr int kMaxPanelThreads = 4096;

// The thread count for a request of `threads` (0: one per core) and nJobs jobs.
int ThreadCount(int threads, std::size_t nJobs);

// The threads inside each filter run of a panel of nFirms on a request of
// `threads` (0: one per core): what is left of the request once every firm
// has a thread of its own, shared out evenly, at least 1 and at most
// kMaxThreads.
int RunThreads(int threads, std::size_t nFirms);

}  // namespace structpf
