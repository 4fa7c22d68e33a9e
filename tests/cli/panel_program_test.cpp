// Panels as the program runs them: one firm's trouble stays that firm's, the
// settings travel with the results, a run killed at any moment takes up
// where it stopped, rolling windows.

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <iostream>
#include <random>
#include <string>
#include <thread>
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
Args Estimate(const std::string& data, const Args& extra) {
  Args args{"estimate", data, "--firm-column", "firm", "--r", "0.03", "--dt", "0.004", "--particles", "40",
            "--seed", "3", "--min-observations", "3"};
  args.insert(args.end(), extra.begin(), extra.end());
  return args;
}

// The CSV's rows without the wall time, which differs between runs.
std::vector<std::vector<std::string>> Rows(const std::string& path, const std::vector<std::string>& drop = {}) {
  const structpf::CsvTable t = structpf::ReadCsv(path);
  std::vector<std::vector<std::string>> rows;
  for (const structpf::CsvRecord& r : t.rows) {
    std::vector<std::string> fields;
    for (std::size_t c = 0; c < t.header.size(); ++c) {
      if (t.header[c] != "elapsed_seconds" && std::find(drop.begin(), drop.end(), t.header[c]) == drop.end()) {
        fields.push_back(t.header[c] + "=" + r.fields[c]);
      }
    }
    rows.push_back(fields);
  }
  return rows;
}

std::string Cell(const structpf::CsvTable& t, std::size_t row, const std::string& column) {
  const auto c = std::find(t.header.begin(), t.header.end(), column);
  return c == t.header.end() ? "<no column " + column + ">" : t.rows[row].fields[c - t.header.begin()];
}

TEST(PanelProgram, AFirmTooShortFailsAloneAndFirmsOutsideTheShardAreNotJudged) {
  structpf_test::TestDir dir;
  const std::string data = dir.Write("data.csv",
                                     "firm,equity,debt,maturity\nA,24,80,1\nA,25,80,1\nA,24,80,1\nA,23,80,1\n"
                                     "B,30,80,1\nB,31,80,1\nC,24,80,1\nC,25,80,1\nC,24.5,80,1\n");
  const auto r = RunStructpf(Estimate(data, {"--out", dir.Path("out.csv")}));
  EXPECT_EQ(r.exitCode, 1) << r.err;
  EXPECT_NE(r.err.find("structpf: firm 'B' failed: the firm has 2 observations, fewer than the minimum of 3 for "
                       "an estimation\n"),
            std::string::npos)
      << r.err;
  const structpf::CsvTable t = structpf::ReadCsv(dir.Path("out.csv"));
  ASSERT_EQ(t.rows.size(), 3u);
  EXPECT_EQ(Cell(t, 0, "status"), "ok");
  EXPECT_EQ(Cell(t, 1, "firm"), "B");
  EXPECT_EQ(Cell(t, 1, "status"), "failed");
  EXPECT_EQ(Cell(t, 1, "note"), "the firm has 2 observations, fewer than the minimum of 3 for an estimation");
  EXPECT_EQ(Cell(t, 1, "sigma"), "nan");
  EXPECT_EQ(Cell(t, 2, "status"), "ok");

  // Under the default minimum every firm fails alone, its count in its note.
  Args byDefault = Estimate(data, {"--out", dir.Path("default.csv")});
  const auto minimum = std::find(byDefault.begin(), byDefault.end(), "--min-observations");
  byDefault.erase(minimum, minimum + 2);
  EXPECT_EQ(RunStructpf(byDefault).exitCode, 1);
  EXPECT_EQ(Cell(structpf::ReadCsv(dir.Path("default.csv")), 0, "note"),
            "the firm has 4 observations, fewer than the minimum of 50 for an estimation");

  // B is the second firm: shard 0/2 holds A and C only.
  const auto shard = RunStructpf(Estimate(data, {"--shard", "0/2", "--out", dir.Path("shard.csv")}));
  EXPECT_EQ(shard.exitCode, 0) << shard.err;
  EXPECT_EQ(structpf::ReadCsv(dir.Path("shard.csv")).rows.size(), 2u);

  // A file that cannot be read whole is still refused before any work.
  const std::string bad = dir.Write("bad.csv", "firm,equity,debt,maturity\nA,24,80,1\nA,x,80,1\n");
  const auto refused = RunStructpf(Estimate(bad, {"--out", dir.Path("bad-out.csv")}));
  EXPECT_EQ(refused.exitCode, 2);
  EXPECT_NE(refused.err.find("line 3, column 2 (equity)"), std::string::npos) << refused.err;
}

