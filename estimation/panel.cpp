#include "panel.hpp"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <exception>
#include <mutex>
#include <new>
#include <stdexcept>
#include <thread>
#include <unordered_map>

#include <nlohmann/json.hpp>

#include "console_log.hpp"
#include "record_json.hpp"
#include "filter/run_options.hpp"
#include "model/console.hpp"

namespace structpf {
namespace {

bool ParseCount(std::string_view text, int& value) {
  if (text.empty()) {
    return false;
  }
  const auto result = std::from_chars(text.data(), text.data() + text.size(), value);
  return result.ec == std::errc() && result.ptr == text.data() + text.size();
}

// An interval as [lower, upper, kind, lower at the edge, upper at the edge].
Json IntervalRecord(const Interval& i) {
  return Json::array({Exact(i.lower), Exact(i.upper), IntervalKindName(i.kind), i.lowerAtEdge, i.upperAtEdge});
}

Interval FromIntervalRecord(const Json& a) {
  Interval i{FromExact(a.at(0)), FromExact(a.at(1))};
  const std::string kind = a.at(2).get<std::string>();
  bool known = false;
  for (const IntervalKind k : {IntervalKind::kNone, IntervalKind::kWald, IntervalKind::kProfile}) {
    if (kind == IntervalKindName(k)) {
      i.kind = k;
      known = true;
    }
  }
  if (!known) {
    throw std::invalid_argument("'" + kind + "' in a recorded part is not a kind of interval");
  }
  i.lowerAtEdge = a.at(3).get<bool>();
  i.upperAtEdge = a.at(4).get<bool>();
  return i;
}

std::string Payload(const PanelFirmResult& r) {
  Json record = {{"firm", r.id}, {"first", r.first}, {"last", r.last}, {"ok", r.ok}};
  if (r.ok) {
    const FirmEstimate& e = r.estimate;
    record["start"] = Triple(e.start);
    record["estimate"] = Triple(e.estimate);
    record["se"] = Triple(e.stdError);
    record["loglik"] = Exact(e.logLik);
    record["evaluations"] = e.evaluations;
    record["hessian_evaluations"] = e.hessianEvaluations;
    record["profile_evaluations"] = e.profileEvaluations;
    Json intervals = Json::array();
    for (const Interval& i : e.interval) {
      intervals.push_back(IntervalRecord(i));
    }
    record["intervals"] = std::move(intervals);
    record["on_edge"] = Json::array({e.onEdge[0], e.onEdge[1], e.onEdge[2]});
    record["elapsed"] = Exact(e.elapsedSeconds);
    record["note"] = e.note;
    Json credit = Json::array();
    for (const double x : r.lastCredit) {
      credit.push_back(Exact(x));
    }
    record["credit"] = std::move(credit);
  } else {
    record["error"] = r.error;
  }
  record["console"] = r.console;
  return record.dump();
}

PanelFirmResult FromPayload(const std::string& payload) {
  try {
    const Json record = Json::parse(payload);
    PanelFirmResult r;
    r.id = record.at("firm").get<std::string>();
    r.first = record.at("first").get<int>();
    r.last = record.at("last").get<int>();
    r.ok = record.at("ok").get<bool>();
    if (r.ok) {
      FirmEstimate& e = r.estimate;
      e.start = FromTriple(record.at("start"));
      e.estimate = FromTriple(record.at("estimate"));
      e.stdError = FromTriple(record.at("se"));
      e.logLik = FromExact(record.at("loglik"));
      e.evaluations = record.at("evaluations").get<int>();
      e.hessianEvaluations = record.at("hessian_evaluations").get<int>();
      e.profileEvaluations = record.at("profile_evaluations").get<int>();
      for (std::size_t i = 0; i < e.interval.size(); ++i) {
        e.interval[i] = FromIntervalRecord(record.at("intervals").at(i));
        e.onEdge[i] = record.at("on_edge").at(i).get<bool>();
      }
      e.elapsedSeconds = FromExact(record.at("elapsed"));
      e.note = record.at("note").get<std::string>();
      const Json& credit = record.at("credit");
      if (credit.size() != r.lastCredit.size()) {
        throw std::invalid_argument("a recorded part holds " + std::to_string(credit.size()) + " credit measures");
      }
      for (std::size_t i = 0; i < r.lastCredit.size(); ++i) {
        r.lastCredit[i] = FromExact(credit[i]);
      }
    } else {
      r.error = record.at("error").get<std::string>();
    }
    r.console = record.at("console").get<std::string>();
    return r;
  } catch (const nlohmann::json::exception& e) {
    throw std::invalid_argument(std::string("a recorded part is not one of a panel's results: ") + e.what());
  }
}

// One part: the observations [first, last] of the firm from `start` (or,
// when there is none, from start values computed on the part's own data).
PanelFirmResult EstimatePart(const FirmSeries& firm, int first, int last, const PanelSettings& settings,
                             const FreeParams* start, const std::string& source) {
  PanelFirmResult result;
  result.id = firm.id;
  result.first = first;
  result.last = last;
  ConsoleLog log;
  {
    const ScopedConsole installed(log);
    const FirmView view = SliceOf(firm, first, last);
    try {
      const bool windowed = settings.windows.length > 0;
      const int needed = windowed ? settings.windows.length : kMinEstimationObservations;
      if (view.nObs < needed) {
        throw std::invalid_argument("the firm has " + std::to_string(view.nObs) +
                                    " observations; expected at least " + std::to_string(needed) +
                                    (windowed ? " for one window" : " for an estimation"));
      }
      const FreeParams from = start != nullptr ? *start
                                               : ResolveStart(view, settings.estimate.r, settings.estimate.dt,
                                                              settings.start);
      result.estimate = EstimateFirm(view, settings.estimate, from);
      const EstimateSettings& e = settings.estimate;
      result.lastCredit = LastCreditAt(view, e.r, e.dt, e.particles, e.seed, result.estimate.estimate, settings.horizon);
      result.ok = true;
    } catch (const FilterStopError& e) {
      result.error = FilterStopMessage(view, e.observation, e.evaluations,
                                       PlaceOf(firm, first + e.observation, first, source));
    } catch (const std::bad_alloc&) {
      result.error = "out of memory";
    } catch (const std::exception& e) {
      result.error = e.what();
    }
  }
  result.console = log.Text();
  return result;
}

}  // namespace

FirmView SliceOf(const FirmSeries& firm, int first, int last) {
  const auto k = static_cast<std::size_t>(first);
  return FirmView{firm.equity.data() + k, firm.debt.data() + k, firm.maturity.data() + k, last - first + 1};
}

std::string PlaceOf(const FirmSeries& firm, int k, int first, const std::string& source) {
  std::string place;
  if (first > 0) {
    place = "position " + std::to_string(k + 1) + " in the firm's series";
  }
  const auto at = static_cast<std::size_t>(k);
  if (at < firm.lines.size()) {
    place += (place.empty() ? "" : ", ") + std::string("line ") + std::to_string(firm.lines[at]) +
             (source.empty() ? std::string() : " of " + source);
  }
  return place;
}

std::vector<std::pair<int, int>> PanelParts(const FirmSeries& firm, const Windows& windows) {
  const int n = static_cast<int>(firm.equity.size());
  std::vector<std::pair<int, int>> parts;
  if (windows.length <= 0 || n < windows.length) {
    parts.emplace_back(0, n - 1);
    return parts;
  }
  for (int s = 0; n - s >= windows.length; s += windows.step) {
    parts.emplace_back(s, s + windows.length - 1);
    if (windows.step <= 0) {
      break;
    }
  }
  return parts;
}

Shard ParseShard(std::string_view text) {
  const std::size_t slash = text.find('/');
  Shard shard;
  if (slash == std::string_view::npos || !ParseCount(text.substr(0, slash), shard.index) ||
      !ParseCount(text.substr(slash + 1), shard.count) || shard.count < 1 || shard.index < 0 ||
      shard.index >= shard.count) {
    throw std::invalid_argument("'" + std::string(text) +
                                "' is not a shard; expected I/N with whole numbers 0 <= I < N, e.g. 0/4");
  }
  return shard;
}

std::vector<std::size_t> ShardMembers(std::size_t nFirms, const Shard& shard) {
  std::vector<std::size_t> members;
  for (auto i = static_cast<std::size_t>(shard.index); i < nFirms; i += static_cast<std::size_t>(shard.count)) {
    members.push_back(i);
  }
  return members;
}

std::size_t PartCount(int nObs, const Windows& windows) {
  if (windows.length <= 0 || nObs < windows.length || windows.step <= 0) {
    return 1;
  }
  return static_cast<std::size_t>((nObs - windows.length) / windows.step + 1);
}

int ThreadCount(int threads, std::size_t nJobs) {
  std::size_t count = threads > 0 ? static_cast<std::size_t>(threads) : std::thread::hardware_concurrency();
  count = std::min(std::max<std::size_t>(count, 1), std::max<std::size_t>(nJobs, 1));
  return static_cast<int>(count);
}

int RunThreads(int threads, std::size_t nFirms) {
  const std::size_t budget = threads > 0 ? static_cast<std::size_t>(threads) : std::thread::hardware_concurrency();
  const std::size_t each = budget / std::max<std::size_t>(nFirms, 1);
  return static_cast<int>(std::min<std::size_t>(std::max<std::size_t>(each, 1), kMaxThreads));
}

std::vector<PanelFirmResult> EstimatePanel(const std::vector<FirmSeries>& firms, const PanelSettings& settings,
                                           const FirmDoneObserver& onFirmDone, const PanelRecord& record,
                                           const std::string& source) {
  // Each firm's parts, and which of them a killed run finished.
  std::vector<std::vector<std::pair<int, int>>> parts(firms.size());
  std::vector<std::vector<PanelFirmResult>> results(firms.size());
  std::vector<std::vector<bool>> finished(firms.size());
  std::unordered_map<std::string, std::size_t> position;
  std::size_t total = 0;
  for (std::size_t f = 0; f < firms.size(); ++f) {
    parts[f] = PanelParts(firms[f], settings.windows);
    results[f].resize(parts[f].size());
    finished[f].assign(parts[f].size(), false);
    position.emplace(firms[f].id, f);
    total += parts[f].size();
  }
  std::size_t done = 0;
  for (const std::string& payload : record.recovered) {
    PanelFirmResult r = FromPayload(payload);
    const auto it = position.find(r.id);
    const auto& ps = it == position.end() ? parts[0] : parts[it->second];
    const auto part = std::find(ps.begin(), ps.end(), std::make_pair(r.first, r.last));
    if (it == position.end() || part == ps.end()) {
      throw std::invalid_argument("the recorded part of firm '" + r.id + "' at " + std::to_string(r.first) +
                                  " to " + std::to_string(r.last) + " is not a part of this panel");
    }
    const auto w = static_cast<std::size_t>(part - ps.begin());
    r.firm = it->second;
    if (!finished[it->second][w]) {
      ++done;
    }
    finished[it->second][w] = true;
    results[it->second][w] = std::move(r);
  }

  std::atomic<std::size_t> next{0};
  std::atomic<bool> abandoned{false};  // a record could not be kept: end the run
  std::mutex doneMutex;
  std::exception_ptr failure;
  // A warm-started firm's windows run in order, as one task; cold parts
  // depend on nothing before them, so each is a task of its own and the
  // threads stay busy to the end.
  struct Task {
    std::size_t firm;
    std::size_t begin;
    std::size_t end;
  };
  std::vector<Task> tasks;
  for (std::size_t f = 0; f < firms.size(); ++f) {
    if (settings.windows.warmStart) {
      tasks.push_back(Task{f, 0, parts[f].size()});
    } else {
      for (std::size_t w = 0; w < parts[f].size(); ++w) {
        tasks.push_back(Task{f, w, w + 1});
      }
    }
  }
  // Threads left over once every task has one go to each part's filter runs.
  PanelSettings each = settings;
  each.estimate.threads = RunThreads(settings.threads, tasks.size());
  const auto work = [&] {
    for (std::size_t t = next++; t < tasks.size() && !abandoned; t = next++) {
      const std::size_t f = tasks[t].firm;
      for (std::size_t w = tasks[t].begin; w < tasks[t].end && !abandoned; ++w) {
        if (finished[f][w]) {
          continue;
        }
        if (settings.stop != nullptr && settings.stop->load()) {
          PanelFirmResult& r = results[f][w];
          r.id = firms[f].id;
          r.firm = f;
          r.first = parts[f][w].first;
          r.last = parts[f][w].second;
          r.error = kNotBegun;
          continue;
        }
        const PanelFirmResult* before = w > 0 ? &results[f][w - 1] : nullptr;
        const FreeParams* start =
            settings.windows.warmStart && before != nullptr && before->ok ? &before->estimate.estimate : nullptr;
        PanelFirmResult r = EstimatePart(firms[f], parts[f][w].first, parts[f][w].second, each, start, source);
        r.firm = f;
        const std::lock_guard<std::mutex> lock(doneMutex);
        try {
          if (record.append) {
            record.append(Payload(r));
          }
        } catch (...) {
          failure = std::current_exception();
          abandoned = true;
          return;
        }
        results[f][w] = std::move(r);
        finished[f][w] = true;
        if (onFirmDone) {
          onFirmDone(++done, total);
        }
      }
    }
  };
  const int nThreads = ThreadCount(settings.threads, tasks.size());
  std::vector<std::thread> pool;
  // Reserved before any thread runs, so that a failure to start one (no
  // thread left, or no memory for its state) is the only failure below and
  // never leaves a running thread unjoined.
  pool.reserve(static_cast<std::size_t>(nThreads));
  try {
    for (int t = 0; t < nThreads; ++t) {
      pool.emplace_back(work);
    }
  } catch (const std::exception&) {
    // The threads that did start take every firm; with none, give up.
    if (pool.empty()) {
      throw;
    }
  }
  for (std::thread& thread : pool) {
    thread.join();
  }
  if (failure) {
    std::rethrow_exception(failure);
  }
  std::vector<PanelFirmResult> all;
  all.reserve(total);
  for (auto& firmResults : results) {
    for (PanelFirmResult& r : firmResults) {
      all.push_back(std::move(r));
    }
  }
  return all;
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
