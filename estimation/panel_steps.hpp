#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <exception>
#include <mutex>
#include <new>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "console_log.hpp"
#include "data/firm.hpp"
#include "data/number_text.hpp"
#include "model/console.hpp"
#include "panel.hpp"
#include "side_by_side.hpp"
#include "windows.hpp"

// The steps of every panel, whatever its parts compute (an estimate, a
// posterior): lay out each firm's parts, recover those a killed run
// recorded, cut the rest into tasks, run the tasks side by side recording
// each part as it finishes, and collect the results in the order of the
// firms. A part's result type carries id, firm, first, last and error as
// PanelFirmResult does.

namespace structpf {

// Each firm's parts, and which of them are finished (recovered from a
// killed run's record, or computed).
struct PanelLayout {
  std::vector<std::vector<std::pair<int, int>>> parts;
  std::vector<std::vector<bool>> finished;
  std::unordered_map<std::string, std::size_t> position;  // of each firm's id
  std::size_t total = 0;
  std::size_t done = 0;
};

// Each firm's parts as LayOutWindows lays them out (and throws).
PanelLayout LayOut(const std::vector<FirmSeries>& firms, const Windows& windows, int minObservations);

// Where a recorded part of firm `id` at [first, last] belongs, as (firm, part);
// throws std::invalid_argument when it is no part of this panel.
std::pair<std::size_t, std::size_t> RecordedPlace(const PanelLayout& layout, const std::string& id, int first,
                                                  int last);

// The parts [begin, end) of one firm, run in order on one thread.
struct PanelTask {
  std::size_t firm;
  std::size_t begin;
  std::size_t end;
};

// A warm-started firm's windows run in order, as one task; cold parts
// depend on nothing before them, so each is a task of its own and the
// threads stay busy to the end.
std::vector<PanelTask> Tasks(const PanelLayout& layout, bool warmStart);

template <class Part>
struct PanelRun {
  PanelLayout layout;
  std::vector<std::vector<Part>> results;
};

template <class Part>
PanelRun<Part> LayOutRun(const std::vector<FirmSeries>& firms, const Windows& windows, int minObservations) {
  PanelRun<Part> run{LayOut(firms, windows, minObservations), {}};
  for (const std::vector<std::pair<int, int>>& parts : run.layout.parts) {
    run.results.emplace_back(parts.size());
  }
  return run;
}

// The parts a killed run recorded, each read by `read` (a payload to a Part)
// and put in its place.
template <class Part, class Read>
void Recover(PanelRun<Part>& run, const std::vector<std::string>& recovered, const Read& read) {
  for (const std::string& payload : recovered) {
    Part r = read(payload);
    const auto [f, w] = RecordedPlace(run.layout, r.id, r.first, r.last);
    r.firm = f;
    if (!run.layout.finished[f][w]) {
      ++run.layout.done;
    }
    run.layout.finished[f][w] = true;
    run.results[f][w] = std::move(r);
  }
}

// One part as the panel keeps it: the firm's observations [first, last],
// checked to be enough for one window of observations and to hold
// minObservations (for
// `purpose`, such as "an estimation": TooFewObservations), then
// fill(view, result) on a console of the part's own; what fill throws is the
// part's error.
template <class Part, class Fill>
Part ComputePart(const FirmSeries& firm, int first, int last, const Windows& windows, int minObservations,
                 const char* purpose, const Fill& fill) {
  Part result;
  result.id = firm.id;
  result.first = first;
  result.last = last;
  ConsoleLog log;
  {
    const ScopedConsole installed(log);
    const FirmView view = firm.View(first, last);
    try {
      if (windows.length > 0 && windows.unit == WindowUnit::kObservations && view.nObs < windows.length) {
        throw std::invalid_argument("the firm has " + Counted(static_cast<std::size_t>(view.nObs), "observation") +
                                    "; expected at least " + std::to_string(windows.length) + " for one window");
      }
      if (view.nObs < std::max(minObservations, kMinEstimationObservations)) {
        throw std::invalid_argument("the firm has " + TooFewObservations(view.nObs, minObservations, purpose));
      }
      fill(view, result);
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

// Computes every part not yet finished, task by task side by side on
// ThreadCount(threads, tasks) threads: compute(f, w, before, inner) gives
// part w of firm f, `before` the firm's part before it (or null), `inner` the
// threads left over for the part's own runs once every task not yet ended
// has one (RunThreads): a firm's warm windows, a task of their own, take the
// threads of those that ended before them, so no bit may depend on them. Each
// part is recorded
// by record.append(write(part)) as it finishes. Once `stop` is true no
// further part is begun: those not begun have the error kNotBegun. A record
// that cannot be kept ends the run: no part is begun after it, and what
// append threw is rethrown.
template <class Part, class Write, class Compute>
void RunTasks(PanelRun<Part>& run, const std::vector<PanelTask>& tasks, const std::vector<FirmSeries>& firms,
              int threads, const std::atomic<bool>* stop, const FirmDoneObserver& onDone, const PanelRecord& record,
              const Write& write, const Compute& compute) {
  std::atomic<std::size_t> unfinished{tasks.size()};
  std::atomic<bool> abandoned{false};
  std::mutex doneMutex;
  PanelLayout& layout = run.layout;
  const auto part = [&](std::size_t t, std::size_t /*thread*/) {
    struct Ended {
      std::atomic<std::size_t>& unfinished;
      ~Ended() { --unfinished; }
    } ended{unfinished};
    const std::size_t f = tasks[t].firm;
    for (std::size_t w = tasks[t].begin; w < tasks[t].end && !abandoned; ++w) {
      if (layout.finished[f][w]) {
        continue;
      }
      const std::pair<int, int> span = layout.parts[f][w];
      if (stop != nullptr && stop->load()) {
        Part& r = run.results[f][w];
        r.id = firms[f].id;
        r.firm = f;
        r.first = span.first;
        r.last = span.second;
        r.error = kNotBegun;
        continue;
      }
      Part r = compute(f, w, w > 0 ? &run.results[f][w - 1] : nullptr, RunThreads(threads, unfinished.load()));
      r.firm = f;
      const std::lock_guard<std::mutex> lock(doneMutex);
      try {
        if (record.append) {
          record.append(write(r));
        }
      } catch (...) {
        abandoned = true;
        throw;
      }
      run.results[f][w] = std::move(r);
      layout.finished[f][w] = true;
      if (onDone) {
        onDone(++layout.done, layout.total);
      }
    }
  };
  RunSideBySide(tasks.size(), ThreadCount(threads, tasks.size()), part);
}

// The results in the order of the firms, a firm's parts in order.
template <class Part>
std::vector<Part> Collect(PanelRun<Part>& run) {
  std::vector<Part> all;
  all.reserve(run.layout.total);
  for (std::vector<Part>& firmResults : run.results) {
    for (Part& r : firmResults) {
      all.push_back(std::move(r));
    }
  }
  return all;
}

}  // namespace structpf