TEST(PanelProgram, EveryResultRecordsItsSettings) {
  structpf_test::TestDir dir;
  const std::string data = structpf_test::WriteSimulatedPanel(dir, 1, 30);
  const auto json = RunStructpf({"estimate", data, "--r", "0.03", "--dt", "0.004", "--particles", "40", "--seed",
                                 "3", "--min-observations", "30", "--json", "--out", dir.Path("one.csv")});
  ASSERT_EQ(json.exitCode, 0) << json.err;
  const auto e = nlohmann::ordered_json::parse(json.out);
  EXPECT_EQ(e["r"], 0.03);
  EXPECT_EQ(e["dt"], 0.004);
  EXPECT_EQ(e["particles"], 40);
  EXPECT_EQ(e["seed"], 3);
  EXPECT_EQ(e["window"], 0);
  EXPECT_EQ(e["input"], "panel.csv");
  EXPECT_EQ(e["input_sha256"].get<std::string>().size(), 64u);
  EXPECT_FALSE(e["structpf_version"].get<std::string>().empty());
  const structpf::CsvTable t = structpf::ReadCsv(dir.Path("one.csv"));
  EXPECT_EQ(Cell(t, 0, "particles"), "40");
  EXPECT_EQ(Cell(t, 0, "input_sha256"), e["input_sha256"]);
  const auto text = RunStructpf({"estimate", data, "--r", "0.03", "--dt", "0.004", "--particles", "40", "--seed",
                                 "3", "--min-observations", "30"});
  EXPECT_NE(text.out.find("settings: r 0.03, r_column -, dt 0.004, particles 40, seed 3,"), std::string::npos) << text.out;
}

// Killed with SIGKILL at random moments, each time started again with the
// same command: the last run ends with the rows of a run never killed.
TEST(PanelProgram, ARunKilledAtAnyMomentEndsWithTheRowsOfOneNeverKilled) {
  structpf_test::TestDir dir;
  const std::string data = structpf_test::WriteSimulatedPanel(dir, 10, 60);
  const auto began = std::chrono::steady_clock::now();
  const auto clean = RunStructpf(Estimate(data, {"--threads", "2", "--out", dir.Path("clean.csv")}));
  ASSERT_EQ(clean.exitCode, 0) << clean.err;
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();

  const unsigned seed = std::random_device{}();
  std::cout << "kill moments drawn with seed " << seed << "\n";
  std::mt19937 draw(seed);
  std::uniform_real_distribution<double> moment(0.0, seconds);
  const Args resumed = Estimate(data, {"--threads", "2", "--out", dir.Path("out.csv")});
  int killed = 0;
  for (int i = 0; i < 5; ++i) {
    const pid_t pid = structpf_test::StartStructpf(resumed, dir.Path("stdout"), dir.Path("stderr"));
    std::this_thread::sleep_for(std::chrono::duration<double>(moment(draw)));
    killed += ::kill(pid, SIGKILL) == 0;
    const int status = structpf_test::WaitFor(pid);
    ASSERT_TRUE(WIFSIGNALED(status) || (WIFEXITED(status) && WEXITSTATUS(status) == 0))
        << structpf_test::ReadFile(dir.Path("stderr"));
  }
  const auto last = RunStructpf(resumed);
  ASSERT_EQ(last.exitCode, 0) << last.err;
  EXPECT_GT(killed, 0);
  EXPECT_EQ(Rows(dir.Path("out.csv")), Rows(dir.Path("clean.csv")));
  const std::vector<std::string> names = dir.Names();
  EXPECT_EQ(std::count(names.begin(), names.end(), "out.csv.journal"), 0);  // removed once out.csv is whole
  // The killed runs' temporaries are gone too.
  for (const std::string& name : names) {
    EXPECT_EQ(name.find(".tmp-"), std::string::npos) << name;
  }
}

