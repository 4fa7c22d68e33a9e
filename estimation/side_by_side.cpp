#include "side_by_side.hpp"

#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

namespace structpf {

void RunSideBySide(std::size_t n, int threads, const SideBySideTask& task) {
  const std::size_t count = std::min(static_cast<std::size_t>(std::max(threads, 1)), n);
  std::atomic<std::size_t> next{0};
  std::atomic<bool> failed{false};
  std::mutex failureMutex;
  std::exception_ptr failure;
  const auto work = [&](std::size_t thread) {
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

}  // namespace structpf
