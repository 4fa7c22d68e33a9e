// Tasks side by side: each runs once, on a thread of the call's numbering,
// and a failure ends the call and comes back as itself; in order, what the
// tasks say and which failure comes back depend on no thread.

#include <gtest/gtest.h>

#include <atomic>
#include <cstddef>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "estimation/console_log.hpp"
#include "estimation/side_by_side.hpp"
#include "model/console.hpp"
#include "support/capture_console.hpp"

namespace {

using structpf::RunSideBySide;
using structpf::RunAsIfInTurn;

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

// Tasks that print their index on four threads: the caller's console hears
// them in index order, and a failure comes back after its own line, with
// no line of a later task.
TEST(RunAsIfInTurn, TellsTheTasksLinesInIndexOrderAndRethrowsAFailureAfterItsOwn) {
  for (const std::size_t failing : {std::size_t{99}, std::size_t{5}}) {
    structpf_test::CaptureConsole console;
    const structpf::ScopedConsole installed(console);
    const auto run = [&] {
      RunAsIfInTurn(12, 4, [&](std::size_t i) {
        structpf::CurrentConsole().Print(std::to_string(i).c_str());
        if (i == failing) {
          throw std::out_of_range("task " + std::to_string(i));
        }
      });
    };
    std::vector<std::string> expected;
    for (std::size_t i = 0; i < 12 && i <= failing; ++i) {
      expected.push_back(std::to_string(i));
    }
    if (failing < 12) {
      EXPECT_THROW(run(), std::out_of_range);
    } else {
      run();
    }
    EXPECT_EQ(console.prints, expected) << "failing " << failing;
  }
}

TEST(RunAsIfInTurn, RethrowsTheFirstFailureInIndexOrderAndRunsEachTaskOnce) {
  for (const int threads : {1, 3, 8}) {
    SCOPED_TRACE(testing::Message() << threads << " threads");
    std::vector<std::atomic<int>> runs(12);
    structpf::ConsoleLog told;
    std::string failure;
    {
      const structpf::ScopedConsole installed(told);
      try {
        RunAsIfInTurn(runs.size(), threads, [&](std::size_t i) {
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

// Four tasks on 8 threads take 2 each; as they end, the threads go to those
// left, the lower-numbered first while they do not divide evenly, and never
// fewer than one each when the tasks outnumber the threads.
TEST(ThreadShare, SharesTheThreadsAmongTheTasksStillRunning) {
  structpf::ThreadShare share(8);
  std::vector<std::unique_ptr<structpf::ThreadShare::Running>> running;
  for (std::size_t task = 0; task < 4; ++task) {
    running.push_back(std::make_unique<structpf::ThreadShare::Running>(share, task));
  }
  const auto threads = [&] {
    std::vector<int> out;
    for (const auto& r : running) {
      out.push_back(r ? r->threads() : 0);
    }
    return out;
  };
  EXPECT_EQ(threads(), (std::vector<int>{2, 2, 2, 2}));
  running[1].reset();
  EXPECT_EQ(threads(), (std::vector<int>{3, 0, 3, 2}));
  running[0].reset();
  EXPECT_EQ(threads(), (std::vector<int>{0, 0, 4, 4}));
  running[3].reset();
  EXPECT_EQ(threads(), (std::vector<int>{0, 0, 8, 0}));

  structpf::ThreadShare two(2);
  const structpf::ThreadShare::Running a(two, 0), b(two, 1), c(two, 2);
  EXPECT_EQ(a.threads() + b.threads() + c.threads(), 3);
}

}  // namespace