// A run resumed from its journal says so, with how much it took from it, on
// standard error, which here is no terminal.
TEST(PanelProgram, AResumedRunSaysHowMuchItResumed) {
  structpf_test::TestDir dir;
  const std::string data = structpf_test::WriteSimulatedPanel(dir, 3, 30);
  const std::string journal = dir.Path("out.csv.journal");
  const Args run = Estimate(data, {"--threads", "1", "--out", dir.Path("out.csv")});
  const auto killed = structpf_test::StartStructpf(run, dir.Path("o"), dir.Path("e"));
  // The identity and one finished firm: two lines.
  const auto lines = [&] {
    const std::string text = structpf_test::ReadFile(journal);
    return std::count(text.begin(), text.end(), '\n');
  };
  while (lines() < 2) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ::kill(killed, SIGKILL);
  structpf_test::WaitFor(killed);
  const std::ptrdiff_t recorded = lines() - 1;
  const auto resumed = RunStructpf(run);
  EXPECT_EQ(resumed.exitCode, 0) << resumed.err;
  EXPECT_NE(resumed.err.find("structpf: resumed " + std::to_string(recorded) + " of 3 firms from " + journal + "\n"),
            std::string::npos)
      << resumed.err;
  EXPECT_EQ(RunStructpf(run).err.find("resumed"), std::string::npos);
}

TEST(PanelProgram, AJournalOfAnotherCommandIsRefusedUntilRestart) {
  structpf_test::TestDir dir;
  const std::string data = structpf_test::WriteSimulatedPanel(dir, 2, 30);
  const std::string journal = dir.Path("out.csv.journal");
  // What a killed run leaves: its identity and no finished firm.
  const auto killed = structpf_test::StartStructpf(Estimate(data, {"--out", dir.Path("out.csv")}), dir.Path("o"),
                                                   dir.Path("e"));
  while (structpf_test::ReadFile(journal).empty()) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ::kill(killed, SIGKILL);
  structpf_test::WaitFor(killed);
  Args moreParticles = Estimate(data, {"--out", dir.Path("out.csv")});
  *std::find(moreParticles.begin(), moreParticles.end(), "40") = "41";
  const auto other = RunStructpf(moreParticles);
  EXPECT_EQ(other.exitCode, 2);
  EXPECT_NE(other.err.find("out.csv.journal: the journal of another run (its particles is '40', this run's is "
                           "'41'); expected the same command as the run that wrote it, to resume it, or add "
                           "--restart to discard it"),
            std::string::npos)
      << other.err;
  const auto fewerDraws = RunStructpf(Estimate(data, {"--out", dir.Path("out.csv"), "--draws", "0"}));
  EXPECT_EQ(fewerDraws.exitCode, 2);
  EXPECT_NE(fewerDraws.err.find("(its draws is '40', this run's is '0')"), std::string::npos) << fewerDraws.err;
  const std::string changed =
      dir.Write("panel.csv", structpf_test::ReadFile(data) + "F1," + structpf_test::Day(30) + ",24,80,1\n");
  const auto otherData = RunStructpf(Estimate(changed, {"--out", dir.Path("out.csv")}));
  EXPECT_EQ(otherData.exitCode, 2);
  EXPECT_NE(otherData.err.find("its input_sha256 is"), std::string::npos) << otherData.err;
  const auto restarted = RunStructpf(Estimate(changed, {"--restart", "--out", dir.Path("out.csv")}));
  EXPECT_EQ(restarted.exitCode, 0) << restarted.err;
}

