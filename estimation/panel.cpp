/*
 * Estimates many firms in parts on worker threads and gathers the results. EstimatePanel lays out
 * the parts, puts recovered ones in place, and has RunTasks call EstimatePart for the work, with a
 * thread share for the filter runs inside each part. EstimatePanelWatched runs the same thing on a
 * separate thread and polls for an interrupt, the two threads sharing one stop flag and one
 * finished flag.
 */
#include "panel.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <exception>
#include <thread>

#include "fit_firm.hpp"
#include "panel_steps.hpp"
#include "filter/run_options.hpp"

namespace structpf {
namespace {

// The threads a request of `threads` gets: 0 is one per core, and no
// request more than the cores present.
std::size_t Requested(int threads) {
  const int cores = CoresPresent();
  // Zero, a negative request and a request of at least the core count all give the core count.
  return static_cast<std::size_t>(threads > 0 && threads < cores ? threads : cores);
}

// One part: the observations [first, last] of the firm from the estimate
// of the part before (`before`, with its standard errors' scale) or, when
// there is none, from start values computed on the part's own data.
PanelFirmResult EstimatePart(const FirmSeries& firm, int first, int last, const PanelSettings& settings,
                             const FirmEstimate* before, const std::string& source) {
  return ComputePart<PanelFirmResult>(
      firm, first, last, settings.windows, settings.minObservations, "an estimation",
      [&](const FirmView& view, PanelFirmResult& result) {
        FitOptions options;
        options.horizon = settings.horizon;
        options.draws = settings.draws;
        // k counts from the part's first observation, so first + k is the position in the firm's
        // whole series. The captured references stay valid because FitFirm is called within this
        // scope.
        options.place = [&](int k) { return ObservationPlace(firm, first + k, first, source); };
        const FreeParams* start = before != nullptr ? &before->estimate : nullptr;
        // An earlier part's estimate takes precedence over settings.start, which therefore applies
        // only where there is no estimate to continue from.
        const StartOverride given =
            start != nullptr ? StartOverride{start->sigma, start->mu, start->delta} : settings.start;
        if (before != nullptr) {
          options.startStdError = before->stdError;
        }
        FirmFit fit = FitFirm(view, settings.estimate, given, options);
        result.estimate = std::move(fit.estimate);
        result.lastCredit = *fit.lastCredit;
        result.lastIntervals = fit.lastIntervals;
      });
}

}  // namespace

int ThreadCount(int threads, std::size_t nJobs) {
  // Both sides are raised to 1, so an empty job list still gets one thread.
  const std::size_t count = std::min(std::max<std::size_t>(Requested(threads), 1), std::max<std::size_t>(nJobs, 1));
  return static_cast<int>(count);
}

int RunThreads(int threads, std::size_t nFirms) {
  // Whole division: 16 threads over 3 firms give 5 each before the cap, and over 20 firms give 0,
  // which is raised to 1.
  const std::size_t each = Requested(threads) / std::max<std::size_t>(nFirms, 1);
  return static_cast<int>(std::min<std::size_t>(std::max<std::size_t>(each, 1), kMaxThreads));
}

std::vector<PanelFirmResult> EstimatePanel(const std::vector<FirmSeries>& firms, const PanelSettings& settings,
                                           const FirmDoneObserver& onFirmDone, const PanelRecord& record,
                                           const std::string& source) {
  PanelRun<PanelFirmResult> run = LayOutRun<PanelFirmResult>(firms, settings.windows, settings.minObservations);
  Recover(run, record.recovered, PartFromPayload);
  const std::vector<PanelTask> tasks = Tasks(run.layout, settings.windows.warmStart);
  RunTasks(run, tasks, firms, settings.threads, settings.stop, onFirmDone, record, PartPayload,
           [&](std::size_t f, std::size_t w, const PanelFirmResult* before, int inner) {
             // A part whose predecessor failed gets no warm start and falls back to
             // settings.start.
             const FirmEstimate* warm =
                 settings.windows.warmStart && before != nullptr && before->ok ? &before->estimate : nullptr;
             // A copy for each part, since the inner thread count is set per call while other
             // workers read the shared settings.
             PanelSettings each = settings;
             each.estimate.threads = inner;
             const std::pair<int, int> span = run.layout.parts[f][w];
             return EstimatePart(firms[f], span.first, span.second, each, warm, source);
           });
  return Collect(run);
}

WatchedPanel EstimatePanelWatched(const std::vector<FirmSeries>& firms, PanelSettings settings,
                                  const std::function<bool()>& interrupted, const FirmDoneObserver& onFirmDone) {
  std::atomic<bool> stop{false};
  std::atomic<bool> finished{false};
  // Replaces any stop flag the caller had set in its settings. The flag lives in this function's
  // frame, so the runner must be joined before returning.
  settings.stop = &stop;
  WatchedPanel watched;
  std::exception_ptr failure;
  std::thread runner([&] {
    try {
      watched.results = EstimatePanel(firms, settings, onFirmDone);
    } catch (...) {
      // An exception leaving a thread's function would end the program, so it is carried over and
      // rethrown after the join.
      failure = std::current_exception();
    }
    // Set on both paths, after the results or the failure are written; otherwise the loop below
    // would never end.
    finished = true;
  });
  while (!finished.load()) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // Once true, `interrupted` is not asked again. An interrupt noticed just as the last part ends
    // still sets the flag, although the results may be complete.
    if (!watched.interrupted && interrupted()) {
      watched.interrupted = true;
      stop = true;
    }
  }
  runner.join();
  if (failure) {
    std::rethrow_exception(failure);
  }
  return watched;
}

}  // namespace structpf
