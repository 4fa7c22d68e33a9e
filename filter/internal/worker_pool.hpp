#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

namespace structpf {

// A fixed set of worker threads that share out the chunks of one task at a
// time with the calling thread. The threads live as long as the pool: a run
// hands them a task per stage of each observation, so starting a task costs
// a store and perhaps a wake-up, not a thread.
//
// A task is done when all its chunks are, whichever threads did them: a
// worker that the system has not scheduled yet holds nothing up, the caller
// and the others take its share. Between tasks the workers spin for a short
// while (the next stage of an observation follows within microseconds),
// then sleep on a condition variable, so an idle pool costs nothing; the
// caller waits for the last chunk the same way.
//
// Beside the tasks of Run, one background task at a time: its chunks go to
// workers that find no chunk of a Run task to take, one chunk at a time, so
// that Run's tasks keep the first claim on every worker that comes free. A
// background chunk that runs long calls Help now and then, which takes the
// chunks of a Run task opened meanwhile: a Run task then waits for no
// worker to finish a background chunk first. The background task's chunks
// may be released a part at a time, as the storage they write comes free.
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

  // Calls task(chunk) once for each chunk = 0 .. chunks - 1, on the calling
  // thread or on one of the first threads - 1 workers, and returns once
  // every call has returned; everything the calls wrote is then visible to
  // the caller. Needs 1 <= threads <= workers() + 1.
  template <class Task>
  void Run(int threads, int chunks, Task& task) {
    Dispatch(threads, chunks, &Invoke<Task>, &task, nullptr, nullptr);
  }

  // The same, the calling thread first calling side() alone, while the
  // workers start on the chunks; then it joins them.
  template <class Task, class Side>
  void Run(int threads, int chunks, Task& task, Side& side) {
    Dispatch(threads, chunks, &Invoke<Task>, &task, &CallSide<Side>, &side);
  }

  // Opens task(chunk) for chunk = 0 .. chunks - 1 as the background task and
  // returns at once; the chunks are taken in order, so a chunk may wait for
  // chunks before it. task must outlive the Wait that follows, and no other
  // background task may be open.
  template <class Task>
  void Start(int chunks, Task& task) {
    Open(chunks, chunks, &Invoke<Task>, &task);
  }

  // The same with only chunks 0 .. released - 1 to take until Release
  // raises that count.
  template <class Task>
  void Start(int chunks, int released, Task& task) {
    Open(chunks, released, &Invoke<Task>, &task);
  }

  // Chunks 0 .. released - 1 of the open background task may be taken;
  // what the caller wrote before is visible to them. Never lowers the count.
  void Release(int released);

  // One chunk of the background task on the calling thread, the next to
  // take when it is released and below `below`; false when there is none.
  bool TakeBackgroundChunk(int below);

  // From a chunk of the background task: on a worker, takes the chunks of
  // the Run task open at the time, if any it has not taken chunks of yet,
  // and returns once none is left to take; elsewhere returns at once.
  void Help();

  // Takes what is left of the background task on the calling thread and
  // returns once every chunk has returned; everything the chunks wrote is
  // then visible to the caller. Every chunk must have been released.
  // Returns at once when none is open.
  void Wait();

  // Closes the background task without taking what is left of it: returns
  // once the chunks already taken have returned. Returns at once when none
  // is open.
  void Abandon();

 private:
  using Call = void (*)(void*, int) noexcept;
  using SideCall = void (*)(void*) noexcept;

  template <class Task>
  static void Invoke(void* task, int chunk) noexcept {
    (*static_cast<Task*>(task))(chunk);
  }
  template <class Side>
  static void CallSide(void* side) noexcept {
    (*static_cast<Side*>(side))();
  }

