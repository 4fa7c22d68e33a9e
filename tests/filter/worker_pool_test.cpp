// The pool that runs the parts of a threaded filter run.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <set>
#include <thread>
#include <vector>

#include "filter/worker_pool.hpp"

namespace {

using structpf::PoolOfThisThread;
using structpf::WorkerPool;

// Every part once per task, part 0 on the caller and each other part on a
// thread of its own; and what the parts wrote is there when Run returns,
// task after task, with fewer parts than workers too.
TEST(WorkerPool, RunsEachPartOnceAndShowsWhatItWrote) {
  WorkerPool pool(5);
  ASSERT_EQ(pool.workers(), 5);
  std::vector<long> written(6, 0);
  std::vector<std::thread::id> ran(6);
  for (int task = 1; task <= 2000; ++task) {
    const int parts = 1 + task % 6;
    std::atomic<int> calls{0};
    auto work = [&](int part) noexcept {
      written[part] += task;  // plain writes: Run's return must publish them
      ran[part] = std::this_thread::get_id();
      calls.fetch_add(1);
    };
    pool.Run(parts, work);
    ASSERT_EQ(calls.load(), parts) << task;
    ASSERT_EQ(ran[0], std::this_thread::get_id());
    std::set<std::thread::id> threads(ran.begin(), ran.begin() + parts);
    ASSERT_EQ(threads.size(), static_cast<std::size_t>(parts)) << task;
  }
  // Part p ran in the tasks with more than p parts.
  for (int p = 0; p < 6; ++p) {
    long expected = 0;
    for (int task = 1; task <= 2000; ++task) {
      expected += 1 + task % 6 > p ? task : 0;
    }
    EXPECT_EQ(written[p], expected) << p;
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
    pool->Run(4, work);
    EXPECT_EQ(calls.load(), 4);
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  pool.reset();
}

// One pool per thread, kept while it has room, replaced when it has not.
TEST(WorkerPool, EachThreadKeepsItsOwnPool) {
  WorkerPool& four = PoolOfThisThread(4);
  EXPECT_EQ(four.workers(), 3);
  EXPECT_EQ(&PoolOfThisThread(2), &four);
  EXPECT_EQ(&PoolOfThisThread(4), &four);
  EXPECT_EQ(PoolOfThisThread(6).workers(), 5);
  const WorkerPool* other = nullptr;
  std::thread([&] { other = &PoolOfThisThread(2); }).join();
  EXPECT_NE(other, &PoolOfThisThread(2));
}

}  // namespace
