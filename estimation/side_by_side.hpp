#pragma once

#include <cstddef>
#include <functional>
#include <mutex>
#include <set>

// Independent tasks side by side on threads started for the call: the
// standard errors' filter runs at several points, a panel's firms.

namespace structpf {

// The work of task `index` (0 to n - 1) on the thread numbered `thread` (0 to
// the threads started - 1), so that a task can keep what it needs once per
// thread.
using SideBySideTask = std::function<void(std::size_t index, std::size_t thread)>;

// Runs the n tasks on min(threads, n) threads started for the call, each
// thread taking the next task not yet taken, in index order, and returns
// once every thread has ended. A task that throws ends the call: no thread
// takes a further task, and the first failure is rethrown once all have
// ended. When only some threads can be started those take every task; when
// none can, what kept the first from starting is thrown (std::system_error,
// std::bad_alloc) and no task has run.
void RunSideBySide(std::size_t n, int threads, const SideBySideTask& task);

// The n tasks side by side as RunSideBySide runs them, seen from the caller
// as if run one after another in index order: each task's console lines are
// kept and told on the caller's console in index order, and a task that
// throws ends the telling with its own lines, then its failure is rethrown
// (the tasks after it may have run; what they said is dropped). When no
// thread can be started the tasks run in turn on the calling thread.
void RunAsIfInTurn(std::size_t n, int threads, const std::function<void(std::size_t index)>& task);

// Threads shared out among tasks side by side that each run one filter after
// another (a profile interval's ends, say): each run takes an even share of
// the threads among the tasks running at that moment, the lower-numbered
// tasks one more while the threads do not divide evenly, so that the
// threads of a task that has ended go to the runs of those still running.
// No run's bits depend on its threads, so neither does any result.
class ThreadShare {
 public:
  explicit ThreadShare(int threads) : threads_(threads < 1 ? 1 : threads) {}

  // Task `task` running while this lives.
  class Running {
   public:
    Running(ThreadShare& share, std::size_t task);
    ~Running();
    Running(const Running&) = delete;
    Running& operator=(const Running&) = delete;
    // The threads of the task's next run: at least 1.
    int threads() const;

   private:
    ThreadShare& share_;
    std::size_t task_;
  };

 private:
  int threads_;
  mutable std::mutex mutex_;
  std::set<std::size_t> running_;
};

}  // namespace structpf