  void Dispatch(int threads, int chunks, Call call, void* task, SideCall sideCall, void* side);
  void Open(int chunks, int released, Call call, void* task);
  void TakeChunks();
  // On a worker: the chunks of the Run task of `ticket`, if it is still open.
  void TakeChunksOf(std::uint64_t ticket);
  // Wakes the workers asleep for a new task.
  void WakeSleepers();
  // A chunk of a task of `chunks` returned; the last wakes the thread marked
  // `asleep` on the task, if any.
  void CountDone(std::atomic<int>& done, int chunks, const std::atomic<bool>& asleep);
  // Spins, then sleeps marked `asleep`, until `chunks` chunks have returned.
  void WaitForAll(const std::atomic<int>& done, int chunks, std::atomic<bool>& asleep);
  bool BackgroundLeft() const;
  void Work(int index);
  void Stop();

  // The task's generation in the high 32 bits, a closed flag, and the
  // thread count in the low bits, published in one store: a worker reads
  // the task's other fields only after it has counted itself active and
  // seen the ticket unchanged, and the caller reuses them only once the
  // ticket is closed and no worker is active.
  std::atomic<std::uint64_t> ticket_{0};
  std::atomic<int> active_{0};
  Call call_ = nullptr;
  void* task_ = nullptr;
  int chunks_ = 0;
  std::atomic<int> next_{0};  // the next chunk to take
  std::atomic<int> done_{0};  // chunks whose call has returned

  // The background task, published by open_ and withdrawn as the Run task
  // is: closed, then no worker inside TakeBackgroundChunk.
  Call backgroundCall_ = nullptr;
  void* backgroundTask_ = nullptr;
  std::atomic<int> backgroundChunks_{0};
  std::atomic<int> backgroundReleased_{0};
  std::atomic<int> backgroundNext_{0};
  std::atomic<int> backgroundDone_{0};
  std::atomic<bool> open_{false};
  std::atomic<int> backgroundActive_{0};
  std::atomic<bool> waiterAsleep_{false};

  std::mutex mutex_;
  std::condition_variable wake_;      // workers, for a new ticket
  std::condition_variable finished_;  // the caller, for the last chunk
  std::atomic<int> sleepers_{0};
  std::atomic<bool> callerAsleep_{false};
  std::vector<std::thread> threads_;
};

// What a thread does between two looks at a value another thread will
// change: a hint to the processor that it spins.
inline void Relax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#elif defined(__aarch64__)
  asm volatile("yield");
#endif
}

// Part `part` of `parts`'s even share of n positions: [first, end).
struct Share {
  Share(int n, int part, int parts)
      : first(static_cast<int>(static_cast<long long>(n) * part / parts)),
        end(static_cast<int>(static_cast<long long>(n) * (part + 1) / parts)) {}
  int first;
  int end;
};

// n positions cut into the chunks of a task for `threads` threads: about
// kChunksPerThread per thread, so that a thread the system holds back holds
// up a small share, and at least kLeastChunk positions each, which a chunk's
// hand-over would cost about as much as below that. Chunk c covers
// [Begin(c), End(c)); the last may be short.
struct Chunks {
  static constexpr int kLeastChunk = 64;
  static constexpr int kChunksPerThread = 8;

  Chunks(int n, int threads) : n(n), size(Size(n, threads)), count((n + size - 1) / size) {}

  int Begin(int c) const { return c * size; }
  int End(int c) const { return n - c * size < size ? n : (c + 1) * size; }

  int n;
  int size;
  int count;

 private:
  static int Size(int n, int threads) {
    const int chunks = threads * kChunksPerThread;
    const int size = (n + chunks - 1) / chunks;
    return size > kLeastChunk ? size : kLeastChunk;
  }
};

// The pool of the calling thread with threads - 1 workers, created on first
// use and kept for later runs on this thread with as many threads; another
// count replaces it, so that no worker idles beside a run that has no use
// for it. A process that forked starts a pool of its own.
WorkerPool& PoolOfThisThread(int threads);

// The workers of the calling thread's pool: 0 while it has none.
int WorkersOfThisThread();

}  // namespace structpf
