#include "worker_pool.hpp"

#include <unistd.h>

#include <chrono>
#include <memory>

namespace structpf {
namespace {

// How long a waiting thread spins before it sleeps. The stages of an
// observation follow one another within microseconds, and waking a sleeping
// thread costs several; but a spinning thread on a machine with more
// runnable threads than processors takes the time of the very threads it
// waits for, while a sleeping one that is woken gets its processor back at
// once.
constexpr std::chrono::microseconds kSpinTime{100};

// Spins between looks at the clock.
constexpr int kSpinsPerLook = 64;

// Spins until done() or until kSpinTime has passed; returns done().
template <class Done>
bool SpinUntil(Done done) {
  const auto start = std::chrono::steady_clock::now();
  for (;;) {
    for (int i = 0; i < kSpinsPerLook; ++i) {
      if (done()) {
        return true;
      }
      Relax();
    }
    if (std::chrono::steady_clock::now() - start > kSpinTime) {
      return done();
    }
  }
}

constexpr std::uint64_t kThreadsMask = 0xffffU;
constexpr std::uint64_t kClosed = 0x10000U;
// The ticket that stops the workers: no thread count.
constexpr std::uint64_t kStop = 0;

std::uint64_t NextGeneration(std::uint64_t ticket) { return ((ticket >> 32) + 1) << 32; }

// The pool a worker thread belongs to, its index there, and the last ticket
// whose chunks it took from inside a background chunk: a task's chunks,
// once none is left to take, stay so.
thread_local const WorkerPool* workerOf = nullptr;
thread_local int workerIndex = 0;
thread_local std::uint64_t helped = 0;

// Spins between yields of a thread that waits for the background chunks
// taken before a close to return.
constexpr int kSpinsPerYield = 256;

}  // namespace

WorkerPool::WorkerPool(int workers) {
  threads_.reserve(static_cast<std::size_t>(workers > 0 ? workers : 0));
  try {
    for (int w = 0; w < workers; ++w) {
      threads_.emplace_back([this, w] { Work(w + 1); });
    }
  } catch (...) {
    Stop();
    throw;
  }
}

WorkerPool::~WorkerPool() { Stop(); }

void WorkerPool::Stop() {
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    ticket_.store(NextGeneration(ticket_.load()) | kStop);
  }
  wake_.notify_all();
  for (std::thread& t : threads_) {
    t.join();
  }
  threads_.clear();
}

void WorkerPool::WakeSleepers() {
  if (sleepers_.load() > 0) {
    { const std::lock_guard<std::mutex> lock(mutex_); }
    wake_.notify_all();
  }
}

void WorkerPool::CountDone(std::atomic<int>& done, int chunks, const std::atomic<bool>& asleep) {
  // The last chunk wakes a thread asleep on the task: sequentially
  // consistent, as is the sleeper's mark, so that either it sees the count
  // or this sees the mark.
  if (done.fetch_add(1) + 1 == chunks && asleep.load()) {
    { const std::lock_guard<std::mutex> lock(mutex_); }
    finished_.notify_one();
  }
}

void WorkerPool::WaitForAll(const std::atomic<int>& done, int chunks, std::atomic<bool>& asleep) {
  const auto allDone = [&done, chunks] { return done.load() == chunks; };
  if (!SpinUntil(allDone)) {
    std::unique_lock<std::mutex> lock(mutex_);
    asleep.store(true);
    finished_.wait(lock, allDone);
    asleep.store(false);
  }
}

void WorkerPool::TakeChunks() {
  for (int c = next_.fetch_add(1, std::memory_order_relaxed); c < chunks_;
       c = next_.fetch_add(1, std::memory_order_relaxed)) {
    call_(task_, c);
    CountDone(done_, chunks_, callerAsleep_);
  }
}

void WorkerPool::Open(int chunks, int released, Call call, void* task) {
  backgroundCall_ = call;
  backgroundTask_ = task;
  backgroundChunks_.store(chunks, std::memory_order_relaxed);
  backgroundReleased_.store(released, std::memory_order_relaxed);
  backgroundNext_.store(0, std::memory_order_relaxed);
  backgroundDone_.store(0, std::memory_order_relaxed);
  // As the ticket in Dispatch: either a worker about to sleep counts itself
  // first, and is notified, or it sees the open task before it sleeps.
  open_.store(true);
  WakeSleepers();
}

bool WorkerPool::BackgroundLeft() const {
  if (!open_.load()) {
    return false;
  }
  const int released = backgroundReleased_.load(std::memory_order_acquire);
  const int chunks = backgroundChunks_.load(std::memory_order_relaxed);
  return backgroundNext_.load(std::memory_order_relaxed) < (released < chunks ? released : chunks);
}

void WorkerPool::Release(int released) {
  backgroundReleased_.store(released, std::memory_order_release);
  WakeSleepers();
}

