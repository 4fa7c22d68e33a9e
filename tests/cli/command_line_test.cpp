// The command line as users of git-style tools expect it: help on the
// program and on each subcommand, the version, a reader that stops reading
// early, and firm files with other column names and delimiters.

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <cmath>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "data/csv.hpp"
#include "data/test_dir.hpp"
#include "run_program.hpp"

namespace {

using Args = std::vector<std::string>;
using structpf_test::RunStructpf;

const Args kModel{"--sigma", "0.25", "--r", "0.03", "--mu", "0.08", "--dt", "0.004", "--delta", "0.01"};

TEST(CommandLine, HelpOnTheProgramAndOnEachSubcommand) {
  const structpf_test::ProgramResult all = RunStructpf({"help"});
  EXPECT_EQ(all.exitCode, 0) << all.err;
  EXPECT_EQ(all.out, RunStructpf({"--help"}).out);
  for (const char* name : {"filter", "simulate", "estimate", "demo", "help"}) {
    SCOPED_TRACE(name);
    EXPECT_NE(all.out.find(std::string("\n  ") + name + " "), std::string::npos) << all.out;
    const structpf_test::ProgramResult one = RunStructpf({"help", name});
    EXPECT_EQ(one.exitCode, 0) << one.err;
    EXPECT_EQ(one.out, RunStructpf({name, "--help"}).out);
    EXPECT_NE(one.out.find(std::string("Usage: structpf ") + name + " "), std::string::npos) << one.out;
  }
}

TEST(CommandLine, PrintsTheVersionOfTheProject) {
  const structpf_test::ProgramResult r = RunStructpf({"--version"});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out, std::string("structpf ") + STRUCTPF_PROJECT_VERSION + "\n");
}

// 2000 observations: the JSON rows are far more than a pipe holds, so the
// program is still writing when the reader goes.
std::string LongFirm(const structpf_test::TestDir& dir) {
  std::string csv = "equity,debt,maturity\n";
  for (int k = 0; k < 2000; ++k) {
    csv += std::to_string(24.0 + 0.5 * std::sin(0.1 * k)) + ",80,1\n";
  }
  return dir.Write("firm.csv", csv);
}

TEST(CommandLine, AReaderThatStopsEarlyEndsTheProgramQuietlyAsItEndsTheStandardTools) {
  structpf_test::TestDir dir;
  Args args{"filter", LongFirm(dir)};
  args.insert(args.end(), kModel.begin(), kModel.end());
  args.insert(args.end(), {"--particles", "20", "--seed", "7", "--json", "--out", dir.Path("out.csv")});
  std::string err;
  const int status = structpf_test::RunStructpfIntoShortReader(args, 100, err);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGPIPE) << status;
  EXPECT_EQ(err, "");
  // The file was written whole before standard output was.
  EXPECT_EQ(structpf::ReadCsv(dir.Path("out.csv")).rows.size(), 2000u);
  EXPECT_EQ(dir.Names(), (std::vector<std::string>{"firm.csv", "out.csv"}));
}

// The same firm with the usual names and commas, and with names of its own
// and another delimiter.
TEST(CommandLine, ReadsColumnsOfOtherNamesUnderAnyOfTheThreeDelimiters) {
  structpf_test::TestDir dir;
  dir.Write("usual.csv",
            "date,equity,debt,maturity\n"
            "2020-01-02,24.62,80,1\n"
            "2020-01-03,23.15,80,0.996\n"
            "2020-01-06,23.90,80,0.992\n");
  const auto filter = [&](Args args) {
    args.insert(args.begin() + 2, kModel.begin(), kModel.end());
    args.insert(args.end(), {"--particles", "50", "--seed", "7", "--json"});
    const structpf_test::ProgramResult r = RunStructpf(args);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    return nlohmann::json::parse(r.out);
  };
  const nlohmann::json usual = filter({"filter", dir.Path("usual.csv")});
  const Args renamed{"--equity-column", "Close", "--debt-column", "Liabilities", "--maturity-column", "T"};
  const struct {
    const char* delimiter;
    const char* content;
  } cases[] = {
      {";",
       "Day;Close;Liabilities;T\n2020-01-02;24.62;80;1\n2020-01-03;23.15;80;0.996\n2020-01-06;23.90;80;0.992\n"},
      {"tab",
       "Day\tClose\tLiabilities\tT\n2020-01-02\t24.62\t80\t1\n2020-01-03\t23.15\t80\t0.996\n"
       "2020-01-06\t23.90\t80\t0.992\n"},
      {",", "Day,Close,Liabilities,T\n2020-01-02,24.62,80,1\n2020-01-03,23.15,80,0.996\n2020-01-06,23.90,80,0.992\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.delimiter);
    Args args{"filter", dir.Write("own.csv", c.content), "--delimiter", c.delimiter};
    args.insert(args.end(), renamed.begin(), renamed.end());
    const nlohmann::json own = filter(args);
    EXPECT_EQ(own["log_likelihood"], usual["log_likelihood"]);
    ASSERT_EQ(own["rows"].size(), 3u);
    for (std::size_t k = 0; k < 3; ++k) {
      EXPECT_EQ(own["rows"][k]["Day"], usual["rows"][k]["date"]);
      EXPECT_EQ(own["rows"][k]["Close"], usual["rows"][k]["equity"]);
      EXPECT_EQ(own["rows"][k]["T"], usual["rows"][k]["maturity"]);
      EXPECT_EQ(own["rows"][k]["mean_asset_value"], usual["rows"][k]["mean_asset_value"]);
    }
    // estimate reads the same columns; on one thread, since a run of 20
    // particles shared among all cores takes many times as long.
    Args estimate{"estimate", dir.Path("own.csv"), "--delimiter", c.delimiter, "--r", "0.03", "--dt", "0.004",
                  "--particles", "20", "--seed", "7", "--threads", "1", "--min-observations", "3", "--json"};
    estimate.insert(estimate.end(), renamed.begin(), renamed.end());
    const structpf_test::ProgramResult e = RunStructpf(estimate);
    EXPECT_EQ(e.exitCode, 0) << e.err;
    EXPECT_EQ(nlohmann::json::parse(e.out)["observations"], 3);
  }
}

}  // namespace