TEST(PanelProgram, RollingWindowsGiveARowPerFirmAndWindow) {
  structpf_test::TestDir dir;
  const std::string data = structpf_test::WriteSimulatedPanel(dir, 2, 50);
  const auto r =
      RunStructpf(Estimate(data, {"--window", "30", "--step", "10", "--warm-start", "--out", dir.Path("w.csv")}));
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const structpf::CsvTable t = structpf::ReadCsv(dir.Path("w.csv"));
  // [0, 30), [10, 40), [20, 50) for each firm.
  ASSERT_EQ(t.rows.size(), 6u);
  EXPECT_EQ(Cell(t, 4, "firm"), "F1");
  EXPECT_EQ(Cell(t, 4, "first_obs"), "11");
  EXPECT_EQ(Cell(t, 4, "last_obs"), "40");
  EXPECT_EQ(Cell(t, 4, "first_date"), "2020-01-11");
  EXPECT_EQ(Cell(t, 4, "last_date"), "2020-02-09");
  EXPECT_EQ(Cell(t, 4, "observations"), "30");
  EXPECT_EQ(Cell(t, 4, "window"), "30");
  EXPECT_EQ(Cell(t, 4, "step"), "10");
  EXPECT_EQ(Cell(t, 4, "warm_start"), "yes");
  // A warm window starts where the window before ended.
  EXPECT_EQ(Cell(t, 4, "sigma_start"), Cell(t, 3, "sigma"));
  EXPECT_EQ(Cell(t, 4, "last_pd").empty(), false);
  const auto cold = RunStructpf(
      Estimate(data, {"--window", "30", "--step", "10", "--threads", "1", "--out", dir.Path("cold.csv")}));
  ASSERT_EQ(cold.exitCode, 0) << cold.err;
  const structpf::CsvTable c = structpf::ReadCsv(dir.Path("cold.csv"));
  EXPECT_EQ(Cell(c, 4, "warm_start"), "no");
  EXPECT_NE(Cell(c, 4, "sigma_start"), Cell(t, 3, "sigma"));
  const auto tooLong = RunStructpf(Estimate(data, {"--window", "60", "--step", "10"}));
  EXPECT_EQ(tooLong.exitCode, 1);
  EXPECT_NE(tooLong.err.find("firm 'F0', window at observations 1 to 50 failed: the firm has 50 observations; "
                             "expected at least 60 for one window"),
            std::string::npos)
      << tooLong.err;
}

// Column `column` of the CSV's rows whose firm is `firm`.
std::vector<std::string> ColumnOf(const structpf::CsvTable& t, const std::string& firm, const std::string& column) {
  std::vector<std::string> cells;
  for (std::size_t i = 0; i < t.rows.size(); ++i) {
    if (Cell(t, i, "firm") == firm) {
      cells.push_back(Cell(t, i, column));
    }
  }
  return cells;
}

