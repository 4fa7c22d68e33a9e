// simulate, then estimate: the program recovers the parameters it simulated
// with, and a panel's per-firm results do not depend on threads or shards.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "data/csv.hpp"
#include "data/test_dir.hpp"
#include "run_program.hpp"

namespace {

using Args = std::vector<std::string>;

const Args kTruth{"--sigma", "0.25", "--r", "0.03", "--mu", "0.08", "--dt", "0.004", "--delta", "0.03"};

void Simulate(const std::string& out, int nObs, const std::string& seed) {
  Args args{"simulate"};
  args.insert(args.end(), kTruth.begin(), kTruth.end());
  args.insert(args.end(), {"--asset-value", "100", "--debt", "80", "--maturity", "1", "--observations",
                           std::to_string(nObs), "--seed", seed, "--out", out});
  const structpf_test::ProgramResult r = structpf_test::RunStructpf(args);
  ASSERT_EQ(r.exitCode, 0) << r.err;
}

TEST(EstimateProgram, RecoversTheSimulatedSigmaAndDelta) {
  // 300 daily observations with 3 % pricing noise, 200 particles. If the
  // estimates and their standard errors are right, each lies within 3
  // standard errors of the truth with probability 99.7 %; the seeds are
  // fixed, so the test is deterministic and fails only if the estimation,
  // its standard errors or the simulation go wrong.
  structpf_test::TestDir dir;
  Simulate(dir.Path("firm.csv"), 300, "1");
  const structpf_test::ProgramResult r = structpf_test::RunStructpf(
      {"estimate", dir.Path("firm.csv"), "--r", "0.03", "--dt", "0.004", "--particles", "200", "--seed", "7",
       "--json", "--out", dir.Path("estimate.csv")});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const nlohmann::ordered_json e = nlohmann::ordered_json::parse(r.out);
  EXPECT_EQ(e["status"], "ok");
  EXPECT_EQ(e["note"], "");
  EXPECT_EQ(e["observations"], 300);
  for (const auto& [name, truth] : std::map<std::string, double>{{"sigma", 0.25}, {"delta", 0.03}}) {
    const double estimate = e[name].get<double>();
    const double se = e[name + "_se"].get<double>();
    EXPECT_GT(se, 0.0) << name;
    EXPECT_LT(se, 0.5 * truth) << name;  // an estimate, not a shrug
    EXPECT_LT(std::fabs(estimate - truth), 3.0 * se) << name << " " << estimate << " +- " << se;
  }
  EXPECT_GT(e["evaluations"].get<int>(), 0);
  // A pass of the standard errors (6 curvatures, 18 points of the Hessian);
  // a second where a polish moved the estimate.
  const int hessian = e["hessian_evaluations"].get<int>();
  EXPECT_TRUE(hessian == 24 || hessian == 48) << hessian;
  // The last observation at the estimate: assets above the debt of 80, so a
  // positive distance to default (its size rests on the estimate of mu,
  // which a year of data leaves loose), and a cloud narrow enough that pd
  // is close to Phi(-dd) of the mean distance.
  const double dd = e["last_dd"].get<double>(), pd = e["last_pd"].get<double>();
  const double q05 = e["last_asset_value_q05"].get<double>(), q95 = e["last_asset_value_q95"].get<double>();
  EXPECT_GT(dd, 0.0);
  EXPECT_NEAR(pd, 0.5 * std::erfc(dd / std::sqrt(2.0)), 0.02);
  EXPECT_LT(q05, q95);
  EXPECT_GT(q05, 50.0);
  EXPECT_LT(q95, 200.0);
  // With the parameters' uncertainty: pd under mu, which a year of data
  // leaves loose, is far less certain than pd under r, and a pd interval is
  // the dd interval's ends carried through Phi(-dd).
  const auto width = [&](const std::string& name) {
    const double lo = e["last_" + name + "_lower"].get<double>(), hi = e["last_" + name + "_upper"].get<double>();
    EXPECT_LT(lo, hi) << name;
    return hi - lo;
  };
  EXPECT_GT(width("pd"), 1.5 * width("pd_rn"));
  EXPECT_GT(width("dd"), 0.0);
  EXPECT_NEAR(e["last_pd_lower"].get<double>(), 0.5 * std::erfc(e["last_dd_upper"].get<double>() / std::sqrt(2.0)),
              1e-15);
  EXPECT_EQ(e["draws"], 40);

  // --out holds the same fields as one CSV row, with the same numbers.
  const structpf::CsvTable csv = structpf::ReadCsv(dir.Path("estimate.csv"));
  ASSERT_EQ(csv.rows.size(), 1u);
  ASSERT_EQ(csv.header.size(), e.size());
  std::size_t c = 0;
  for (const auto& [key, value] : e.items()) {
    EXPECT_EQ(csv.header[c], key);
    if (value.is_number_float()) {
      EXPECT_EQ(std::stod(csv.rows[0].fields[c]), value.get<double>()) << key;
    }
    ++c;
  }

  // --draws 0: the same estimate without the intervals of V and pd.
  const structpf_test::ProgramResult none = structpf_test::RunStructpf(
      {"estimate", dir.Path("firm.csv"), "--r", "0.03", "--dt", "0.004", "--particles", "200", "--seed", "7",
       "--json", "--draws", "0"});
  ASSERT_EQ(none.exitCode, 0) << none.err;
  const nlohmann::ordered_json n = nlohmann::ordered_json::parse(none.out);
  for (const auto& [key, value] : e.items()) {
    const bool interval = key.rfind("last_", 0) == 0 && (key.find("_lower") != std::string::npos ||
                                                         key.find("_upper") != std::string::npos);
    if (interval) {
      EXPECT_EQ(n[key], "nan") << key;
    } else if (key == "draws") {
      EXPECT_EQ(n[key], 0);
    } else if (key != "elapsed_seconds") {
      EXPECT_EQ(n[key], value) << key;
    }
  }
}

// The panel's CSV rows by firm, without the wall time, which differs between
// runs, and the shard, which says which part of the panel a row came from.
std::map<std::string, std::vector<std::string>> Rows(const std::string& path) {
  const structpf::CsvTable t = structpf::ReadCsv(path);
  std::map<std::string, std::vector<std::string>> rows;
  for (const structpf::CsvRecord& r : t.rows) {
    std::vector<std::string> fields;
    for (std::size_t c = 0; c < t.header.size(); ++c) {
      if (t.header[c] != "elapsed_seconds" && t.header[c] != "shard") {
        fields.push_back(t.header[c] + "=" + r.fields[c]);
      }
    }
    rows[r.fields[0]] = fields;
  }
  return rows;
}

bool Has(const std::vector<std::string>& fields, const std::string& field) {
  return std::find(fields.begin(), fields.end(), field) != fields.end();
}

TEST(EstimateProgram, PanelResultsDoNotDependOnThreadsOrShards) {
  structpf_test::TestDir dir;
  std::string panel = "firm,equity,debt,maturity\n";
  for (int f = 0; f < 5; ++f) {
    const std::string one = dir.Path("f" + std::to_string(f) + ".csv");
    Simulate(one, 80, std::to_string(10 + f));
    const structpf::CsvTable t = structpf::ReadCsv(one);
    for (const structpf::CsvRecord& r : t.rows) {
      panel += "firm " + std::to_string(f) + "," + r.fields[1] + "," + r.fields[2] + "," + r.fields[3] + "\n";
    }
  }
  dir.Write("panel.csv", panel);
  const auto run = [&](const Args& extra, const std::string& out) {
    Args args{"estimate", dir.Path("panel.csv"), "--firm-column", "firm", "--r", "0.03", "--dt", "0.004",
              "--particles", "40", "--seed", "3", "--out", dir.Path(out)};
    args.insert(args.end(), extra.begin(), extra.end());
    const structpf_test::ProgramResult r = structpf_test::RunStructpf(args);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    return Rows(dir.Path(out));
  };
  const auto one = run({"--threads", "1"}, "one.csv");
  const auto four = run({"--threads", "4"}, "four.csv");
  auto shards = run({"--shard", "0/2", "--threads", "2"}, "shard0.csv");
  const auto second = run({"--shard", "1/2", "--threads", "3"}, "shard1.csv");
  EXPECT_EQ(shards.size(), 3u);  // firms 0, 2 and 4
  EXPECT_EQ(second.size(), 2u);  // firms 1 and 3
  shards.insert(second.begin(), second.end());

  ASSERT_EQ(one.size(), 5u);
  EXPECT_EQ(four, one);
  EXPECT_EQ(shards, one);
  for (const auto& [firm, fields] : one) {
    EXPECT_TRUE(Has(fields, "status=ok")) << firm;
  }
}

}  // namespace

