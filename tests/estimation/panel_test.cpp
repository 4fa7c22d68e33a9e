// A panel's firms over threads: each firm's result independent of the thread
// count, one firm's failure its own, a stop that begins no further firm.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "estimation/console_log.hpp"
#include "estimation/panel.hpp"
#include "estimation/result_columns.hpp"
#include "filter/run_options.hpp"
#include "firms.hpp"

namespace {

std::vector<structpf::FirmSeries> Panel() {
  std::vector<structpf::FirmSeries> firms;
  for (std::uint32_t s = 0; s < 4; ++s) {
    firms.push_back(structpf_test::SimulatedSeries(60, 100 + s));
    firms.back().id = "F" + std::to_string(s);
  }
  // Below the minimum of observations: this firm fails, alone.
  firms.push_back(structpf_test::SimulatedSeries(2, 200));
  firms.back().id = "short";
  return firms;
}

TEST(EstimatePanel, GivesEachFirmTheSameResultOnAnyNumberOfThreads) {
  const std::vector<structpf::FirmSeries> firms = Panel();
  structpf::PanelSettings settings{{0.03, 1.0 / 250.0, 50, 9}, {}, 1, {}};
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
  EXPECT_EQ(one.back().error, "the firm has 2 observations, fewer than the minimum of 50 for an estimation");
  EXPECT_EQ(three.back().error, one.back().error);
}

// Threads left over once every firm has one go into the firms' filter runs,
// evenly; a request of 0 is one per core, and no request gets more.
TEST(EstimatePanel, SharesLeftoverThreadsAmongTheFirmsRuns) {
  const int cores = structpf::CoresPresent();
  const int most = std::min(cores, structpf::kMaxThreads);
  for (const int threads : {0, cores + 1, structpf::kMaxThreads}) {
    EXPECT_EQ(structpf::RunThreads(threads, 1), most) << threads;
    EXPECT_EQ(structpf::ThreadCount(threads, 5000), most) << threads;
  }
  EXPECT_EQ(structpf::ThreadCount(structpf::kMaxThreads, 2), std::min(cores, 2));
  if (cores < 8) {
    GTEST_SKIP() << "the shares of 8 threads need 8 cores, " << cores << " here";
  }
  struct Case {
    int threads;
    std::size_t firms;
    int inside;
  };
  const Case cases[] = {{8, 1, 8}, {8, 3, 2}, {8, 8, 1}, {8, 20, 1}, {1, 1, 1}};
  for (const Case& c : cases) {
    EXPECT_EQ(structpf::RunThreads(c.threads, c.firms), c.inside) << c.threads << " threads, " << c.firms;
  }
}

TEST(EstimatePanel, KeepsEachFirmsConsoleOutputWithIt) {
  // r = -1000 makes every inversion fail (exp(-r T) overflows): the three
  // values of the bracket land in the firm's own result.
  std::vector<structpf::FirmSeries> firms{structpf_test::SimulatedSeries(10, 300)};
  structpf::PanelSettings settings{{-1000.0, 1.0 / 250.0, 50, 9}, {}, 2, {}};
  settings.minObservations = 10;
  const auto results = structpf::EstimatePanel(firms, settings);
  ASSERT_EQ(results.size(), 1u);
  EXPECT_FALSE(results[0].ok);
  EXPECT_EQ(results[0].error, "bracketing is not done in GetlnV_center");
  EXPECT_EQ(results[0].console.substr(results[0].console.size() - 2), " \n");
  EXPECT_EQ(std::count(results[0].console.begin(), results[0].console.end(), '\n'), 3);
}

void ExpectSameEstimate(const structpf::PanelFirmResult& a, const structpf::PanelFirmResult& b) {
  EXPECT_EQ(a.id, b.id);
  EXPECT_EQ(a.first, b.first);
  EXPECT_EQ(a.last, b.last);
  ASSERT_EQ(a.ok, b.ok) << a.id << ": " << a.error << b.error;
  EXPECT_EQ(a.error, b.error);
  EXPECT_EQ(std::memcmp(&a.estimate.start, &b.estimate.start, sizeof a.estimate.start), 0) << a.id;
  EXPECT_EQ(std::memcmp(&a.estimate.estimate, &b.estimate.estimate, sizeof a.estimate.estimate), 0) << a.id;
  EXPECT_EQ(std::memcmp(&a.estimate.stdError, &b.estimate.stdError, sizeof a.estimate.stdError), 0) << a.id;
  EXPECT_EQ(std::memcmp(&a.estimate.logLik, &b.estimate.logLik, sizeof a.estimate.logLik), 0) << a.id;
  EXPECT_EQ(a.estimate.evaluations, b.estimate.evaluations);
  EXPECT_EQ(a.estimate.hessianEvaluations, b.estimate.hessianEvaluations);
  EXPECT_EQ(a.estimate.note, b.estimate.note);
  EXPECT_EQ(a.console, b.console);
  // Every column the outputs write, bit for bit, but the elapsed time.
  if (a.ok) {
    const auto rowA = structpf::EstimateRow(&a.id, 0, &a.estimate, &a.lastCredit, &a.lastIntervals, "");
    const auto rowB = structpf::EstimateRow(&b.id, 0, &b.estimate, &b.lastCredit, &b.lastIntervals, "");
    ASSERT_EQ(rowA.size(), rowB.size());
    for (std::size_t c = 0; c < rowA.size(); ++c) {
      if (rowA[c].name == "elapsed_seconds") {
        continue;
      }
      const double* x = std::get_if<double>(&rowA[c].value);
      const double* y = std::get_if<double>(&rowB[c].value);
      if (x != nullptr && y != nullptr) {
        EXPECT_EQ(std::memcmp(x, y, sizeof *x), 0) << a.id << " " << rowA[c].name;
      } else {
        EXPECT_EQ(rowA[c].value, rowB[c].value) << a.id << " " << rowA[c].name;
      }
    }
  }
}

TEST(EstimatePanel, EstimatesEachWindowThatFitsAndFailsAFirmShorterThanOne) {
  std::vector<structpf::FirmSeries> firms{structpf_test::SimulatedSeries(70, 400),
                                          structpf_test::SimulatedSeries(20, 401)};
  firms[0].id = "long";
  firms[1].id = "short";
  structpf::PanelSettings settings{{0.03, 1.0 / 250.0, 50, 9}, {}, 2, {30, 20, false}};
  settings.minObservations = 30;
  EXPECT_EQ(structpf::LayOutWindows(firms[0], settings.windows, settings.minObservations).parts.size(), 3u);
  const auto cold = structpf::EstimatePanel(firms, settings);
  ASSERT_EQ(cold.size(), 4u);
  // [0, 30), [20, 50), [40, 70): the next, [60, 90), does not fit.
  const int firsts[] = {0, 20, 40};
  for (std::size_t w = 0; w < 3; ++w) {
    EXPECT_EQ(cold[w].first, firsts[w]);
    EXPECT_EQ(cold[w].last, firsts[w] + 29);
    ASSERT_TRUE(cold[w].ok) << cold[w].error;
    // A cold window is an estimation of its observations alone.
    structpf::FirmSeries window = firms[0];
    for (auto* series : {&window.equity, &window.debt, &window.maturity}) {
      series->assign(series->begin() + firsts[w], series->begin() + firsts[w] + 30);
    }
    const structpf::FirmEstimate alone = structpf::EstimateFirm(
        window.View(), settings.estimate, structpf::DefaultStart(window.View(), 0.03, 1.0 / 250.0));
    EXPECT_EQ(std::memcmp(&alone.estimate, &cold[w].estimate.estimate, sizeof alone.estimate), 0);
  }
  EXPECT_EQ(cold[3].id, "short");
  EXPECT_FALSE(cold[3].ok);
  EXPECT_EQ(cold[3].error, "the firm has 20 observations; expected at least 30 for one window");

  settings.windows.warmStart = true;
  const auto warm = structpf::EstimatePanel(firms, settings);
  ASSERT_EQ(warm.size(), 4u);
  ExpectSameEstimate(warm[0], cold[0]);
  for (std::size_t w = 1; w < 3; ++w) {
    EXPECT_EQ(std::memcmp(&warm[w].estimate.start, &warm[w - 1].estimate.estimate, sizeof(structpf::FreeParams)), 0);
    // A warm window is the estimation of its observations from the window
    // before's estimate and the scale of its standard errors, whose Hessian
    // needs no pilot pass.
    const structpf::FirmView view = firms[0].View(firsts[w], firsts[w] + 29);
    const structpf::FirmEstimate& before = warm[w - 1].estimate;
    ASSERT_TRUE(std::isfinite(before.stdError.sigma + before.stdError.mu + before.stdError.delta));
    const structpf::FirmEstimate alone =
        structpf::EstimateFirm(view, settings.estimate, before.estimate, {}, before.stdError);
    EXPECT_EQ(std::memcmp(&alone.estimate, &warm[w].estimate.estimate, sizeof alone.estimate), 0);
    EXPECT_EQ(std::memcmp(&alone.stdError, &warm[w].estimate.stdError, sizeof alone.stdError), 0);
    EXPECT_EQ(alone.hessianEvaluations % 18, 0) << alone.hessianEvaluations;
  }
  settings.threads = 1;
  const auto warmOneThread = structpf::EstimatePanel(firms, settings);
  for (std::size_t i = 0; i < warm.size(); ++i) {
    ExpectSameEstimate(warmOneThread[i], warm[i]);
  }
}

// A window of a firm with a step and a rate per observation takes those of
// its own observations: the estimation of the window's observations alone,
// which differs from the one at the firm's first steps and rates.
TEST(EstimatePanel, AWindowTakesTheStepsAndRatesOfItsObservations) {
  std::vector<structpf::FirmSeries> firms{structpf_test::HaltedSeries(70, 402, 0.01)};
  structpf::PanelSettings settings{{0.03, 1.0 / 250.0, 50, 9}, {}, 1, {30, 20, false}};
  settings.minObservations = 30;
  const auto windows = structpf::EstimatePanel(firms, settings);
  ASSERT_EQ(windows.size(), 2u);
  ASSERT_TRUE(windows[1].ok) << windows[1].error;
  structpf::FirmSeries window = firms[0];
  for (auto* series : {&window.equity, &window.debt, &window.maturity, &window.dt, &window.r}) {
    series->assign(series->begin() + 20, series->begin() + 50);
  }
  const structpf::FirmEstimate alone = structpf::EstimateFirm(
      window.View(), settings.estimate, structpf::DefaultStart(window.View(), 0.03, 1.0 / 250.0));
  EXPECT_EQ(std::memcmp(&alone.estimate, &windows[1].estimate.estimate, sizeof alone.estimate), 0);
  std::copy(firms[0].dt.begin(), firms[0].dt.begin() + 30, window.dt.begin());
  std::copy(firms[0].r.begin(), firms[0].r.begin() + 30, window.r.begin());
  const structpf::FirmEstimate shifted = structpf::EstimateFirm(
      window.View(), settings.estimate, structpf::DefaultStart(window.View(), 0.03, 1.0 / 250.0));
  EXPECT_NE(std::memcmp(&shifted.estimate, &windows[1].estimate.estimate, sizeof shifted.estimate), 0);
}

// A run stopped after some parts and started again with their records ends
// with the results of a run never stopped, and computes only the rest.
TEST(EstimatePanel, ResumesFromTheRecordedPartsWithTheSameResults) {
  const std::vector<structpf::FirmSeries> firms = Panel();
  const structpf::PanelSettings settings{{0.03, 1.0 / 250.0, 50, 9}, {}, 3, {25, 15, true}};
  std::vector<std::string> payloads;
  structpf::PanelRecord record;
  record.append = [&](const std::string& payload) { payloads.push_back(payload); };
  const auto whole = structpf::EstimatePanel(firms, settings, {}, record);
  ASSERT_EQ(payloads.size(), whole.size());
  // Records arrive as parts finish; any subset of them may be what a kill left.
  for (const std::size_t kept : {std::size_t{0}, std::size_t{4}, payloads.size()}) {
    structpf::PanelRecord resumed;
    resumed.recovered.assign(payloads.rbegin(), payloads.rbegin() + static_cast<std::ptrdiff_t>(kept));
    std::size_t computed = 0;
    resumed.append = [&](const std::string&) { ++computed; };
    const auto again = structpf::EstimatePanel(firms, settings, {}, resumed);
    EXPECT_EQ(computed, whole.size() - kept);
    ASSERT_EQ(again.size(), whole.size());
    for (std::size_t i = 0; i < whole.size(); ++i) {
      ExpectSameEstimate(again[i], whole[i]);
    }
  }
  structpf::PanelRecord foreign;
  foreign.recovered = {payloads.front()};
  std::vector<structpf::FirmSeries> others = firms;
  for (auto& firm : others) {
    firm.id += "x";
  }
  EXPECT_THROW(structpf::EstimatePanel(others, settings, {}, foreign), std::invalid_argument);
  EXPECT_THROW(structpf::EstimatePanel({}, settings, {}, foreign), std::invalid_argument);
}

// A firm near default: its last equity value is 3e-10 of its debt, which no
// asset value the filter proposes explains.
TEST(EstimatePanel, NamesTheObservationWhereTheFilterStops) {
  std::vector<structpf::FirmSeries> firms{structpf_test::SimulatedSeries(40, 500)};
  firms[0].id = "near default";
  firms[0].equity.back() = 3e-10 * firms[0].debt.back();
  for (int k = 0; k < 40; ++k) {
    firms[0].lines.push_back(k + 2);
  }
  structpf::PanelSettings settings{{0.03, 1.0 / 250.0, 50, 9}, {0.25, 0.08, 0.03}, 1, {}};
  settings.minObservations = 40;
  const auto results = structpf::EstimatePanel(firms, settings, {}, {}, "panel.csv");
  ASSERT_FALSE(results[0].ok);
  const std::string& error = results[0].error;
  for (const char* part : {"observation 40 of 40", "line 41 of panel.csv", "equity 1.8", "debt 60",
                           "maturity 1", "points the optimiser tried", "Check that observation"}) {
    EXPECT_NE(error.find(part), std::string::npos) << part << " in: " << error;
  }
}

TEST(EstimatePanel, BeginsNoFirmOnceStopped) {
  // The stop turns true in the first firm's report: on one thread the second
  // firm has not begun, and neither has any after it.
  const std::vector<structpf::FirmSeries> firms = Panel();
  std::atomic<bool> stop{false};
  structpf::PanelSettings settings{{0.03, 1.0 / 250.0, 50, 9}, {}, 1, {}, structpf::kMaturityHorizon, &stop};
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