// Estimate the panel, then filter every firm at its estimate: each firm's
// rows are those of filtering it alone at the same numbers, in the input's
// order. A panel whose firms' rows are interleaved (sorted by date, then
// firm) is each firm's rows gathered by date; without dates it is refused.
TEST(PanelProgram, FiltersEachFirmAtItsEstimate) {
  structpf_test::TestDir dir;
  const std::string data = structpf_test::WriteSimulatedPanel(dir, 3, 25);
  const structpf::CsvTable ordered = structpf::ReadCsv(data);
  std::string interleaved = "firm,date,equity,debt,maturity\n";
  for (std::size_t k = 0; k < 25; ++k) {
    for (std::size_t f = 0; f < 3; ++f) {
      std::string line;
      for (const std::string& cell : ordered.rows[f * 25 + k].fields) {
        line += (line.empty() ? "" : ",") + cell;
      }
      interleaved += line + "\n";
    }
  }
  const std::string mixed = dir.Write("interleaved.csv", interleaved);
  // The same file with its dates in a column of another name, read as none.
  const std::string undated = dir.Write("undated.csv", "firm,day" + interleaved.substr(interleaved.find(',', 5)));
  const Args filterFlags{"--sigma", "0.25", "--mu", "0.08", "--delta", "0.02", "--r", "0.03", "--dt", "0.004",
                         "--particles", "30", "--seed", "5"};
  Args filterUndated{"filter", undated, "--firm-column", "firm"};
  filterUndated.insert(filterUndated.end(), filterFlags.begin(), filterFlags.end());
  for (const Args& args : {Estimate(undated, {}), filterUndated}) {
    const auto refused = RunStructpf(args);
    EXPECT_EQ(refused.exitCode, 2);
    EXPECT_NE(refused.err.find(undated + ": firm 'F0' has rows at line 2 and again at line 5,"), std::string::npos)
        << refused.err;
  }
  ASSERT_EQ(RunStructpf(Estimate(data, {"--out", dir.Path("est.csv")})).exitCode, 0);
  const auto r = RunStructpf({"filter", data, "--firm-column", "firm", "--params", dir.Path("est.csv"),
                              "--particles", "30", "--seed", "5", "--out", dir.Path("filtered.csv")});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const structpf::CsvTable est = structpf::ReadCsv(dir.Path("est.csv"));
  const structpf::CsvTable t = structpf::ReadCsv(dir.Path("filtered.csv"));
  ASSERT_EQ(t.rows.size(), 75u);
  for (std::size_t i = 0; i < 75; ++i) {
    EXPECT_EQ(Cell(t, i, "date"), ordered.rows[i].fields[1]) << i;
  }
  for (std::size_t f = 0; f < 3; ++f) {
    const std::string firm = "F" + std::to_string(f);
    std::string alone = "date,equity,debt,maturity\n";
    for (std::size_t k = 0; k < 25; ++k) {
      const auto& c = ordered.rows[f * 25 + k].fields;
      alone += c[1] + "," + c[2] + "," + c[3] + "," + c[4] + "\n";
    }
    const std::string path = dir.Write(firm + ".csv", alone);
    const auto one = RunStructpf({"filter", path, "--sigma", Cell(est, f, "sigma"), "--mu", Cell(est, f, "mu"),
                                  "--delta", Cell(est, f, "delta"), "--r", "0.03", "--dt", "0.004", "--particles",
                                  "30", "--seed", "5", "--out", dir.Path(firm + "-out.csv")});
    ASSERT_EQ(one.exitCode, 0) << one.err;
    const structpf::CsvTable single = structpf::ReadCsv(dir.Path(firm + "-out.csv"));
    std::vector<std::string> expected;
    for (std::size_t k = 0; k < 25; ++k) {
      expected.push_back(Cell(single, k, "loglik"));
    }
    EXPECT_EQ(ColumnOf(t, firm, "loglik"), expected) << firm;
    EXPECT_EQ(ColumnOf(t, firm, "sigma"), std::vector<std::string>(25, Cell(est, f, "sigma"))) << firm;
    EXPECT_EQ(ColumnOf(t, firm, "params"), std::vector<std::string>(25, "est.csv")) << firm;
  }

  // At the estimation's particles and seed each firm's last row holds the
  // intervals its estimate reports for its last observation, bit for bit.
  const auto drawn = RunStructpf({"filter", data, "--firm-column", "firm", "--params", dir.Path("est.csv"),
                                  "--particles", "40", "--seed", "3", "--threads", "2", "--out",
                                  dir.Path("drawn.csv")});
  ASSERT_EQ(drawn.exitCode, 0) << drawn.err;
  const structpf::CsvTable d = structpf::ReadCsv(dir.Path("drawn.csv"));
  for (std::size_t f = 0; f < 3; ++f) {
    for (const char* name : {"asset_value_lower", "asset_value_upper", "pd_lower", "pd_upper", "pd_rn_lower",
                             "pd_rn_upper", "dd_lower", "dd_upper"}) {
      EXPECT_EQ(ColumnOf(d, "F" + std::to_string(f), name).back(), Cell(est, f, std::string("last_") + name))
          << f << " " << name;
    }
  }

  // A firm the estimates do not hold is refused, by name, before any work.
  const std::string more =
      dir.Write("more.csv", structpf_test::ReadFile(data) + "F9," + structpf_test::Day(0) + ",24,80,1\n");
  const auto missing = RunStructpf({"filter", more, "--firm-column", "firm", "--params", dir.Path("est.csv"),
                                    "--particles", "30", "--seed", "5", "--out", dir.Path("none.csv")});
  EXPECT_EQ(missing.exitCode, 2);
  EXPECT_NE(missing.err.find("est.csv: no estimate of firm 'F9'; expected a row for every firm of"), std::string::npos)
      << missing.err;
  const std::vector<std::string> names = dir.Names();
  EXPECT_EQ(std::count(names.begin(), names.end(), "none.csv"), 0);

  // The interleaved file: the grouped file's estimates, and each row
  // filtered as the grouped file's row of its firm and date.
  ASSERT_EQ(RunStructpf(Estimate(mixed, {"--out", dir.Path("mixed-est.csv")})).exitCode, 0);
  const std::vector<std::string> input{"input", "input_sha256"};
  EXPECT_EQ(Rows(dir.Path("mixed-est.csv"), input), Rows(dir.Path("est.csv"), input));
  const auto gathered = RunStructpf({"filter", mixed, "--firm-column", "firm", "--params", dir.Path("est.csv"),
                                     "--particles", "30", "--seed", "5", "--out", dir.Path("mixed.csv")});
  ASSERT_EQ(gathered.exitCode, 0) << gathered.err;
  const structpf::CsvTable m = structpf::ReadCsv(dir.Path("mixed.csv"));
  ASSERT_EQ(m.rows.size(), 75u);
  for (std::size_t i = 0; i < 75; ++i) {
    const std::size_t grouped = (i % 3) * 25 + i / 3;
    EXPECT_EQ(Cell(m, i, "firm") + " " + Cell(m, i, "date") + " " + Cell(m, i, "loglik"),
              Cell(t, grouped, "firm") + " " + Cell(t, grouped, "date") + " " + Cell(t, grouped, "loglik"))
        << i;
  }

  // Without --firm-column the firms would be chained into one series: refused
  // before the dates, which repeat from firm to firm, unless --one-firm says
  // the file is one firm's, whose dates are then checked as one firm's.
  const auto chain = [&](const std::string& path, const Args& extra) {
    Args args{"filter", path};
    args.insert(args.end(), filterFlags.begin(), filterFlags.end());
    args.push_back("--out");
    args.push_back(dir.Path("chained.csv"));
    args.insert(args.end(), extra.begin(), extra.end());
    return RunStructpf(args);
  };
  const auto refused = chain(mixed, {});
  EXPECT_EQ(refused.exitCode, 2);
  EXPECT_EQ(refused.err.rfind("structpf: " + mixed + ": the column 'firm' holds 3 firms,", 0), 0u) << refused.err;
  const auto dated = chain(mixed, {"--one-firm"});
  EXPECT_EQ(dated.exitCode, 2);
  EXPECT_EQ(dated.err, "structpf: " + mixed + ": line 2 and line 3 have the same date 2020-01-01; expected one row "
                       "per firm and date\n");
  const auto one = chain(undated, {"--one-firm"});
  EXPECT_EQ(one.exitCode, 0) << one.err;
  EXPECT_EQ(structpf::ReadCsv(dir.Path("chained.csv")).rows.size(), 75u);
}

}  // namespace