bool WorkerPool::TakeBackgroundChunk(int below) {
  bool took = false;
  // Counted active before the look at open_, as a worker of a Run task: a
  // closed task is seen closed, or the closing waits for this to return.
  backgroundActive_.fetch_add(1);
  if (open_.load()) {
    const int chunks = backgroundChunks_.load(std::memory_order_relaxed);
    int c = backgroundNext_.load(std::memory_order_relaxed);
    for (;;) {
      // The release is read before the claim: what the caller wrote before
      // releasing the chunk is visible to it.
      const int released = backgroundReleased_.load(std::memory_order_acquire);
      int end = released < chunks ? released : chunks;
      end = below < end ? below : end;
      if (c >= end) {
        break;
      }
      if (backgroundNext_.compare_exchange_weak(c, c + 1, std::memory_order_relaxed)) {
        took = true;
        break;
      }
    }
    if (took) {
      backgroundCall_(backgroundTask_, c);
      CountDone(backgroundDone_, chunks, waiterAsleep_);
    }
  }
  backgroundActive_.fetch_sub(1);
  return took;
}

void WorkerPool::Help() {
  if (workerOf != this) {
    return;
  }
  const std::uint64_t ticket = ticket_.load();
  const int threads = static_cast<int>(ticket & kThreadsMask);
  if (ticket == helped || (ticket & kClosed) != 0 || workerIndex >= threads) {
    return;
  }
  TakeChunksOf(ticket);
}

void WorkerPool::TakeChunksOf(std::uint64_t ticket) {
  helped = ticket;
  // Counted active, then the ticket seen unchanged: the task is still open.
  active_.fetch_add(1);
  if (ticket_.load() == ticket) {
    TakeChunks();
  }
  active_.fetch_sub(1);
}

void WorkerPool::Wait() {
  if (!open_.load()) {
    return;
  }
  while (TakeBackgroundChunk(backgroundChunks_.load(std::memory_order_relaxed))) {
  }
  WaitForAll(backgroundDone_, backgroundChunks_.load(std::memory_order_relaxed), waiterAsleep_);
  open_.store(false);
  while (backgroundActive_.load() != 0) {
    Relax();
  }
}

void WorkerPool::Abandon() {
  if (!open_.load()) {
    return;
  }
  open_.store(false);
  // A chunk taken before the close returns before its taker counts itself
  // inactive.
  for (int spins = 1; backgroundActive_.load() != 0; ++spins) {
    if (spins % kSpinsPerYield == 0) {
      std::this_thread::yield();
    } else {
      Relax();
    }
  }
}

void WorkerPool::Dispatch(int threads, int chunks, Call call, void* task, SideCall sideCall, void* side) {
  call_ = call;
  task_ = task;
  chunks_ = chunks;
  next_.store(0, std::memory_order_relaxed);
  done_.store(0, std::memory_order_relaxed);
  const std::uint64_t ticket = NextGeneration(ticket_.load(std::memory_order_relaxed)) |
                               static_cast<std::uint64_t>(threads);
  const bool shared = threads > 1;
  if (shared) {
    // Sequentially consistent, as is the sleepers' count: either a worker
    // about to sleep counts itself before this store, and is notified, or
    // it sees the new ticket before it sleeps.
    ticket_.store(ticket);
    WakeSleepers();
  }
  if (sideCall != nullptr) {
    sideCall(side);
  }
  TakeChunks();
  if (shared) {
    WaitForAll(done_, chunks, callerAsleep_);
    // Closed, then no worker active: none touches the task any more. A
    // worker counts itself active before it looks at the ticket again, and
    // both sides are sequentially consistent. What is left of an active
    // worker's turn is a failed attempt at a chunk.
    ticket_.store(ticket | kClosed);
    while (active_.load() != 0) {
      Relax();
    }
  }
}

void WorkerPool::Work(int index) {
  workerOf = this;
  workerIndex = index;
  std::uint64_t seen = 0;
  for (;;) {
    const auto changed = [&] { return ticket_.load() != seen || BackgroundLeft(); };
    if (!SpinUntil(changed)) {
      std::unique_lock<std::mutex> lock(mutex_);
      sleepers_.fetch_add(1);
      wake_.wait(lock, changed);
      sleepers_.fetch_sub(1);
    }
    if (ticket_.load() == seen) {
      // A chunk of the background task, then a look at the ticket again.
      TakeBackgroundChunk(backgroundChunks_.load(std::memory_order_relaxed));
      continue;
    }
    seen = ticket_.load();
    const int threads = static_cast<int>(seen & kThreadsMask);
    if (threads == static_cast<int>(kStop)) {
      return;
    }
    if ((seen & kClosed) != 0 || index >= threads) {
      continue;
    }
    TakeChunksOf(seen);
  }
}

namespace {

// The calling thread's pool, with the process it was started in: a child of
// fork() inherits the object but none of its threads, and leaves it alone.
struct ThreadPoolHolder {
  std::unique_ptr<WorkerPool> pool;
  pid_t process = 0;
  ~ThreadPoolHolder() {
    if (process != getpid()) {
      static_cast<void>(pool.release());
    }
  }
};

thread_local ThreadPoolHolder holder;

}  // namespace

WorkerPool& PoolOfThisThread(int threads) {
  const pid_t process = getpid();
  if (holder.pool != nullptr && holder.process != process) {
    static_cast<void>(holder.pool.release());
  }
  if (holder.pool == nullptr || holder.pool->workers() != threads - 1) {
    holder.pool.reset();
    holder.pool = std::make_unique<WorkerPool>(threads - 1);
    holder.process = process;
  }
  return *holder.pool;
}

int WorkersOfThisThread() {
  return holder.pool != nullptr && holder.process == getpid() ? holder.pool->workers() : 0;
}

}  // namespace structpf