// A panel with a rate per row: --r-column with rates that repeat --r gives
// --r's results bit for bit (in percent too), and records the column in
// place of the rate; filter --params takes the column the estimates record,
// the input's r standing where the setting r would. Rates that move give
// other results.
TEST(EstimateProgram, RatesFromAColumnAreEachObservationsOwn) {
  structpf_test::TestDir dir;
  std::string panel = "firm,equity,debt,maturity,r,percent,moving\n";
  for (int f = 0; f < 2; ++f) {
    const std::string one = dir.Path("f" + std::to_string(f) + ".csv");
    Simulate(one, 40, std::to_string(20 + f));
    const structpf::CsvTable t = structpf::ReadCsv(one);
    for (std::size_t k = 0; k < t.rows.size(); ++k) {
      const structpf::CsvRecord& r = t.rows[k];
      panel += "firm " + std::to_string(f) + "," + r.fields[1] + "," + r.fields[2] + "," + r.fields[3] +
               ",0.03,3," + (k < 20 ? "0.01" : "0.05") + "\n";
    }
  }
  dir.Write("panel.csv", panel);
  const auto estimate = [&](const Args& rates, const std::string& out) {
    Args args{"estimate", dir.Path("panel.csv"), "--firm-column", "firm", "--dt", "0.004", "--particles", "20",
              "--seed", "3", "--threads", "1", "--min-observations", "20", "--out", dir.Path(out)};
    args.insert(args.end(), rates.begin(), rates.end());
    const structpf_test::ProgramResult r = structpf_test::RunStructpf(args);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    return Rows(dir.Path(out));
  };
  // The rows but for the settings of the rate.
  const auto results = [](std::map<std::string, std::vector<std::string>> rows) {
    for (auto& [firm, fields] : rows) {
      fields.erase(std::remove_if(fields.begin(), fields.end(),
                                  [](const std::string& f) { return f.rfind("r=", 0) == 0 || f.rfind("r_column=", 0) == 0; }),
                   fields.end());
    }
    return rows;
  };
  const auto one = estimate({"--r", "0.03"}, "one.csv");
  const auto column = estimate({"--r-column", "r"}, "column.csv");
  const auto percent = estimate({"--r-column", "percent", "--rate-unit", "percent"}, "percent.csv");
  const auto moving = estimate({"--r-column", "moving"}, "moving.csv");
  ASSERT_EQ(one.size(), 2u);
  EXPECT_EQ(results(column), results(one));
  EXPECT_EQ(results(percent), results(one));
  for (const auto& [firm, fields] : column) {
    EXPECT_TRUE(Has(fields, "r=") && Has(fields, "r_column=r")) << firm;
    EXPECT_TRUE(Has(one.at(firm), "r=0.03") && Has(one.at(firm), "r_column=")) << firm;
    EXPECT_NE(results(moving).at(firm), results(one).at(firm)) << firm;
  }

  const auto filter = [&](const std::string& params, const std::string& out) {
    const structpf_test::ProgramResult r =
        structpf_test::RunStructpf({"filter", dir.Path("panel.csv"), "--firm-column", "firm", "--params",
                                    dir.Path(params), "--dt", "0.004", "--particles", "20", "--seed", "3", "--out",
                                    dir.Path(out)});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    return structpf::ReadCsv(dir.Path(out));
  };
  const structpf::CsvTable byColumn = filter("column.csv", "filtered.csv");
  EXPECT_EQ(std::count(byColumn.header.begin(), byColumn.header.end(), "r"), 1);
  const auto at = [](const structpf::CsvTable& t, const std::string& name) {
    return static_cast<std::size_t>(std::find(t.header.begin(), t.header.end(), name) - t.header.begin());
  };
  ASSERT_LT(at(byColumn, "r_column"), byColumn.header.size());
  EXPECT_EQ(byColumn.rows[0].fields[at(byColumn, "r_column")], "r");
  // The same rows as filtered at --r 0.03 from a file whose rates are
  // named otherwise.
  std::string renamed = panel;
  renamed.replace(0, renamed.find('\n'), "firm,equity,debt,maturity,rate,percent,moving");
  dir.Write("panel.csv", renamed);
  const structpf_test::ProgramResult plain = structpf_test::RunStructpf(
      {"filter", dir.Path("panel.csv"), "--firm-column", "firm", "--params", dir.Path("column.csv"), "--r", "0.03",
       "--dt", "0.004", "--particles", "20", "--seed", "3", "--out", dir.Path("plain.csv")});
  ASSERT_EQ(plain.exitCode, 0) << plain.err;
  const structpf::CsvTable atOne = structpf::ReadCsv(dir.Path("plain.csv"));
  ASSERT_EQ(atOne.rows.size(), byColumn.rows.size());
  for (std::size_t i = 0; i < atOne.rows.size(); ++i) {
    EXPECT_EQ(atOne.rows[i].fields[at(atOne, "loglik")], byColumn.rows[i].fields[at(byColumn, "loglik")]) << i;
    EXPECT_EQ(atOne.rows[i].fields[at(atOne, "pd_rn")], byColumn.rows[i].fields[at(byColumn, "pd_rn")]) << i;
  }
}