namespace {

// A panel's rows go out firm by firm, each firm's before the next is
// filtered, so that the output is never held whole: firm A's rows fill the
// pipe, whose reader takes a few bytes and closes it, and the program ends
// by SIGPIPE in writing them, before firm B (whose inversions report running
// out of passes) is filtered.
TEST(PanelProgram, WritesEachFirmsRowsBeforeFilteringTheNext) {
  structpf_test::TestDir dir;
  std::string panel = "firm,equity,debt,maturity\n";
  for (int k = 0; k < 2000; ++k) {
    panel += "A," + std::to_string(24.0 + 0.5 * std::sin(0.1 * k)) + ",80,1\n";
  }
  panel += "B,1e300,80,1\n";
  const std::string data = dir.Write("panel.csv", panel);
  const Args args{"filter", data, "--firm-column", "firm", "--sigma", "0.25", "--r", "0.03", "--mu", "0.08",
                  "--dt", "0.004", "--delta", "0.01", "--particles", "10", "--seed", "7"};
  const std::string markOfB = "firm 'B':\nwarning: MAXITER reached in GetlnV_center";

  const auto whole = RunStructpf(args);
  ASSERT_EQ(whole.exitCode, 0) << whole.err;
  ASSERT_GT(whole.out.size(), std::size_t{4} << 16) << "A's rows must be more than a pipe holds";
  ASSERT_NE(whole.err.find(markOfB), std::string::npos) << whole.err;

  std::string err;
  const int status = structpf_test::RunStructpfIntoShortReader(args, 100, err);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGPIPE) << status;
  EXPECT_EQ(err.find(markOfB), std::string::npos) << err;
}

}  // namespace
