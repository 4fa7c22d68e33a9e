// A panel's firms over threads: each firm's result independent of the thread
// count, one firm's failure its own, a stop that begins no further firm, and
// the shards that split a panel.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "estimation/console_log.hpp"
#include "estimation/panel.hpp"
#include "firms.hpp"

namespace {

using structpf::Shard;

TEST(Shard, ParsesIOfN) {
  struct Case {
    const char* text;
    int index;  // -1: refused
    int count;
  };
  const Case cases[] = {
      {"0/1", 0, 1}, {"3/4", 3, 4}, {"0/100", 0, 100},
      // Refused: I not below N, negative, N of 0, not whole numbers, not one slash.
      {"4/4", -1, 0}, {"-1/2", -1, 0}, {"0/0", -1, 0}, {"a/2", -1, 0}, {"1/2/3", -1, 0},
      {"1", -1, 0}, {"", -1, 0}, {" 1/2", -1, 0}, {"1.0/2", -1, 0},
  };
  for (const Case& c : cases) {
    if (c.index < 0) {
      EXPECT_THROW(structpf::ParseShard(c.text), std::invalid_argument) << c.text;
    } else {
      const Shard s = structpf::ParseShard(c.text);
      EXPECT_EQ(s.index, c.index) << c.text;
      EXPECT_EQ(s.count, c.count) << c.text;
    }
  }
}

TEST(Shard, SplitsAPanelIntoDisjointSharesThatCoverIt) {
  EXPECT_EQ(structpf::ShardMembers(10, Shard{1, 3}), (std::vector<std::size_t>{1, 4, 7}));
  EXPECT_TRUE(structpf::ShardMembers(2, Shard{3, 4}).empty());
  std::vector<int> seen(11, 0);
  for (int i = 0; i < 4; ++i) {
    for (const std::size_t f : structpf::ShardMembers(11, Shard{i, 4})) {
      ++seen[f];
    }
  }
  EXPECT_EQ(seen, std::vector<int>(11, 1));
}

std::vector<structpf::FirmSeries> Panel() {
  std::vector<structpf::FirmSeries> firms;
  for (std::uint32_t s = 0; s < 4; ++s) {
    firms.push_back(structpf_test::SimulatedSeries(60, 100 + s));
    firms.back().id = "F" + std::to_string(s);
  }
  // Too short for start values from the data: this firm fails, alone.
  firms.push_back(structpf_test::SimulatedSeries(2, 200));
  firms.back().id = "short";
  return firms;
}

TEST(EstimatePanel, GivesEachFirmTheSameResultOnAnyNumberOfThreads) {
  const std::vector<structpf::FirmSeries> firms = Panel();
  structpf::PanelSettings settings{{0.03, 1.0 / 250.0, 50, 9}, {}, 1};
  std::size_t lastDone = 0;
  const auto one = structpf::EstimatePanel(firms, settings, [&](std::size_t done, std::size_t total) {
    EXPECT_EQ(done, lastDone + 1);
    EXPECT_EQ(total, firms.size());
    lastDone = done;
  });
  EXPECT_EQ(lastDone, firms.size());
  settings.threads = 3;
  const auto three = structpf::EstimatePanel(firms, settings);
  // More threads than firms: the rest go into each firm's filter runs.
  settings.threads = 2 * static_cast<int>(firms.size()) + 1;
  const auto inside = structpf::EstimatePanel(firms, settings);
  ASSERT_EQ(one.size(), firms.size());
  ASSERT_EQ(three.size(), firms.size());
  for (std::size_t i = 0; i + 1 < firms.size(); ++i) {
    ASSERT_TRUE(one[i].ok) << one[i].error;
    EXPECT_EQ(one[i].id, firms[i].id);
    const structpf::FirmEstimate& a = one[i].estimate;
    const structpf::FirmEstimate& b = three[i].estimate;
    EXPECT_EQ(std::memcmp(&a.estimate, &b.estimate, sizeof a.estimate), 0) << firms[i].id;
    EXPECT_EQ(std::memcmp(&a.stdError, &b.stdError, sizeof a.stdError), 0) << firms[i].id;
    EXPECT_EQ(a.logLik, b.logLik);
    EXPECT_EQ(a.evaluations, b.evaluations);
    const structpf::FirmEstimate& c = inside[i].estimate;
    EXPECT_EQ(std::memcmp(&a.estimate, &c.estimate, sizeof a.estimate), 0) << firms[i].id;
    EXPECT_EQ(std::memcmp(&a.stdError, &c.stdError, sizeof a.stdError), 0) << firms[i].id;
  }
  EXPECT_FALSE(one.back().ok);
  EXPECT_EQ(one.back().error, "default start values need at least 3 observations, the firm has 2");
  EXPECT_EQ(three.back().error, one.back().error);
}

// Threads left over once every firm has one go into the firms' filter runs,
// evenly; a request of 0 is one per core.
TEST(EstimatePanel, SharesLeftoverThreadsAmongTheFirmsRuns) {
  struct Case {
    int threads;
    std::size_t firms;
    int inside;
  };
  const Case cases[] = {{8, 1, 8}, {8, 3, 2}, {8, 8, 1}, {8, 20, 1}, {1, 1, 1}, {5000, 1, structpf::kMaxThreads}};
  for (const Case& c : cases) {
    EXPECT_EQ(structpf::RunThreads(c.threads, c.firms), c.inside) << c.threads << " threads, " << c.firms;
  }
  const int cores = static_cast<int>(std::thread::hardware_concurrency());
  EXPECT_EQ(structpf::RunThreads(0, 1), std::min(std::max(cores, 1), structpf::kMaxThreads));
}

TEST(EstimatePanel, KeepsEachFirmsConsoleOutputWithIt) {
  // r = -1000 makes every inversion fail (exp(-r T) overflows): the three
  // values of the bracket land in the firm's own result.
  std::vector<structpf::FirmSeries> firms{structpf_test::SimulatedSeries(10, 300)};
  const structpf::PanelSettings settings{{-1000.0, 1.0 / 250.0, 50, 9}, {}, 2};
  const auto results = structpf::EstimatePanel(firms, settings);
  ASSERT_EQ(results.size(), 1u);
  EXPECT_FALSE(results[0].ok);
  EXPECT_EQ(results[0].error, "bracketing is not done in GetlnV_center");
  EXPECT_EQ(results[0].console.substr(results[0].console.size() - 2), " \n");
  EXPECT_EQ(std::count(results[0].console.begin(), results[0].console.end(), '\n'), 3);
}

TEST(EstimatePanel, BeginsNoFirmOnceStopped) {
  // The stop turns true in the first firm's report: on one thread the second
  // firm has not begun, and neither has any after it.
  const std::vector<structpf::FirmSeries> firms = Panel();
  std::atomic<bool> stop{false};
  structpf::PanelSettings settings{{0.03, 1.0 / 250.0, 50, 9}, {}, 1, structpf::kMaturityHorizon, &stop};
  const auto results = structpf::EstimatePanel(firms, settings, [&](std::size_t, std::size_t) { stop = true; });
  ASSERT_EQ(results.size(), firms.size());
  EXPECT_TRUE(results[0].ok) << results[0].error;
  for (std::size_t i = 1; i < firms.size(); ++i) {
    EXPECT_FALSE(results[i].ok);
    EXPECT_EQ(results[i].id, firms[i].id);
    EXPECT_EQ(results[i].error, structpf::kNotBegun);
    EXPECT_EQ(results[i].estimate.evaluations, 0);
  }
}

TEST(ConsoleLog, KeepsPrintsInOrderAndCountsEachWarning) {
  structpf::ConsoleLog log;
  EXPECT_TRUE(log.empty());
  log.Print("1.000000 \n");
  log.Warn("MAXITER reached in GetlnV_center");
  log.Print("2.000000 \n");
  log.Warn("MAXITER reached in GetlnV_center");
  log.Warn("other");
  log.Warn("MAXITER reached in GetlnV_center");
  EXPECT_EQ(log.Text(),
            "1.000000 \n2.000000 \n"
            "warning: MAXITER reached in GetlnV_center (3 times)\n"
            "warning: other\n");
}

}  // namespace
