#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

namespace structpf {

// A fixed set of worker threads that run the parts of one task at a time, the
// calling thread taking part 0. The threads live as long as the pool: a run
// hands them a task per stage of each observation, so starting a task costs a
// store and a wake-up, not a thread.
//
// Between tasks the workers spin for a short while (the next stage of an
// observation follows within microseconds), then sleep on a condition
// variable, so an idle pool costs nothing.
//
// Only one thread at a time may run tasks on a pool; tasks must not throw.
class WorkerPool {
 public:
  // Starts `workers` threads. Throws std::system_error when one cannot be
  // started, after stopping those that were.
  explicit WorkerPool(int workers);
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  int workers() const { return static_cast<int>(threads_.size()); }

  // Calls task(part) for part = 0 .. parts - 1, part 0 on the calling thread
  // and part p on worker p - 1, and returns once every call has returned;
  // everything the parts wrote is then visible to the caller. Needs
  // 1 <= parts <= workers() + 1.
  template <class Task>
  void Run(int parts, Task& task) {
    Dispatch(parts, &Invoke<Task>, &task);
  }

 private:
  template <class Task>
  static void Invoke(void* task, int part) noexcept {
    (*static_cast<Task*>(task))(part);
  }

  void Dispatch(int parts, void (*call)(void*, int) noexcept, void* task);
  void Work(int part);
  void Stop();

  // The task's generation in the high 32 bits and its part count in the low
  // ones, published in one store, so that a worker outside the task never
  // reads the task's other fields.
  std::atomic<std::uint64_t> ticket_{0};
  void (*call_)(void*, int) noexcept = nullptr;
  void* task_ = nullptr;
  std::atomic<int> pending_{0};  // parts on workers not yet returned

  std::mutex mutex_;
  std::condition_variable wake_;
  std::atomic<int> sleepers_{0};
  std::vector<std::thread> threads_;
};

// The pool of the calling thread with room for `parts` parts (parts - 1
// workers), created on first use and kept for later runs on this thread; a
// larger need replaces it. A process that forked starts a pool of its own.
WorkerPool& PoolOfThisThread(int parts);

}  // namespace structpf
