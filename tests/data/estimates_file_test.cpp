// The results of an estimation read back: one estimate per firm, the
// recorded r and dt, and the refusal of files that hold no single estimate
// per firm.

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "data/estimates_file.hpp"
#include "data/input_error.hpp"
#include "data/test_dir.hpp"

namespace {

using structpf::NumberRange;

// The program's ranges for the model's parameters.
const structpf::RecordedRanges kRanges{NumberRange::kPositive, NumberRange::kAny, NumberRange::kNotNegative,
                                       NumberRange::kAny, NumberRange::kPositive};

// Reads the file with the ranges above and returns the refusal's text, or a fixed marker if the
// file is accepted, so one comparison covers both whether and why it was refused. An exception of
// another type is not caught here and fails the test.
std::string Message(const std::string& path) {
  try {
    structpf::ReadEstimatesFile(path, kRanges);
  } catch (const structpf::InputError& e) {
    return e.what();
  }
  return "not refused";
}

// Firm B's row has nan where numbers belong and is still accepted, because its status is failed;
// the firm stays in the result with ok false and its note.
TEST(EstimatesFile, ReadsEachFirmsEstimateAndTheRecordedSettings) {
  structpf_test::TestDir dir;
  const std::string path = dir.Write("e.csv",
                                     "firm,sigma,mu,delta,status,note,r,dt\n"
                                     "A,0.25,0.08,0.02,ok,,0.03,0.004\n"
                                     "B,nan,nan,nan,failed,too short,0.03,0.004\n");
  const structpf::EstimatesFile file = structpf::ReadEstimatesFile(path, kRanges);
  ASSERT_EQ(file.firms.size(), 2u);
  // Lookup with at throws for a firm that was not read, where operator[] on a map would insert an
  // empty entry.
  EXPECT_EQ(file.firms.at("A").sigma, 0.25);
  EXPECT_EQ(file.firms.at("A").delta, 0.02);
  EXPECT_TRUE(file.firms.at("A").ok);
  EXPECT_FALSE(file.firms.at("B").ok);
  EXPECT_EQ(file.firms.at("B").note, "too short");
  EXPECT_EQ(file.firms.at("B").line, 3);
  // The settings stand in each row of the file but are kept once for the whole file.
  EXPECT_EQ(*file.r, 0.03);
  EXPECT_EQ(*file.dt, 0.004);
}

TEST(EstimatesFile, RefusesFilesWithoutOneEstimatePerFirm) {
  structpf_test::TestDir dir;
  EXPECT_EQ(Message(dir.Write("w.csv", "firm,sigma,mu,delta,status\nA,0.2,0,0.01,ok\nA,0.3,0,0.01,ok\n")),
            dir.Path("w.csv") + ": line 3: firm 'A' again (first on line 2); expected one estimate per firm, not "
                                "the rows of rolling windows");
  // The second row's 0.05 is valid on its own; it is refused because it differs from the 0.03
  // already recorded.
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
  // Only the part of the message that names the missing column is compared, so the rest of its
  // wording may change without breaking this check.
  EXPECT_NE(Message(dir.Write("c.csv", "firm,sigma,mu,status\nA,0.2,0,ok\n")).find("no column named 'delta'"),
            std::string::npos);
}

}  // namespace

