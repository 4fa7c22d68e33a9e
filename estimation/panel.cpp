#include "panel.hpp"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <exception>
#include <mutex>
#include <new>
#include <stdexcept>
#include <thread>

#include "console_log.hpp"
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

PanelFirmResult EstimateOne(const FirmSeries& firm, const PanelSettings& settings) {
  PanelFirmResult result;
  result.id = firm.id;
  ConsoleLog log;
  {
    const ScopedConsole installed(log);
    try {
      const FirmView view = firm.View();
      const FreeParams start = ResolveStart(view, settings.estimate.r, settings.estimate.dt, settings.start);
      result.estimate = EstimateFirm(view, settings.estimate, start);
      const EstimateSettings& e = settings.estimate;
      result.lastCredit = LastCreditAt(view, e.r, e.dt, e.particles, e.seed, result.estimate.estimate, settings.horizon);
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

}  // namespace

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
                                           const FirmDoneObserver& onFirmDone) {
  std::vector<PanelFirmResult> results(firms.size());
  PanelSettings each = settings;
  each.estimate.threads = RunThreads(settings.threads, firms.size());
  std::atomic<std::size_t> next{0};
  std::mutex doneMutex;
  std::size_t done = 0;
  const auto work = [&] {
    for (std::size_t i = next++; i < firms.size(); i = next++) {
      if (settings.stop != nullptr && settings.stop->load()) {
        results[i].id = firms[i].id;
        results[i].error = kNotBegun;
        continue;
      }
      results[i] = EstimateOne(firms[i], each);
      if (onFirmDone) {
        const std::lock_guard<std::mutex> lock(doneMutex);
        onFirmDone(++done, firms.size());
      }
    }
  };
  const int nThreads = ThreadCount(settings.threads, firms.size());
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
  return results;
}

}  // namespace structpf
