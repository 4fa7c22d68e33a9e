// structpf demo, the main job: it runs to the end, its table shows each
// estimate within a few standard errors of the truth, and it leaves the
// series in demo.csv (and the plot in demo.png where gnuplot is installed).

#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <sstream>
#include <string>

#include "data/csv.hpp"
#include "data/test_dir.hpp"
#include "run_program.hpp"

namespace {

bool GnuplotInstalled() {
  const char* path = std::getenv("PATH");
  std::stringstream dirs(path != nullptr ? path : "");
  for (std::string dir; std::getline(dirs, dir, ':');) {
    if (!dir.empty() && ::access((dir + "/gnuplot").c_str(), X_OK) == 0) {
      return true;
    }
  }
  return false;
}

TEST(DemoProgram, RunsToTheEndWithEstimatesNearTheTruth) {
  structpf_test::TestDir dir;
  const structpf_test::ProgramResult r = structpf_test::RunStructpf({"demo", "--output-dir", dir.Path("")});
  ASSERT_EQ(r.exitCode, 0) << r.err;

  // Rows of the table: name, true value, estimate, standard error,
  // (estimate - true) / standard error.
  std::istringstream table(r.out);
  int rows = 0;
  for (std::string line; std::getline(table, line);) {
    std::istringstream fields(line);
    std::string name;
    double truth = 0, estimate = 0, se = 0, z = 0;
    fields >> name;
    if (name != "sigma" && name != "mu" && name != "delta") {
      continue;
    }
    ASSERT_TRUE(fields >> truth >> estimate >> se >> z) << line;
    ++rows;
    EXPECT_GT(se, 0.0) << line;
    // Each within 3 standard errors (a 0.3 % chance each for a correct
    // estimation; the demo is fixed, so this holds or fails for good).
    EXPECT_LT(std::fabs(z), 3.0) << line;
    EXPECT_NEAR(z, (estimate - truth) / se, 0.05 * std::fabs(z) + 0.06) << line;
  }
  EXPECT_EQ(rows, 3) << r.out;
  EXPECT_NE(r.out.find("tracking error of the filtered asset value"), std::string::npos);

  const structpf::CsvTable csv = structpf::ReadCsv(dir.Path("demo.csv"));
  EXPECT_EQ(csv.header, (std::vector<std::string>{"t", "equity", "debt", "maturity", "asset_value", "loglik",
                                                  "mean_asset_value", "pd", "asset_value_q05", "asset_value_q95"}));
  ASSERT_EQ(csv.rows.size(), 500u);
  // The default probability of every row is a probability, and the last
  // one is the value printed.
  for (const structpf::CsvRecord& row : csv.rows) {
    const double pd = std::stod(row.fields[7]);
    EXPECT_TRUE(pd >= 0.0 && pd <= 1.0) << row.fields[7];
    EXPECT_LE(std::stod(row.fields[8]), std::stod(row.fields[6]));
    EXPECT_GE(std::stod(row.fields[9]), std::stod(row.fields[6]));
  }
  const std::string lastLine = "default probability within the maturity at the last observation: ";
  const std::size_t at = r.out.find(lastLine);
  ASSERT_NE(at, std::string::npos) << r.out;
  EXPECT_NEAR(std::stod(r.out.substr(at + lastLine.size())), std::stod(csv.rows.back().fields[7]), 5e-5);
  const std::vector<std::string> expected =
      GnuplotInstalled() ? std::vector<std::string>{"demo.csv", "demo.png"} : std::vector<std::string>{"demo.csv"};
  EXPECT_EQ(dir.Names(), expected);
}

}  // namespace