namespace {

// A row of estimate --out's columns for the draws, with `cells` (name,
// text) in place of the defaults: a Wald interval of sigma, a profile one of
// delta, mu without a standard error.
std::string DrawsFile(const std::vector<std::pair<std::string, std::string>>& cells) {
  // The order of this list fixes the column numbers in the messages below: cov_lnsigma_lndelta is
  // the 18th, draws the 23rd. The defaults agree with each other, since a variance of a logarithm
  // is about the squared relative standard error: (0.01 / 0.25)^2 = 0.0016 for sigma and (0.002 /
  // 0.01)^2 = 0.04 for delta. Changing one of them can upset the cases that rely on a valid row.
  std::vector<std::pair<std::string, std::string>> row{
      {"sigma", "0.25"},           {"sigma_se", "0.01"},         {"mu", "0.08"},
      {"mu_se", "nan"},            {"delta", "0.01"},            {"delta_se", "0.002"},
      {"sigma_lower", "0.23"},     {"sigma_upper", "0.27"},      {"sigma_interval", "wald"},
      {"mu_lower", "nan"},         {"mu_upper", "nan"},          {"mu_interval", "none"},
      {"delta_lower", "0.005"},    {"delta_upper", "0.02"},      {"delta_interval", "profile"},
      {"cov_lnsigma_lnsigma", "0.0016"}, {"cov_lnsigma_mu", "nan"}, {"cov_lnsigma_lndelta", "-0.001"},
      {"cov_mu_mu", "nan"},        {"cov_mu_lndelta", "nan"},    {"cov_lndelta_lndelta", "0.04"},
      {"status", "ok"},            {"draws", "40"}};
  // A named cell is replaced where it stands, which keeps the column numbers; a name not in the
  // list becomes a new last column.
  for (const auto& [name, text] : cells) {
    bool found = false;
    for (auto& cell : row) {
      if (cell.first == name) {
        cell.second = text;
        found = true;
      }
    }
    if (!found) {
      row.emplace_back(name, text);
    }
  }
  std::string header, values;
  for (const auto& [name, text] : row) {
    // The text <gone> drops the column from the header and the row alike, so the two stay aligned,
    // and later columns move one to the left.
    if (text != "<gone>") {
      header += (header.empty() ? "" : ",") + name;
      values += (values.empty() ? "" : ",") + text;
    }
  }
  return header + "\n" + values + "\n";
}

TEST(EstimatesFile, ReadsTheCovarianceIntervalsAndDraws) {
  structpf_test::TestDir dir;
  const structpf::EstimatesFile file = structpf::ReadEstimatesFile(dir.Write("e.csv", DrawsFile({})), kRanges);
  // ASSERT, because the checks that follow mean nothing if no covariance was read.
  ASSERT_TRUE(file.covariance);
  EXPECT_EQ(file.draws, 40);
  // DrawsFile writes no firm column, so the single row is looked up under a fixed key and not a
  // name from the file.
  const structpf::RecordedEstimate& e = file.firms.at("");
  const double nan = std::nan("");
  // Nine entries of a symmetric 3 x 3 matrix, in the order ln sigma, mu, ln delta, filled from the
  // six columns of the file. The covariance of ln sigma and ln delta, -0.001, therefore stands at
  // both 2 and 6, and the row and column of mu (1, 3, 4, 5 and 7) are nan, as mu has no standard
  // error.
  const std::array<double, 9> expected{0.0016, nan, -0.001, nan, nan, nan, -0.001, nan, 0.04};
  for (std::size_t i = 0; i < 9; ++i) {
    // A nan is unequal even to itself, so the two sides also match when both are nan.
    EXPECT_TRUE(e.covarianceU[i] == expected[i] || (std::isnan(e.covarianceU[i]) && std::isnan(expected[i]))) << i;
  }
  EXPECT_EQ(e.interval[0].kind, "wald");
  EXPECT_TRUE(std::isnan(e.interval[0].lower));  // a Wald interval's ends are not read
  EXPECT_EQ(e.interval[1].kind, "none");
  EXPECT_EQ(e.interval[2].kind, "profile");
  // A profile interval's ends cannot be worked out from the standard error, so here they must come
  // from the file.
  EXPECT_EQ(e.interval[2].lower, 0.005);
  EXPECT_EQ(e.interval[2].upper, 0.02);
  // An older file: no covariance, nothing of it read.
  EXPECT_FALSE(structpf::ReadEstimatesFile(dir.Write("old.csv", "sigma,mu,delta,status\n0.2,0,0.01,ok\n"), kRanges)
                   .covariance);
  // A failed row's covariance is not read.
  EXPECT_NO_THROW(
      structpf::ReadEstimatesFile(dir.Write("f.csv", DrawsFile({{"status", "failed"}, {"cov_mu_mu", "x"}})), kRanges));
}

// Each case spoils a row that is otherwise accepted, so the message can come only from the changed
// cells.
TEST(EstimatesFile, RefusesAMalformedCovarianceAtItsCell) {
  structpf_test::TestDir dir;
  struct Case {
    std::vector<std::pair<std::string, std::string>> cells;
    std::string message;  // after "PATH: "
  };
  // The cases cover a cell's own text and range as well as its agreement with others. For the
  // pivot, 0.04 - 0.009^2 / 0.0016 = -0.010625, so the matrix is refused though each entry is a
  // valid number. An interval from 0.02 to 0.03 is in order by itself but leaves out the estimate
  // 0.01. The largest count of draws, 2147483647, is the largest signed 32-bit integer.
  const std::vector<Case> cases{
      {{{"cov_lnsigma_lndelta", "x"}},
       "line 2, column 18 (cov_lnsigma_lndelta): 'x' is not a number; expected a finite number"},
      {{{"cov_lnsigma_lndelta", "nan"}},
       "line 2, column 18 (cov_lnsigma_lndelta): 'nan' is not finite; expected a finite number"},
      {{{"cov_lnsigma_lnsigma", "-0.0016"}},
       "line 2, column 16 (cov_lnsigma_lnsigma): '-0.0016' is not positive; expected a positive finite number"},
      // Where mu has no standard error, its covariances are not numbers.
      {{{"cov_mu_lndelta", "0.001"}},
       "line 2, column 20 (cov_mu_lndelta): '0.001' where mu_se is not a number; expected nan, the covariance of a "
       "parameter without a standard error"},
      // 0.04 x 0.0016 < 0.009^2: the second pivot fails, at delta's diagonal.
      {{{"cov_lnsigma_lndelta", "0.009"}},
       "line 2, column 21 (cov_lndelta_lndelta): the covariance is not positive definite; expected the inverse of "
       "the observed information, as structpf estimate writes it"},
      {{{"delta_interval", "wide"}},
       "line 2, column 15 (delta_interval): 'wide' is not an interval's kind; expected wald, profile or none"},
      {{{"delta_lower", "0.02"}, {"delta_upper", "0.03"}},
       "line 2, column 13 (delta_lower): 0.02 beyond the estimate 0.01; expected a profile interval that holds its "
       "estimate"},
      {{{"delta_upper", "0"}},
       "line 2, column 14 (delta_upper): '0' is not positive; expected a positive finite number"},
      {{{"cov_mu_mu", "<gone>"}},
       "line 1: no column named 'cov_mu_mu'; expected with the covariance its six columns, each parameter's "
       "standard error and interval, as structpf estimate writes them"},
      {{{"draws", "2.5"}},
       "line 2, column 23 (draws): '2.5' is not a whole number from 0 to 2147483647; expected the count draws that "
       "structpf estimate records"},
  };
  for (const Case& c : cases) {
    const std::string path = dir.Write("e.csv", DrawsFile(c.cells));
    // The whole message is compared, with the path in front, so a wrong line, column or expected
    // value fails as well.
    EXPECT_EQ(Message(path), path + ": " + c.message);
  }
}

}  // namespace
