// The pool that runs the parts of a threaded filter run.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "filter/internal/chunk_chain.hpp"
#include "filter/internal/worker_pool.hpp"

namespace {

using structpf::PoolOfThisThread;
using structpf::WorkerPool;

// Every chunk once per task, on the caller or on one of the workers it
// allows, and what the calls wrote is there when Run returns, task after
// task, with fewer threads than workers too; the side job on the caller.
TEST(WorkerPool, RunsEachChunkOnceAndShowsWhatItWrote) {
  WorkerPool pool(5);
  ASSERT_EQ(pool.workers(), 5);
  constexpr int kChunks = 37;
  std::vector<long> written(kChunks, 0);
  long expected = 0;
  for (int task = 1; task <= 2000; ++task) {
    const int threads = 1 + task % 6;
    std::atomic<int> calls{0};
    std::mutex seenMutex;
    std::set<std::thread::id> seen;
    auto work = [&](int chunk) noexcept {
      written[chunk] += task;  // plain writes: Run's return must publish them
      calls.fetch_add(1);
      const std::lock_guard<std::mutex> lock(seenMutex);
      seen.insert(std::this_thread::get_id());
    };
    bool sideOnCaller = false;
    const std::thread::id caller = std::this_thread::get_id();
    auto side = [&]() noexcept { sideOnCaller = std::this_thread::get_id() == caller; };
    if (task % 2 == 0) {
      pool.Run(threads, kChunks, work, side);
      ASSERT_TRUE(sideOnCaller);
    } else {
      pool.Run(threads, kChunks, work);
    }
    ASSERT_EQ(calls.load(), kChunks) << task;
    ASSERT_LE(seen.size(), static_cast<std::size_t>(threads)) << task;
    expected += task;
  }
  for (int c = 0; c < kChunks; ++c) {
    EXPECT_EQ(written[c], expected) << c;
  }
}

// Workers that have gone to sleep between tasks wake for the next one, and a
// pool whose workers sleep stops when it is destroyed.
TEST(WorkerPool, SleepingWorkersWakeAndStop) {
  auto pool = std::make_unique<WorkerPool>(3);
  for (int round = 0; round < 3; ++round) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    std::atomic<int> calls{0};
    auto work = [&](int) noexcept { calls.fetch_add(1); };
    pool->Run(4, 4, work);
    EXPECT_EQ(calls.load(), 4);
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  pool.reset();
}

// The chain visits every chunk once and in order, whichever thread finished
// it, task after task: the record of the visits is the sequence 0, 1, 2, ...
TEST(ChunkChain, FollowsTheChunksInOrder) {
  WorkerPool pool(4);
  constexpr int kChunks = 300;
  structpf::ChunkChain chain(kChunks);
  std::vector<int> visits;
  visits.reserve(kChunks);
  for (int task = 0; task < 50; ++task) {
    const int chunks = 1 + (task * 37) % kChunks;
    visits.clear();
    auto link = [&](int c) { visits.push_back(c); };
    chain.Start(chunks);
    auto work = [&](int c) noexcept {
      volatile double spin = 0;
      for (int i = 0; i < (c * 7919) % 2000; ++i) {
        spin = spin + i;  // chunks of unequal length finish out of order
      }
      chain.Done(c, link);
    };
    pool.Run(5, chunks, work);
    chain.Finish(link);
    ASSERT_EQ(static_cast<int>(visits.size()), chunks) << task;
    for (int c = 0; c < chunks; ++c) {
      ASSERT_EQ(visits[c], c) << task;
    }
  }
}

// The chunks of a task tile its positions in order, none empty, all of the
// size (at least kLeastChunk) but the last, which may be short, and no more
// of them than kChunksPerThread per thread.
TEST(Chunks, TileThePositionsInOrder) {
  using structpf::Chunks;
  for (const int n : {1, 63, 64, 65, 128, 1000, 4096, 100003}) {
    for (const int threads : {2, 3, 8, 256}) {
      const Chunks chunks(n, threads);
      SCOPED_TRACE("n = " + std::to_string(n) + ", threads = " + std::to_string(threads));
      ASSERT_GE(chunks.count, 1);
      EXPECT_LE(chunks.count, threads * Chunks::kChunksPerThread);
      EXPECT_GE(chunks.size, Chunks::kLeastChunk);
      int next = 0;
      for (int c = 0; c < chunks.count; ++c) {
        ASSERT_EQ(chunks.Begin(c), next);
        ASSERT_GT(chunks.End(c), chunks.Begin(c));
        ASSERT_LE(chunks.End(c) - chunks.Begin(c), chunks.size);
        if (c + 1 < chunks.count) {
          ASSERT_EQ(chunks.End(c) - chunks.Begin(c), chunks.size);
        }
        next = chunks.End(c);
      }
      EXPECT_EQ(next, n);
    }
  }
}

// A background task's chunks run once each, in order of taking, while Run
// tasks go on beside it, and Wait shows what they wrote; a chunk may wait for
// one before it, which was taken first. Wait without a task returns at once.
TEST(WorkerPool, BackgroundTaskBesideRunTasks) {
  WorkerPool pool(3);
  pool.Wait();
  constexpr int kChunks = 64;
  for (int round = 0; round < 200; ++round) {
    std::vector<long> written(kChunks, 0);
    std::vector<std::atomic<int>> finished(kChunks);
    struct Background {
      std::vector<long>* written;
      std::vector<std::atomic<int>>* finished;
      int round;
      void operator()(int chunk) noexcept {
        if (chunk % 2 == 1) {
          // Taken after chunk - 1, which some thread holds or has done.
          while ((*finished)[static_cast<std::size_t>(chunk - 1)].load() == 0) {
          }
        }
        (*written)[static_cast<std::size_t>(chunk)] = round + chunk;
        (*finished)[static_cast<std::size_t>(chunk)].store(1);
      }
    } background{&written, &finished, round};
    pool.Start(kChunks, background);
    std::atomic<int> calls{0};
    auto work = [&](int) noexcept { calls.fetch_add(1); };
    for (int task = 0; task < round % 4; ++task) {
      pool.Run(4, 9, work);
    }
    pool.Wait();
    ASSERT_EQ(calls.load(), 9 * (round % 4));
    for (int c = 0; c < kChunks; ++c) {
      ASSERT_EQ(written[static_cast<std::size_t>(c)], round + c) << round;
    }
  }
}

// A background task released a part at a time: no chunk past the released
// count is taken, by the caller below a bound of its own too, and Wait takes
// the rest once all is released. A pool without workers makes the order
// plain.
TEST(WorkerPool, BackgroundChunksAreTakenAsReleased) {
  WorkerPool pool(0);
  std::vector<int> order;
  auto record = [&](int chunk) noexcept { order.push_back(chunk); };
  pool.Start(10, 4, record);
  for (int c = 0; c < 4; ++c) {
    ASSERT_TRUE(pool.TakeBackgroundChunk(10));
  }
  EXPECT_FALSE(pool.TakeBackgroundChunk(10));
  pool.Release(10);
  EXPECT_TRUE(pool.TakeBackgroundChunk(6));
  EXPECT_TRUE(pool.TakeBackgroundChunk(6));
  EXPECT_FALSE(pool.TakeBackgroundChunk(6));
  pool.Wait();
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
  EXPECT_FALSE(pool.TakeBackgroundChunk(10));
}

// A worker inside a long background chunk that calls Help takes its share
// of a Run task opened meanwhile: a task whose chunks each wait until every
// thread of the pool holds one ends only so. A thread that is not one of
// the pool's workers returns from Help at once.
TEST(WorkerPool, HelpTakesARunTaskFromInsideABackgroundChunk) {
  constexpr int kThreads = 4;
  WorkerPool pool(kThreads - 1);
  pool.Help();
  for (int round = 0; round < 50; ++round) {
    std::atomic<bool> ran{false};
    std::atomic<bool> inside{false};
    struct Long {
      WorkerPool* pool;
      std::atomic<bool>* ran;
      std::atomic<bool>* inside;
      void operator()(int) noexcept {
        inside->store(true);
        while (!ran->load()) {
          pool->Help();
        }
      }
    } background{&pool, &ran, &inside};
    pool.Start(1, background);
    while (!inside.load()) {
    }
    std::atomic<int> arrived{0};
    std::atomic<bool> gaveUp{false};
    auto together = [&](int) noexcept {
      arrived.fetch_add(1);
      const auto start = std::chrono::steady_clock::now();
      while (arrived.load() < kThreads) {
        if (std::chrono::steady_clock::now() - start > std::chrono::seconds(10)) {
          gaveUp.store(true);
          break;
        }
      }
    };
    pool.Run(kThreads, kThreads, together);
    ran.store(true);
    pool.Wait();
    ASSERT_FALSE(gaveUp.load()) << round;
  }
}

// Abandon takes no chunk after those already taken and returns once they
// have: none runs after it.
TEST(WorkerPool, AbandonLeavesTheChunksNotTaken) {
  WorkerPool pool(2);
  constexpr int kChunks = 200;
  std::atomic<int> started{0};
  std::atomic<int> finished{0};
  auto slow = [&](int) noexcept {
    started.fetch_add(1);
    std::this_thread::sleep_for(std::chrono::microseconds(500));
    finished.fetch_add(1);
  };
  pool.Start(kChunks, slow);
  while (started.load() < 3) {
  }
  pool.Abandon();
  const int atAbandon = finished.load();
  EXPECT_EQ(started.load(), atAbandon);
  EXPECT_LT(atAbandon, kChunks);
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(started.load(), atAbandon);
  pool.Abandon();
  pool.Wait();
}

// One pool per thread, kept for runs with as many threads, replaced for
// others.
TEST(WorkerPool, EachThreadKeepsItsOwnPool) {
  WorkerPool& four = PoolOfThisThread(4);
  EXPECT_EQ(four.workers(), 3);
  EXPECT_EQ(&PoolOfThisThread(4), &four);
  EXPECT_EQ(PoolOfThisThread(6).workers(), 5);
  EXPECT_EQ(PoolOfThisThread(2).workers(), 1);
  const WorkerPool* other = nullptr;
  std::thread([&] { other = &PoolOfThisThread(2); }).join();
  EXPECT_NE(other, &PoolOfThisThread(2));
}

}  // namespace
