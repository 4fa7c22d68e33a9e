#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "estimate.hpp"
#include "data/firm.hpp"
#include "panel_part.hpp"
#include "windows.hpp"
#include "state_intervals.hpp"

// Many firms at once: each firm's estimation (on its whole series, or on
// rolling windows of it) on a pool of threads, and
// the record of each finished part, so that a run killed midway takes up
// where it stopped. A result depends only on its firm's data and the
// settings, never on the threads, the shard or an interruption: every filter
// run reseeds the generator of its own thread, and warm-started windows of a
// firm run in order on one thread.

namespace structpf {

struct PanelSettings {
  EstimateSettings estimate;  // its threads are EstimatePanel's to set
  StartOverride start;  // applied to every firm (its first window); the rest from its own data
  int threads = 0;      // 0: one per core
  Windows windows;
  double horizon = kMaturityHorizon;  // of the credit measures at each estimate
  // When given and it turns true, no further firm is begun; those that run
  // finish. A firm not begun has ok false and the error kNotBegun.
  const std::atomic<bool>* stop = nullptr;
  // A part of fewer observations is not estimated: a firm's is a failed
  // result whose error says its count, a window of months is skipped
  // (LayOutWindows); at least kMinEstimationObservations.
  int minObservations = kDefaultMinObservations;
  int draws = kDefaultDraws;  // of the pooled intervals at each estimate (FitOptions::draws)
};

inline const char* const kNotBegun = "not estimated: the panel was stopped first";

// The record of a run's finished parts: recovered holds the payloads a
// killed run of the same settings recorded (a journal's, say), and append,
// when set, is called with each newly finished part's payload, one call at a
// time; a part is taken as finished once append has returned. Recorded parts
// are not computed again.
struct PanelRecord {
  std::vector<std::string> recovered;
  std::function<void(const std::string& payload)> append;
};

// Called from the worker threads, one call at a time, after each part; it
// must not throw. done counts the recovered parts too.
using FirmDoneObserver = std::function<void(std::size_t done, std::size_t total)>;

// Estimates every firm (each of its windows), in parallel on
// settings.threads threads (never more than there are tasks or cores; a
// panel of fewer tasks than threads shares the rest out among each part's
// filter runs, RunThreads), and returns the results in the order of
// `firms`, a firm's windows in order. A failure of one firm (too few observations, a failed
// inversion, a filter that stops at every point tried, named by its
// observation and, when the firm has its lines, its line in `source`) is that
// part's result; the others go on. Each part's console output is collected in
// its result instead of interleaving on the screen. Throws std::system_error
// when no thread can be started, std::invalid_argument for a recovered
// payload that is not a part of this panel or windows of months on a firm
// without dates (LayOutWindows), and what append throws.
std::vector<PanelFirmResult> EstimatePanel(const std::vector<FirmSeries>& firms, const PanelSettings& settings,
                                           const FirmDoneObserver& onFirmDone = {}, const PanelRecord& record = {},
                                           const std::string& source = {});

// EstimatePanel on a thread of its own, for a front end whose own thread
// must stay free to notice an interrupt: this thread asks `interrupted`
// every 50 ms until the panel ends, and the first true stops the panel from
// beginning further parts (those under way finish). `interrupted` is called
// on this thread only, so it may call its host, and must not throw.
// Rethrows what EstimatePanel threw.
struct WatchedPanel {
  std::vector<PanelFirmResult> results;
  bool interrupted = false;
};
WatchedPanel EstimatePanelWatched(const std::vector<FirmSeries>& firms, PanelSettings settings,
                                  const std::function<bool()>& interrupted, const FirmDoneObserver& onFirmDone = {});

// The thread count for a request of `threads` (0: one per core) and nJobs
// jobs: no more than the jobs and the cores present (CoresPresent).
int ThreadCount(int threads, std::size_t nJobs);

// The threads of each firm's filter runs in a panel of nFirms on a request
// of `threads` (0: one per core), the request taken as ThreadCount takes
// it: what is left once every firm has a thread of its own, shared out
// evenly, at least 1 and at most kMaxThreads. Each run uses ThreadsOfRun of
// it.
int RunThreads(int threads, std::size_t nFirms);

}  // namespace structpf
