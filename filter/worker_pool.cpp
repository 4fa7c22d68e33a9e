#include "worker_pool.hpp"

#include <unistd.h>

#include <chrono>
#include <memory>

namespace structpf {
namespace {

// How long a waiting thread spins before it sleeps (a worker) or yields its
// processor (the caller). The stages of an observation follow one another
// within microseconds, and waking a sleeping thread costs tens of them; after
// a run the workers are asleep this long later.
constexpr std::chrono::microseconds kSpinTime{200};

// Spins between looks at the clock.
constexpr int kSpinsPerLook = 64;

void Relax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#elif defined(__aarch64__)
  asm volatile("yield");
#endif
}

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

constexpr std::uint64_t kPartsMask = 0xffffffffU;
constexpr std::uint64_t kStopParts = 0;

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
    ticket_.store(((ticket_.load() >> 32) + 1) << 32 | kStopParts);
  }
  wake_.notify_all();
  for (std::thread& t : threads_) {
    t.join();
  }
  threads_.clear();
}

void WorkerPool::Dispatch(int parts, void (*call)(void*, int) noexcept, void* task) {
  if (parts > 1) {
    call_ = call;
    task_ = task;
    pending_.store(parts - 1, std::memory_order_relaxed);
    const std::uint64_t generation = (ticket_.load(std::memory_order_relaxed) >> 32) + 1;
    // Sequentially consistent, as is the sleepers' count: either a worker
    // about to sleep counts itself before this store, and is notified, or
    // it sees the new ticket before it sleeps.
    ticket_.store(generation << 32 | static_cast<std::uint64_t>(parts));
    if (sleepers_.load() > 0) {
      { const std::lock_guard<std::mutex> lock(mutex_); }
      wake_.notify_all();
    }
  }
  call(task, 0);
  if (parts > 1) {
    const auto done = [this] { return pending_.load(std::memory_order_acquire) == 0; };
    while (!SpinUntil(done)) {
      std::this_thread::yield();
    }
  }
}

void WorkerPool::Work(int part) {
  std::uint64_t seen = 0;
  for (;;) {
    const auto changed = [&] { return ticket_.load() != seen; };
    if (!SpinUntil(changed)) {
      std::unique_lock<std::mutex> lock(mutex_);
      sleepers_.fetch_add(1);
      wake_.wait(lock, changed);
      sleepers_.fetch_sub(1);
    }
    seen = ticket_.load(std::memory_order_acquire);
    const int parts = static_cast<int>(seen & kPartsMask);
    if (parts == static_cast<int>(kStopParts)) {
      return;
    }
    if (part < parts) {
      call_(task_, part);
      pending_.fetch_sub(1, std::memory_order_release);
    }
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

WorkerPool& PoolOfThisThread(int parts) {
  const pid_t process = getpid();
  if (holder.pool != nullptr && holder.process != process) {
    static_cast<void>(holder.pool.release());
  }
  if (holder.pool == nullptr || holder.pool->workers() < parts - 1) {
    holder.pool.reset();
    holder.pool = std::make_unique<WorkerPool>(parts - 1);
    holder.process = process;
  }
  return *holder.pool;
}

}  // namespace structpf
