#include "panel.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <exception>
#include <mutex>
#include <new>
#include <stdexcept>
#include <thread>
#include <unordered_map>

#include "console_log.hpp"
#include "data/number_text.hpp"
#include "fit_firm.hpp"
#include "side_by_side.hpp"
#include "filter/run_options.hpp"
#include "model/console.hpp"

namespace structpf {
namespace {

// The threads a request of `threads` gets: 0 is one per core, and no
// request more than the cores present.
std::size_t Requested(int threads) {
  const int cores = CoresPresent();
  return static_cast<std::size_t>(threads > 0 && threads < cores ? threads : cores);
}

// One part: the observations [first, last] of the firm from the estimate
// of the part before (`before`, with its standard errors' scale) or, when
// there is none, from start values computed on the part's own data.
PanelFirmResult EstimatePart(const FirmSeries& firm, int first, int last, const PanelSettings& settings,
                             const FirmEstimate* before, const std::string& source) {
  PanelFirmResult result;
  result.id = firm.id;
  result.first = first;
  result.last = last;
  ConsoleLog log;
  {
    const ScopedConsole installed(log);
    const FirmView view = firm.View(first, last);
    try {
      const bool windowed = settings.windows.length > 0 && settings.windows.unit == WindowUnit::kObservations;
      if (windowed && view.nObs < settings.windows.length) {
        throw std::invalid_argument("the firm has " + Counted(static_cast<std::size_t>(view.nObs), "observation") +
                                    "; expected at least " + std::to_string(settings.windows.length) +
                                    " for one window");
      }
      if (view.nObs < std::max(settings.minObservations, kMinEstimationObservations)) {
        throw std::invalid_argument("the firm has " + TooFewObservations(view.nObs, settings.minObservations));
      }
      FitOptions options;
      options.horizon = settings.horizon;
      options.draws = settings.draws;
      options.place = [&](int k) { return ObservationPlace(firm, first + k, first, source); };
      const FreeParams* start = before != nullptr ? &before->estimate : nullptr;
      const StartOverride given =
          start != nullptr ? StartOverride{start->sigma, start->mu, start->delta} : settings.start;
      if (before != nullptr) {
        options.startStdError = before->stdError;
      }
      FirmFit fit = FitFirm(view, settings.estimate, given, options);
      result.estimate = std::move(fit.estimate);
      result.lastCredit = *fit.lastCredit;
      result.lastIntervals = fit.lastIntervals;
      result.ok = true;
    } catch (const std::bad_alloc&) {
      result.error = "out of memory";
    } catch (const std::exception& e) {
      result.error = e.what();
    }
  }
  result.console = log.Text();
  return result;
}

// A panel under way: each firm's parts, their results, and which of them
// are finished (recovered from a killed run's record, or computed).
struct PanelParts {
  std::vector<std::vector<std::pair<int, int>>> parts;
  std::vector<std::vector<PanelFirmResult>> results;
  std::vector<std::vector<bool>> finished;
  std::size_t total = 0;
  std::size_t done = 0;
};

PanelParts LayOut(const std::vector<FirmSeries>& firms, const Windows& windows, int minObservations) {
  PanelParts panel;
  for (const FirmSeries& firm : firms) {
    panel.parts.push_back(LayOutWindows(firm, windows, minObservations).parts);
    const std::size_t count = panel.parts.back().size();
    panel.results.emplace_back(count);
    panel.finished.emplace_back(count, false);
    panel.total += count;
  }
  return panel;
}

// The parts a killed run recorded, each in its place.
void Recover(PanelParts& panel, const std::vector<FirmSeries>& firms, const std::vector<std::string>& recovered) {
  std::unordered_map<std::string, std::size_t> position;
  for (std::size_t f = 0; f < firms.size(); ++f) {
    position.emplace(firms[f].id, f);
  }
  for (const std::string& payload : recovered) {
    PanelFirmResult r = PartFromPayload(payload);
    const auto it = position.find(r.id);
    const std::vector<std::pair<int, int>>* parts = it == position.end() ? nullptr : &panel.parts[it->second];
    const auto w = parts == nullptr ? 0
                                    : static_cast<std::size_t>(
                                          std::find(parts->begin(), parts->end(), std::make_pair(r.first, r.last)) -
                                          parts->begin());
    if (parts == nullptr || w == parts->size()) {
      throw std::invalid_argument("the recorded part of firm '" + r.id + "' at " + std::to_string(r.first) +
                                  " to " + std::to_string(r.last) + " is not a part of this panel");
    }
    const std::size_t f = it->second;
    r.firm = f;
    if (!panel.finished[f][w]) {
      ++panel.done;
    }
    panel.finished[f][w] = true;
    panel.results[f][w] = std::move(r);
  }
}

// The parts [begin, end) of one firm, run in order on one thread.
struct Task {
  std::size_t firm;
  std::size_t begin;
  std::size_t end;
};

// A warm-started firm's windows run in order, as one task; cold parts
// depend on nothing before them, so each is a task of its own and the
// threads stay busy to the end.
std::vector<Task> Tasks(const PanelParts& panel, bool warmStart) {
  std::vector<Task> tasks;
  for (std::size_t f = 0; f < panel.parts.size(); ++f) {
    if (warmStart) {
      tasks.push_back(Task{f, 0, panel.parts[f].size()});
    } else {
      for (std::size_t w = 0; w < panel.parts[f].size(); ++w) {
        tasks.push_back(Task{f, w, w + 1});
      }
    }
  }
  return tasks;
}

// Computes every part not yet finished, task by task side by side, recording
// each as it finishes. A record that cannot be kept ends the run: no part is
// begun after it, and what append threw is rethrown.
void Run(PanelParts& panel, const std::vector<Task>& tasks, const std::vector<FirmSeries>& firms,
         const PanelSettings& settings, const FirmDoneObserver& onFirmDone, const PanelRecord& record,
         const std::string& source) {
  // Threads left over once every task not yet ended has one go to each
  // part's filter runs: a firm's warm windows, a task of their own, take the
  // threads of those that ended before them (no bit depends on them).
  std::atomic<std::size_t> unfinished{tasks.size()};
  std::atomic<bool> abandoned{false};
  std::mutex doneMutex;
  const auto part = [&](std::size_t t, std::size_t /*thread*/) {
    struct Ended {
      std::atomic<std::size_t>& unfinished;
      ~Ended() { --unfinished; }
    } ended{unfinished};
    const std::size_t f = tasks[t].firm;
    for (std::size_t w = tasks[t].begin; w < tasks[t].end && !abandoned; ++w) {
      if (panel.finished[f][w]) {
        continue;
      }
      const std::pair<int, int> span = panel.parts[f][w];
      if (settings.stop != nullptr && settings.stop->load()) {
        PanelFirmResult& r = panel.results[f][w];
        r.id = firms[f].id;
        r.firm = f;
        r.first = span.first;
        r.last = span.second;
        r.error = kNotBegun;
        continue;
      }
      const PanelFirmResult* before = w > 0 ? &panel.results[f][w - 1] : nullptr;
      const FirmEstimate* warm =
          settings.windows.warmStart && before != nullptr && before->ok ? &before->estimate : nullptr;
      PanelSettings each = settings;
      each.estimate.threads = RunThreads(settings.threads, unfinished.load());
      PanelFirmResult r = EstimatePart(firms[f], span.first, span.second, each, warm, source);
      r.firm = f;
      const std::lock_guard<std::mutex> lock(doneMutex);
      try {
        if (record.append) {
          record.append(PartPayload(r));
        }
      } catch (...) {
        abandoned = true;
        throw;
      }
      panel.results[f][w] = std::move(r);
      panel.finished[f][w] = true;
      if (onFirmDone) {
        onFirmDone(++panel.done, panel.total);
      }
    }
  };
  RunSideBySide(tasks.size(), ThreadCount(settings.threads, tasks.size()), part);
}

// The results in the order of the firms, a firm's parts in order.
std::vector<PanelFirmResult> Collect(PanelParts& panel) {
  std::vector<PanelFirmResult> all;
  all.reserve(panel.total);
  for (std::vector<PanelFirmResult>& firmResults : panel.results) {
    for (PanelFirmResult& r : firmResults) {
      all.push_back(std::move(r));
    }
  }
  return all;
}

}  // namespace

int ThreadCount(int threads, std::size_t nJobs) {
  const std::size_t count = std::min(std::max<std::size_t>(Requested(threads), 1), std::max<std::size_t>(nJobs, 1));
  return static_cast<int>(count);
}

int RunThreads(int threads, std::size_t nFirms) {
  const std::size_t each = Requested(threads) / std::max<std::size_t>(nFirms, 1);
  return static_cast<int>(std::min<std::size_t>(std::max<std::size_t>(each, 1), kMaxThreads));
}

std::vector<PanelFirmResult> EstimatePanel(const std::vector<FirmSeries>& firms, const PanelSettings& settings,
                                           const FirmDoneObserver& onFirmDone, const PanelRecord& record,
                                           const std::string& source) {
  PanelParts panel = LayOut(firms, settings.windows, settings.minObservations);
  Recover(panel, firms, record.recovered);
  Run(panel, Tasks(panel, settings.windows.warmStart), firms, settings, onFirmDone, record, source);
  return Collect(panel);
}

WatchedPanel EstimatePanelWatched(const std::vector<FirmSeries>& firms, PanelSettings settings,
                                  const std::function<bool()>& interrupted, const FirmDoneObserver& onFirmDone) {
  std::atomic<bool> stop{false};
  std::atomic<bool> finished{false};
  settings.stop = &stop;
  WatchedPanel watched;
  std::exception_ptr failure;
  std::thread runner([&] {
    try {
      watched.results = EstimatePanel(firms, settings, onFirmDone);
    } catch (...) {
      failure = std::current_exception();
    }
    finished = true;
  });
  while (!finished.load()) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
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
