// Windows of calendar months on a panel drawn by the tests' generator (with a
// halted firm and holidays): one row per firm and month whose twelve months
// hold enough observations, each window's ends and count as a count of the
// panel's own dates gives them; shards merged and a run killed and resumed
// give the rows of one run in one go.

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "data/csv.hpp"
#include "data/test_dir.hpp"
#include "run_program.hpp"

namespace {

using Args = std::vector<std::string>;
using structpf_test::RunStructpf;

// The generator's panel of three firms over 2016, the third halted for ten
// trading days in July, prepared as the README does.
std::string RawPanel(const structpf_test::TestDir& dir) {
  const std::string raw = dir.Path("raw");
  const std::string draw = std::string(STRUCTPF_RAW_PANEL) + " --no-assets --firms 3 --years 1 --out-dir " + raw;
  EXPECT_EQ(std::system(draw.c_str()), 0);
  const auto prepared = RunStructpf({"prepare", "--equity", raw + "/equity.csv", "--price-column", "price",
                                     "--shares-column", "shares", "--equity-scale", "0.001", "--balance-sheet",
                                     raw + "/balance_sheet.csv", "--rates", raw + "/rates.csv", "--rate-unit",
                                     "percent", "--out", dir.Path("panel.csv")});
  EXPECT_EQ(prepared.exitCode, 0) << prepared.err;
  return dir.Path("panel.csv");
}

Args Estimate(const std::string& data, const std::string& window, int minObservations, const Args& extra) {
  Args args{"estimate", data, "--firm-column", "firm", "--r", "0.03", "--dt", "0.004", "--particles", "20",
            "--seed", "3", "--window", window, "--step", "1m", "--min-observations",
            std::to_string(minObservations)};
  args.insert(args.end(), extra.begin(), extra.end());
  return args;
}

std::string Cell(const structpf::CsvTable& t, std::size_t row, const std::string& column) {
  const auto c = std::find(t.header.begin(), t.header.end(), column);
  return c == t.header.end() ? "<no column " + column + ">" : t.rows[row].fields[c - t.header.begin()];
}

// Every row's cells but the wall time.
std::vector<std::vector<std::string>> Rows(const std::string& path) {
  const structpf::CsvTable t = structpf::ReadCsv(path);
  std::vector<std::vector<std::string>> rows;
  for (const structpf::CsvRecord& r : t.rows) {
    std::vector<std::string> fields;
    for (std::size_t c = 0; c < t.header.size(); ++c) {
      if (t.header[c] != "elapsed_seconds") {
        fields.push_back(t.header[c] + "=" + r.fields[c]);
      }
    }
    rows.push_back(fields);
  }
  return rows;
}

// year x 12 + month of a date written YYYY-MM-DD.
int Month(const std::string& date) { return std::stoi(date.substr(0, 4)) * 12 + std::stoi(date.substr(5, 2)); }

TEST(MonthWindowsProgram, OneRowPerFirmMonthAsThePanelsDatesGiveIt) {
  structpf_test::TestDir dir;
  const std::string data = RawPanel(dir);
  constexpr int kMinimum = 150;
  const auto run = RunStructpf(Estimate(data, "12m", kMinimum, {"--threads", "4", "--out", dir.Path("m.csv")}));
  ASSERT_EQ(run.exitCode, 0) << run.err;

  // Each firm's months, and in each the window of it and the eleven before,
  // from the panel's dates alone.
  const structpf::CsvTable panel = structpf::ReadCsv(data);
  std::map<std::string, std::vector<std::string>> dates;
  for (std::size_t i = 0; i < panel.rows.size(); ++i) {
    dates[Cell(panel, i, "firm")].push_back(Cell(panel, i, "date"));
  }
  std::vector<std::string> expected;
  std::size_t skipped = 0;
  for (const auto& [firm, days] : dates) {
    for (std::size_t k = 0; k < days.size(); ++k) {
      if (k + 1 < days.size() && Month(days[k + 1]) == Month(days[k])) {
        continue;  // not the firm's last day of its month
      }
      std::size_t first = 0;
      while (Month(days[first]) <= Month(days[k]) - 12) {
        ++first;
      }
      if (k - first + 1 < kMinimum) {
        ++skipped;
      } else {
        expected.push_back(firm + " " + days[first] + " " + days[k] + " " + std::to_string(k - first + 1));
      }
    }
  }
  ASSERT_EQ(dates.size(), 3u);
  ASSERT_GT(expected.size(), 10u);
  ASSERT_GT(skipped, 10u);
  const structpf::CsvTable t = structpf::ReadCsv(dir.Path("m.csv"));
  std::vector<std::string> rows;
  for (std::size_t i = 0; i < t.rows.size(); ++i) {
    rows.push_back(Cell(t, i, "firm") + " " + Cell(t, i, "first_date") + " " + Cell(t, i, "last_date") + " " +
                   Cell(t, i, "observations"));
    EXPECT_EQ(Cell(t, i, "status"), "ok") << rows.back();
  }
  EXPECT_EQ(rows, expected);
  EXPECT_EQ(Cell(t, 0, "window"), "12m");
  EXPECT_EQ(Cell(t, 0, "step"), "1m");
  EXPECT_EQ(run.out, std::to_string(expected.size() + skipped) + " windows: " + std::to_string(expected.size()) +
                         " estimated, 0 failed, " + std::to_string(skipped) + " skipped with fewer than 150 " +
                         "observations (--min-observations N); results in " + dir.Path("m.csv") + "\n");

  // Shards of the same command merge into the same rows.
  Args merge{"merge", "--out", dir.Path("merged.csv")};
  for (const char* shard : {"0/2", "1/2"}) {
    const std::string part = dir.Path(std::string("part") + shard[0] + ".csv");
    const auto r = RunStructpf(Estimate(data, "12m", kMinimum, {"--threads", "2", "--shard", shard, "--out", part}));
    ASSERT_EQ(r.exitCode, 0) << r.err;
    merge.push_back(part);
  }
  const auto merged = RunStructpf(merge);
  ASSERT_EQ(merged.exitCode, 0) << merged.err;
  EXPECT_EQ(Rows(dir.Path("merged.csv")), Rows(dir.Path("m.csv")));
}

TEST(MonthWindowsProgram, ARunKilledMidwayResumesToTheRowsOfOneNeverKilled) {
  structpf_test::TestDir dir;
  const std::string data = RawPanel(dir);
  const auto clean = RunStructpf(Estimate(data, "3m", 40, {"--threads", "4", "--out", dir.Path("clean.csv")}));
  ASSERT_EQ(clean.exitCode, 0) << clean.err;
  const Args run = Estimate(data, "3m", 40, {"--threads", "1", "--out", dir.Path("out.csv")});
  const std::string journal = dir.Path("out.csv.journal");
  const auto lines = [&] {
    const std::string text = structpf_test::ReadFile(journal);
    return std::count(text.begin(), text.end(), '\n');
  };
  const pid_t killed = structpf_test::StartStructpf(run, dir.Path("o"), dir.Path("e"));
  // The identity and three finished windows.
  int status = 0;
  while (lines() < 4 && ::waitpid(killed, &status, WNOHANG) == 0) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_EQ(::kill(killed, SIGKILL), 0) << "the run ended before it was killed";
  structpf_test::WaitFor(killed);
  const auto resumed = RunStructpf(run);
  ASSERT_EQ(resumed.exitCode, 0) << resumed.err;
  EXPECT_NE(resumed.err.find("structpf: resumed "), std::string::npos) << resumed.err;
  EXPECT_EQ(Rows(dir.Path("out.csv")), Rows(dir.Path("clean.csv")));
}

}  // namespace
