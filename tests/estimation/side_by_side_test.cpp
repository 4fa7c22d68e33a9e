// Tasks side by side: each runs once, on a thread of the call's numbering,
// and a failure ends the call and comes back as itself; in order, what the
// tasks say and which failure comes back depend on no thread.

#include <gtest/gtest.h>

#include <atomic>
#include <cstddef>
#include <stdexcept>
#include <string>
#include <vector>

#include "estimation/console_log.hpp"
#include "estimation/side_by_side.hpp"
#include "model/console.hpp"

namespace {

using structpf::RunSideBySide;
using structpf::RunSideBySideInOrder;

TEST(RunSideBySide, RunsEveryTaskOnceOnTheThreadsItStarted) {
  struct Case {
    std::size_t n;
    int threads;
    std::size_t started;  // the threads the call may number
  };
  for (const Case c : {Case{0, 4, 0}, Case{1, 4, 1}, Case{5, 1, 1}, Case{100, 3, 3}, Case{3, 8, 3}}) {
    SCOPED_TRACE(testing::Message() << c.n << " tasks on " << c.threads << " threads");
    std::vector<std::atomic<int>> runs(c.n);
    std::atomic<bool> outside{false};
    RunSideBySide(c.n, c.threads, [&](std::size_t i, std::size_t thread) {
      ++runs[i];
      outside = outside || thread >= c.started;
    });
    for (std::size_t i = 0; i < c.n; ++i) {
      EXPECT_EQ(runs[i], 1) << "task " << i;
    }
    EXPECT_FALSE(outside);
  }
}

TEST(RunSideBySide, AFailureEndsTheCallAndIsRethrown) {
  // One thread takes the tasks in order: none after the failing one begins.
  std::vector<std::size_t> ran;
  EXPECT_THROW(RunSideBySide(10, 1,
                             [&](std::size_t i, std::size_t) {
                               ran.push_back(i);
                               if (i == 3) {
                                 throw std::out_of_range("task 3");
                               }
                             }),
               std::out_of_range);
  EXPECT_EQ(ran, (std::vector<std::size_t>{0, 1, 2, 3}));
}

TEST(RunSideBySideInOrder, TellsEachTasksConsoleInTaskOrderAndRethrowsTheFirstFailureInThatOrder) {
  for (const int threads : {1, 3, 8}) {
    SCOPED_TRACE(testing::Message() << threads << " threads");
    std::vector<std::atomic<int>> runs(12);
    structpf::ConsoleLog told;
    std::string failure;
    {
      const structpf::ScopedConsole installed(told);
      try {
        RunSideBySideInOrder(runs.size(), threads, [&](std::size_t i) {
          ++runs[i];
          structpf::CurrentConsole().Print(("task " + std::to_string(i) + "\n").c_str());
          // Two fail: whichever does so first in time, task 5 comes back.
          if (i == 9 || i == 5) {
            throw std::runtime_error("task " + std::to_string(i));
          }
        });
      } catch (const std::runtime_error& e) {
        failure = e.what();
      }
    }
    EXPECT_EQ(failure, "task 5");
    EXPECT_EQ(told.Text(), "task 0\ntask 1\ntask 2\ntask 3\ntask 4\ntask 5\n");
    for (std::size_t i = 0; i < runs.size(); ++i) {
      EXPECT_EQ(runs[i], 1) << "task " << i;
    }
  }
}

}  // namespace
