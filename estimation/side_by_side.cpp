/*
 * Runs independent tasks on threads that live only for the call, and divides a thread budget among
 * tasks in progress. RunSideBySide hands out indices through one atomic counter; RunAsIfInTurn
 * builds on it, keeping each task's output and failure in its own slot and replaying them in index
 * order.
 */
#include "side_by_side.hpp"

#include <algorithm>
#include <atomic>
#include <exception>
#include <iterator>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

#include "console_log.hpp"
#include "model/console.hpp"

namespace structpf {

void RunSideBySide(std::size_t n, int threads, const SideBySideTask& task) {
  const std::size_t count = std::min(static_cast<std::size_t>(std::max(threads, 1)), n);
  std::atomic<std::size_t> next{0};
  std::atomic<bool> failed{false};
  std::mutex failureMutex;
  std::exception_ptr failure;
  const auto work = [&](std::size_t thread) {
    // Each increment claims a different index, so no task runs twice. A task already under way
    // when another fails still runs to its end.
    for (std::size_t i = next++; i < n && !failed; i = next++) {
      try {
        task(i, thread);
      } catch (...) {
        const std::lock_guard<std::mutex> lock(failureMutex);
        if (!failure) {
          failure = std::current_exception();
        }
        failed = true;
        return;
      }
    }
  };
  std::vector<std::thread> pool;
  // Reserved before any thread runs, so that a failure to start one (no
  // thread left, or no memory for its state) is the only failure below and
  // never leaves a running thread unjoined.
  pool.reserve(count);
  try {
    for (std::size_t t = 0; t < count; ++t) {
      pool.emplace_back(work, t);
    }
  } catch (const std::exception&) {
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
}

void RunAsIfInTurn(std::size_t n, int threads, const std::function<void(std::size_t index)>& task) {
  std::vector<ConsoleRecord> consoles(n);
  std::vector<std::exception_ptr> failures(n);
  // Char rather than bool, because vector<bool> packs its elements into shared bytes and threads
  // could not set neighbouring ones without a lock.
  std::vector<char> done(n, 0);
  try {
    RunSideBySide(n, threads, [&](std::size_t i, std::size_t) {
      const ScopedConsole installed(consoles[i]);
      try {
        task(i);
      } catch (...) {
        // Kept here instead of thrown on, since RunSideBySide would otherwise stop handing out
        // tasks, including earlier ones.
        failures[i] = std::current_exception();
      }
      done[i] = 1;
    });
  } catch (const std::system_error&) {
    // No thread could be started: the caller runs every task left.
  } catch (const std::bad_alloc&) {
  }
  Console& console = CurrentConsole();
  for (std::size_t i = 0; i < n; ++i) {
    if (!done[i]) {
      task(i);
      continue;
    }
    consoles[i].TellTo(console);
    if (failures[i]) {
      std::rethrow_exception(failures[i]);
    }
  }
}

ThreadShare::Running::Running(ThreadShare& share, std::size_t task) : share_(share), task_(task) {
  const std::lock_guard<std::mutex> lock(share_.mutex_);
  share_.running_.insert(task_);
}

ThreadShare::Running::~Running() {
  const std::lock_guard<std::mutex> lock(share_.mutex_);
  share_.running_.erase(task_);
}

int ThreadShare::Running::threads() const {
  const std::lock_guard<std::mutex> lock(share_.mutex_);
  const auto count = static_cast<int>(share_.running_.size());
  const auto rank = static_cast<int>(std::distance(share_.running_.begin(), share_.running_.find(task_)));
  // With 8 threads and 3 tasks running, each gets 2 and the remaining 2 go to ranks 0 and 1,
  // giving 3, 3 and 2. The count is at least 1, as this task is itself in the set.
  return std::max(1, share_.threads_ / count + (rank < share_.threads_ % count ? 1 : 0));
}

}  // namespace structpf
