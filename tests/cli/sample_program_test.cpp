// structpf sample end to end: a panel's draws are the same whole, in shards
// merged back, on any threads and after an interruption; the settings and
// the prior travel with the rows; bad priors are refused with the flag.

#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "data/csv.hpp"
#include "data/test_dir.hpp"
#include "run_program.hpp"

namespace {

using Args = std::vector<std::string>;
using structpf_test::RunStructpf;

// The panels here are of short firms, below the default minimum of
// observations.
Args Sample(const std::string& data, const Args& extra) {
  // Eight draws are kept per chain with these settings, the number the row counts below rest on.
  // The rates test removes --r and its value by position, so the order of the first six entries
  // matters.
  Args args{"sample", data, "--firm-column", "firm", "--r", "0.03", "--dt", "0.004", "--particles", "30", "--seed",
            "5", "--chains", "2", "--iterations", "16", "--burn-in", "8", "--thin", "2", "--min-observations", "3"};
  args.insert(args.end(), extra.begin(), extra.end());
  return args;
}

// The one-threaded whole run is the reference: the seven-threaded file and the merged shards must
// both equal it byte for byte, settings columns included.
TEST(SampleProgram, APanelsDrawsAreTheSameWholeInShardsAndOnAnyThreads) {
  const structpf_test::TestDir dir;
  const std::string panel = structpf_test::WriteSimulatedPanel(dir, 3, 40);
  const auto whole = RunStructpf(Sample(panel, {"--threads", "1", "--out", dir.Path("whole.csv")}));
  ASSERT_EQ(whole.exitCode, 0) << whole.err;
  EXPECT_NE(whole.out.find("3 firms: 3 sampled, 0 failed; draws in"), std::string::npos) << whole.out;
  const auto wide = RunStructpf(Sample(panel, {"--threads", "7", "--out", dir.Path("wide.csv")}));
  ASSERT_EQ(wide.exitCode, 0) << wide.err;
  EXPECT_EQ(structpf_test::ReadFile(dir.Path("whole.csv")), structpf_test::ReadFile(dir.Path("wide.csv")));
  Args parts{"merge"};
  for (const std::string shard : {"0", "1"}) {
    const std::string part = dir.Path("part" + shard + ".csv");
    const auto r = RunStructpf(Sample(panel, {"--threads", "2", "--shard", shard + "/2", "--out", part}));
    ASSERT_EQ(r.exitCode, 0) << r.err;
    parts.push_back(part);
  }
  parts.insert(parts.end(), {"--out", dir.Path("merged.csv")});
  const auto merged = RunStructpf(parts);
  ASSERT_EQ(merged.exitCode, 0) << merged.err;
  EXPECT_EQ(structpf_test::ReadFile(dir.Path("whole.csv")), structpf_test::ReadFile(dir.Path("merged.csv")));

  const structpf::CsvTable t = structpf::ReadCsv(dir.Path("whole.csv"));
  // 3 firms, 2 chains and 8 kept draws make 48 rows. ASSERT stops the test here before any row is
  // indexed.
  ASSERT_EQ(t.rows.size(), 3u * 2u * 8u);
  const std::vector<std::string> leading{"firm", "first_date", "last_date", "chain", "iteration",
                                         "sigma", "mu", "delta", "loglik", "accepted"};
  EXPECT_EQ(std::vector<std::string>(t.header.begin(), t.header.begin() + 10), leading);
  EXPECT_EQ(t.rows[0].fields[1], structpf_test::Day(0));
  EXPECT_EQ(t.rows[0].fields[2], structpf_test::Day(39));
  const auto column = [&](const std::string& name) {
    // The name must be in the header; for a missing one find gives the end, an index past the last
    // field.
    return static_cast<std::size_t>(std::find(t.header.begin(), t.header.end(), name) - t.header.begin());
  };
  EXPECT_EQ(t.rows[0].fields[column("prior_delta")], "loguniform:1e-06,1");
  EXPECT_EQ(t.rows[0].fields[column("chains")], "2");
  EXPECT_EQ(t.rows[0].fields[column("particles")], "30");

  // A merge refuses parts of another prior.
  const auto other = RunStructpf(Sample(panel, {"--shard", "1/2", "--prior-mu", "normal:0,1", "--out",
                                                dir.Path("other.csv")}));
  ASSERT_EQ(other.exitCode, 0) << other.err;
  // These are shards 0/2 and 1/2 of the same panel, so they would fit together but for the prior
  // of mu; the error has to name that column.
  const auto refused = RunStructpf({"merge", dir.Path("part0.csv"), dir.Path("other.csv")});
  EXPECT_EQ(refused.exitCode, 2);
  EXPECT_NE(refused.err.find("prior_mu"), std::string::npos) << refused.err;
}

// A run killed midway and started again on the same output path must end in the file that an
// undisturbed run writes.
TEST(SampleProgram, ResumesFromItsJournalWithTheSameDraws) {
  const structpf_test::TestDir dir;
  const std::string panel = structpf_test::WriteSimulatedPanel(dir, 3, 30);
  const auto clean = RunStructpf(Sample(panel, {"--threads", "1", "--out", dir.Path("clean.csv")}));
  ASSERT_EQ(clean.exitCode, 0) << clean.err;
  const std::string out = dir.Path("draws.csv");
  // Killed once the journal holds its identity and the first firm.
  const pid_t killed = structpf_test::StartStructpf(Sample(panel, {"--threads", "1", "--out", out}), dir.Path("o"),
                                                    dir.Path("e"));
  // Counts newlines, so a line still being written is not taken as finished.
  const auto lines = [&] {
    const std::string j = structpf_test::ReadFile(out + ".journal");
    return std::count(j.begin(), j.end(), '\n');
  };
  while (lines() < 2) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ::kill(killed, SIGKILL);
  // Reaped before the restart, so the killed process can no longer write to the output or the
  // journal that the next run uses.
  structpf_test::WaitFor(killed);
  // Three threads instead of the one that began the work: the thread count may change across a
  // resume.
  const auto resumed = RunStructpf(Sample(panel, {"--threads", "3", "--out", out}));
  ASSERT_EQ(resumed.exitCode, 0) << resumed.err;
  EXPECT_EQ(structpf_test::ReadFile(out), structpf_test::ReadFile(dir.Path("clean.csv")));
  EXPECT_TRUE(structpf_test::ReadFile(out + ".journal").empty());
}

TEST(SampleProgram, WindowsCarryTheirDatesAndJsonHoldsTheSummaryAndTheDraws) {
  const structpf_test::TestDir dir;
  const std::string panel = structpf_test::WriteSimulatedPanel(dir, 2, 30);
  const Args windows{"--window", "20", "--step", "10", "--threads", "2"};
  Args csv = windows;
  csv.insert(csv.end(), {"--out", dir.Path("draws.csv")});
  const auto written = RunStructpf(Sample(panel, csv));
  ASSERT_EQ(written.exitCode, 0) << written.err;
  Args json = windows;
  json.push_back("--json");
  const auto printed = RunStructpf(Sample(panel, json));
  ASSERT_EQ(printed.exitCode, 0) << printed.err;

  // Two windows a firm, two chains of 8 kept draws, 7 quantities.
  const structpf::CsvTable t = structpf::ReadCsv(dir.Path("draws.csv"));
  const nlohmann::ordered_json j = nlohmann::ordered_json::parse(printed.out);
  ASSERT_EQ(t.rows.size(), 4u * 16u);
  ASSERT_EQ(j.at("draws").size(), t.rows.size());
  ASSERT_EQ(j.at("summary").size(), 4u * 7u);
  const auto cell = [&](std::size_t row, const std::string& name) {
    const auto c = std::find(t.header.begin(), t.header.end(), name) - t.header.begin();
    return t.rows[row].fields[static_cast<std::size_t>(c)];
  };
  // The first row of all, the first of the second window and the last of the fourth: with 16 rows
  // a window, 64 in all.
  for (const std::size_t row : {std::size_t{0}, std::size_t{16}, std::size_t{63}}) {
    const nlohmann::ordered_json& d = j.at("draws").at(row);
    EXPECT_EQ(d.at("firm").get<std::string>(), cell(row, "firm"));
    EXPECT_EQ(d.at("first_date").get<std::string>(), cell(row, "first_date"));
    // Exact equality, so both formats must print sigma in a form that reads back as the same
    // double.
    EXPECT_EQ(d.at("sigma").get<double>(), std::stod(cell(row, "sigma")));
  }
  // A step of 10 starts the second window at day 10, and its 20 observations end at day 29, the
  // last of the 30.
  EXPECT_EQ(cell(16, "first_date"), structpf_test::Day(10));
  EXPECT_EQ(cell(16, "last_date"), structpf_test::Day(29));
  // Seven quantities a window put the second window's first entry at index 7. Observations are
  // counted from 1 here, so day 10 is observation 11.
  const nlohmann::ordered_json& q = j.at("summary").at(7);
  EXPECT_EQ(q.at("quantity").get<std::string>(), "sigma");
  EXPECT_EQ(q.at("first_obs").get<int>(), 11);
  EXPECT_GT(q.at("ess_bulk").get<double>(), 0.0);
}

// Daily observations from 2020-01-01 to 2020-02-14: a window of one month
// ends on January 31 with 31 of them; February's 14 are too few and skipped,
// counted in the tally.
TEST(SampleProgram, WindowsOfMonthsEndOnEachMonthsLastObservationAndShortOnesAreSkipped) {
  const structpf_test::TestDir dir;
  const std::string panel = structpf_test::WriteSimulatedPanel(dir, 2, 45);
  Args args = Sample(panel, {"--window", "1m", "--step", "1m", "--threads", "2", "--out", dir.Path("m.csv")});
  // Overwrites the 3 that Sample passes, so the flag appears once. At 20, January's 31
  // observations are enough and February's 14 are not.
  args[std::find(args.begin(), args.end(), "--min-observations") - args.begin() + 1] = "20";
  const auto r = RunStructpf(args);
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // Compares from the tally to the end of the output, so nothing may follow it. If the tally is
  // absent, rfind gives npos and substr throws, which fails the test.
  EXPECT_EQ(r.out.substr(r.out.rfind("4 windows")),
            "4 windows: 2 sampled, 0 failed, 2 skipped with fewer than 20 observations (--min-observations N); "
            "draws in " + dir.Path("m.csv") + "\n");
  const structpf::CsvTable t = structpf::ReadCsv(dir.Path("m.csv"));
  ASSERT_EQ(t.rows.size(), 2u * 2u * 8u);
  const auto cell = [&](std::size_t row, const std::string& name) {
    const auto c = std::find(t.header.begin(), t.header.end(), name) - t.header.begin();
    return t.rows[row].fields[static_cast<std::size_t>(c)];
  };
  // The first and last rows belong to different firms, so this checks January's window for each.
  for (const std::size_t row : {std::size_t{0}, t.rows.size() - 1}) {
    EXPECT_EQ(cell(row, "first_date"), "2020-01-01");
    EXPECT_EQ(cell(row, "last_date"), "2020-01-31");
    EXPECT_EQ(cell(row, "last_obs"), "31");
    EXPECT_EQ(cell(row, "window"), "1m");
  }
  EXPECT_EQ(cell(0, "firm"), "F0");
  EXPECT_EQ(cell(t.rows.size() - 1, "firm"), "F1");
}

// --r-column with rates that repeat --r (in percent too) gives --r's draws
// bit for bit and records the column in place of the rate; rates that move
// give other draws.
TEST(SampleProgram, RatesFromAColumnAreEachObservationsOwn) {
  const structpf_test::TestDir dir;
  const std::string text = structpf_test::ReadFile(structpf_test::WriteSimulatedPanel(dir, 2, 30));
  std::string panel;
  // Adds three columns to each line of the panel by cutting it at its newline and appending a
  // suffix that brings its own. Row 0 is the header; in the last column rows 1 to 15 get 0.01 and
  // rows 16 to 30 get 0.05, which averages to 0.03.
  for (std::size_t at = 0, row = 0; at < text.size(); ++row) {
    const std::size_t end = text.find('\n', at);
    const char* rates = row == 0 ? ",rate,percent,moving\n" : row <= 15 ? ",0.03,3,0.01\n" : ",0.03,3,0.05\n";
    panel += text.substr(at, end - at) + rates;
    at = end + 1;
  }
  dir.Write("rates.csv", panel);
  const auto draws = [&](const Args& rates, const std::string& out) {
    Args args = Sample(dir.Path("rates.csv"), {"--threads", "2", "--out", dir.Path(out)});
    // Each call brings its own source of the rate, so the fixed one is taken out by its place in
    // Sample's list.
    args.erase(args.begin() + 4, args.begin() + 6);  // --r 0.03
    args.insert(args.end(), rates.begin(), rates.end());
    const auto r = RunStructpf(args);
    // EXPECT, since ASSERT returns without a value and would not compile in a lambda that returns
    // a table.
    EXPECT_EQ(r.exitCode, 0) << r.err;
    return structpf::ReadCsv(dir.Path(out));
  };
  const structpf::CsvTable one = draws({"--r", "0.03"}, "one.csv");
  const structpf::CsvTable column = draws({"--r-column", "rate"}, "column.csv");
  const structpf::CsvTable percent = draws({"--r-column", "percent", "--rate-unit", "percent"}, "percent.csv");
  const structpf::CsvTable moving = draws({"--r-column", "moving"}, "moving.csv");
  const auto at = [&](const std::string& name) {
    return static_cast<std::size_t>(std::find(one.header.begin(), one.header.end(), name) - one.header.begin());
  };
  // Each row's draw: its firm, chain and iteration to loglik.
  const auto drawn = [&](const structpf::CsvTable& t) {
    std::vector<std::vector<std::string>> rows;
    for (const structpf::CsvRecord& r : t.rows) {
      // Stops at loglik because the settings come later in the row, and r and r_column differ
      // between the runs; the 1 makes the range include loglik itself.
      rows.emplace_back(r.fields.begin(), r.fields.begin() + static_cast<std::ptrdiff_t>(at("loglik") + 1));
    }
    return rows;
  };
  ASSERT_EQ(one.rows.size(), 2u * 2u * 8u);
  EXPECT_EQ(drawn(column), drawn(one));
  EXPECT_EQ(drawn(percent), drawn(one));
  // The average of the moving rates equals --r, so it is their timing that has to change the
  // draws.
  EXPECT_NE(drawn(moving), drawn(one));
  ASSERT_EQ(column.header, one.header);
  EXPECT_EQ(one.rows[0].fields[at("r")], "0.03");
  EXPECT_EQ(one.rows[0].fields[at("r_column")], "");
  EXPECT_EQ(column.rows[0].fields[at("r")], "");
  EXPECT_EQ(column.rows[0].fields[at("r_column")], "rate");
}

// Each refusal must exit with 2 and name the flag in standard error. The panel gives no reason of
// its own to fail: its one firm has 20 observations against a minimum of 3.
TEST(SampleProgram, RefusesBadPriorsAndFlagsWithWhatWasExpected) {
  const structpf_test::TestDir dir;
  const std::string panel = structpf_test::WriteSimulatedPanel(dir, 1, 20);
  const auto bad = RunStructpf(Sample(panel, {"--prior-sigma", "beta:1,2"}));
  EXPECT_EQ(bad.exitCode, 2);
  EXPECT_NE(bad.err.find("--prior-sigma: the prior of sigma 'beta:1,2' names no family"), std::string::npos)
      << bad.err;
  const auto shortRun = RunStructpf(Sample(panel, {"--iterations", "6"}));
  EXPECT_EQ(shortRun.exitCode, 2);
  EXPECT_NE(shortRun.err.find("--iterations"), std::string::npos) << shortRun.err;
  const auto plot = RunStructpf(Sample(panel, {"--plot", dir.Path("p.png")}));
  EXPECT_EQ(plot.exitCode, 2);
  EXPECT_NE(plot.err.find("--plot: draws one firm's chains"), std::string::npos) << plot.err;
}

}  // namespace
