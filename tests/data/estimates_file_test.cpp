// The results of an estimation read back: one estimate per firm, the
// recorded r and dt, and the refusal of files that hold no single estimate
// per firm.

#include <gtest/gtest.h>

#include <string>

#include "data/estimates_file.hpp"
#include "data/input_error.hpp"
#include "data/test_dir.hpp"

namespace {

using structpf::NumberRange;

// The program's ranges for the model's parameters.
const structpf::RecordedRanges kRanges{NumberRange::kPositive, NumberRange::kAny, NumberRange::kNotNegative,
                                       NumberRange::kAny, NumberRange::kPositive};

std::string Message(const std::string& path) {
  try {
    structpf::ReadEstimatesFile(path, kRanges);
  } catch (const structpf::InputError& e) {
    return e.what();
  }
  return "not refused";
}

TEST(EstimatesFile, ReadsEachFirmsEstimateAndTheRecordedSettings) {
  structpf_test::TestDir dir;
  const std::string path = dir.Write("e.csv",
                                     "firm,sigma,mu,delta,status,note,r,dt\n"
                                     "A,0.25,0.08,0.02,ok,,0.03,0.004\n"
                                     "B,nan,nan,nan,failed,too short,0.03,0.004\n");
  const structpf::EstimatesFile file = structpf::ReadEstimatesFile(path, kRanges);
  ASSERT_EQ(file.firms.size(), 2u);
  EXPECT_EQ(file.firms.at("A").sigma, 0.25);
  EXPECT_EQ(file.firms.at("A").delta, 0.02);
  EXPECT_TRUE(file.firms.at("A").ok);
  EXPECT_FALSE(file.firms.at("B").ok);
  EXPECT_EQ(file.firms.at("B").note, "too short");
  EXPECT_EQ(file.firms.at("B").line, 3);
  EXPECT_EQ(*file.r, 0.03);
  EXPECT_EQ(*file.dt, 0.004);
}

TEST(EstimatesFile, RefusesFilesWithoutOneEstimatePerFirm) {
  structpf_test::TestDir dir;
  EXPECT_EQ(Message(dir.Write("w.csv", "firm,sigma,mu,delta,status\nA,0.2,0,0.01,ok\nA,0.3,0,0.01,ok\n")),
            dir.Path("w.csv") + ": line 3: firm 'A' again (first on line 2); expected one estimate per firm, not "
                                "the rows of rolling windows");
  EXPECT_EQ(Message(dir.Write("r.csv", "firm,sigma,mu,delta,status,r\nA,0.2,0,0.01,ok,0.03\nB,0.2,0,0.01,ok,0.05\n")),
            dir.Path("r.csv") + ": line 3, column 6 (r): 0.05 where the rows above record 0.03; expected the "
                                "results of one run, with one r");
  EXPECT_EQ(Message(dir.Write("n.csv", "firm,sigma,mu,delta,status\nA,x,0,0.01,ok\n")),
            dir.Path("n.csv") + ": line 2, column 2 (sigma): 'x' is not a number; expected a positive finite "
                                "number");
  // Each number in the caller's range, the recorded settings too; a failed
  // firm's numbers are not read.
  EXPECT_EQ(Message(dir.Write("s.csv", "firm,sigma,mu,delta,status\nA,0.2,0,0.01,ok\nB,-0.2,0,0.01,ok\n")),
            dir.Path("s.csv") + ": line 3, column 2 (sigma): '-0.2' is not positive; expected a positive finite "
                                "number");
  EXPECT_EQ(Message(dir.Write("d.csv",
                              "firm,sigma,mu,delta,status,dt\nA,0.2,0,-1e-3,failed,0.004\nB,0.2,0,0.01,ok,0\n")),
            dir.Path("d.csv") + ": line 3, column 6 (dt): '0' is not positive; expected a positive finite number");
  EXPECT_NE(Message(dir.Write("c.csv", "firm,sigma,mu,status\nA,0.2,0,ok\n")).find("no column named 'delta'"),
            std::string::npos);
}

}  // namespace
