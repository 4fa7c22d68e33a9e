// structpf study: its table is the arithmetic of the rows it writes, each
// row is what simulate and estimate give for that firm, and a study killed
// part way resumes from its journal.

#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "data/csv.hpp"
#include "data/test_dir.hpp"
#include "run_program.hpp"

namespace {

using Args = std::vector<std::string>;

// Short series and few particles: the numbers are poor estimates, but the
// arithmetic of the summary is the same for any.
const Args kSmallStudy{"study", "--firms", "7",  "--observations", "60",    "--particles", "30",
                       "--firm-seed", "11", "--seed", "5", "--delta", "0.03", "--json"};

struct Column {
  const structpf::CsvTable* table;
  std::size_t at;
  const std::string& operator[](std::size_t row) const { return table->rows[row].fields[at]; }
};

Column Named(const structpf::CsvTable& t, const std::string& name) {
  for (std::size_t c = 0; c < t.header.size(); ++c) {
    if (t.header[c] == name) {
      return Column{&t, c};
    }
  }
  ADD_FAILURE() << "no column " << name;
  return Column{&t, 0};
}

void ExpectClose(const nlohmann::json& value, double expected, const std::string& what) {
  if (std::isnan(expected)) {
    EXPECT_EQ(value, "nan") << what;
  } else {
    EXPECT_NEAR(value.get<double>(), expected, 1e-12 * std::fabs(expected) + 1e-15) << what;
  }
}

TEST(StudyProgram, TableIsTheArithmeticOfTheRows) {
  structpf_test::TestDir dir;
  Args args = kSmallStudy;
  args.insert(args.end(), {"--out", dir.Path("firms.csv"), "--threads", "3"});
  const structpf_test::ProgramResult r = structpf_test::RunStructpf(args);
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const nlohmann::json s = nlohmann::json::parse(r.out);
  const structpf::CsvTable t = structpf::ReadCsv(dir.Path("firms.csv"));
  ASSERT_EQ(t.rows.size(), 7u);
  EXPECT_EQ(s["estimated"], 7);
  EXPECT_EQ(s["failed"], 0);
  for (std::size_t i = 0; i < t.rows.size(); ++i) {
    EXPECT_EQ(Named(t, "firm")[i], std::to_string(i + 1));
    EXPECT_EQ(Named(t, "firm_seed")[i], std::to_string(11 + i));
    EXPECT_EQ(Named(t, "status")[i], "ok");
  }

  const std::map<std::string, double> truth{{"sigma", 0.25}, {"mu", 0.08}, {"delta", 0.03}};
  ASSERT_EQ(s["parameters"].size(), 3u);
  for (const nlohmann::json& p : s["parameters"]) {
    const std::string name = p["name"];
    const double x0 = truth.at(name);
    EXPECT_EQ(p["true"].get<double>(), x0) << name;
    // Straight from the definitions, two passes over the rows.
    const Column est = Named(t, name), se = Named(t, name + "_se"), lo = Named(t, name + "_lower"),
                 hi = Named(t, name + "_upper"), kind = Named(t, name + "_interval"),
                 edge = Named(t, name + "_on_edge");
    const double n = static_cast<double>(t.rows.size());
    double sum = 0.0, squared = 0.0, seSum = 0.0;
    int withSe = 0, intervals = 0, profiles = 0, covered = 0, onEdge = 0;
    for (std::size_t i = 0; i < t.rows.size(); ++i) {
      const double x = std::stod(est[i]);
      sum += x;
      squared += (x - x0) * (x - x0);
      if (se[i] != "nan") {
        seSum += std::stod(se[i]);
        ++withSe;
      }
      if (kind[i] != "none") {
        ++intervals;
        profiles += kind[i] == "profile";
        covered += std::stod(lo[i]) <= x0 && x0 <= std::stod(hi[i]);
      } else {
        EXPECT_EQ(lo[i], "nan");
      }
      onEdge += edge[i] == "1";
    }
    const double mean = sum / n;
    double ss = 0.0;
    for (std::size_t i = 0; i < t.rows.size(); ++i) {
      ss += (std::stod(est[i]) - mean) * (std::stod(est[i]) - mean);
    }
    const double spread = std::sqrt(ss / (n - 1.0));
    const double meanSe = withSe > 0 ? seSum / withSe : std::nan("");
    ExpectClose(p["mean"], mean, name + " mean");
    ExpectClose(p["bias"], mean - x0, name + " bias");
    ExpectClose(p["rmse"], std::sqrt(squared / n), name + " rmse");
    ExpectClose(p["spread"], spread, name + " spread");
    ExpectClose(p["mean_se"], meanSe, name + " mean se");
    ExpectClose(p["spread_over_se"], spread / meanSe, name + " spread/se");
    EXPECT_EQ(p["with_se"], withSe) << name;
    EXPECT_EQ(p["intervals"], intervals) << name;
    EXPECT_EQ(p["profile_intervals"], profiles) << name;
    EXPECT_EQ(p["covered"], covered) << name;
    ExpectClose(p["coverage"], intervals > 0 ? static_cast<double>(covered) / intervals : std::nan(""),
                name + " coverage");
    EXPECT_EQ(p["on_edge"], onEdge) << name;
  }

  // The last observation's intervals against the truth of each row.
  const Column vLo = Named(t, "last_asset_value_lower"), vHi = Named(t, "last_asset_value_upper"),
               pdLo = Named(t, "last_pd_lower"), pdHi = Named(t, "last_pd_upper"),
               rnLo = Named(t, "last_pd_rn_lower"), rnHi = Named(t, "last_pd_rn_upper"),
               v = Named(t, "last_asset_value_true"), pd = Named(t, "last_pd_true"), rn = Named(t, "last_pd_rn_true");
  int vCovered = 0, pdCovered = 0, rnCovered = 0;
  for (std::size_t i = 0; i < t.rows.size(); ++i) {
    vCovered += std::stod(vLo[i]) <= std::stod(v[i]) && std::stod(v[i]) <= std::stod(vHi[i]);
    pdCovered += std::stod(pdLo[i]) <= std::stod(pd[i]) && std::stod(pd[i]) <= std::stod(pdHi[i]);
    rnCovered += std::stod(rnLo[i]) <= std::stod(rn[i]) && std::stod(rn[i]) <= std::stod(rnHi[i]);
  }
  const nlohmann::json& last = s["last_intervals"];
  EXPECT_EQ(last["intervals"], 7);
  EXPECT_EQ(last["asset_value_covered"], vCovered);
  EXPECT_EQ(last["pd_covered"], pdCovered);
  ExpectClose(last["pd_coverage"], pdCovered / 7.0, "pd coverage");
  EXPECT_EQ(last["pd_rn_covered"], rnCovered);
}

// The rows without the wall time, which differs between runs, by firm.
std::map<std::string, std::vector<std::string>> Rows(const structpf::CsvTable& t, std::size_t skip) {
  std::map<std::string, std::vector<std::string>> rows;
  for (const structpf::CsvRecord& r : t.rows) {
    std::vector<std::string> fields;
    for (std::size_t c = skip; c < t.header.size(); ++c) {
      if (t.header[c] != "elapsed_seconds") {
        fields.push_back(r.fields[c]);
      }
    }
    rows[r.fields[0]] = fields;
  }
  return rows;
}

TEST(StudyProgram, EachRowIsWhatSimulateAndEstimateGiveAndShardsSplitTheFirms) {
  structpf_test::TestDir dir;
  const auto study = [&](const Args& extra, const std::string& out) {
    Args args = kSmallStudy;
    args.insert(args.end(), {"--out", dir.Path(out)});
    args.insert(args.end(), extra.begin(), extra.end());
    const structpf_test::ProgramResult r = structpf_test::RunStructpf(args);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    return structpf::ReadCsv(dir.Path(out));
  };
  const structpf::CsvTable all = study({"--threads", "4"}, "all.csv");
  auto shards = Rows(study({"--shard", "0/3", "--threads", "2"}, "s0.csv"), 0);
  const auto rest = Rows(study({"--shard", "2/3", "--threads", "1"}, "s2.csv"), 0);
  const auto middle = Rows(study({"--shard", "1/3"}, "s1.csv"), 0);
  EXPECT_EQ(shards.size(), 3u);  // firms 1, 4 and 7
  EXPECT_EQ(middle.size(), 2u);
  shards.insert(rest.begin(), rest.end());
  shards.insert(middle.begin(), middle.end());
  EXPECT_EQ(shards, Rows(all, 0));

  // Firm 3 by hand: simulated with seed 13, estimated alone.
  const structpf_test::ProgramResult sim = structpf_test::RunStructpf(
      {"simulate", "--sigma", "0.25", "--r", "0.03", "--mu", "0.08", "--dt", "0.004", "--delta", "0.03",
       "--asset-value", "100", "--debt", "60", "--maturity", "1", "--observations", "60", "--seed", "13", "--out",
       dir.Path("firm3.csv")});
  ASSERT_EQ(sim.exitCode, 0) << sim.err;
  const structpf_test::ProgramResult est = structpf_test::RunStructpf(
      {"estimate", dir.Path("firm3.csv"), "--r", "0.03", "--dt", "0.004", "--particles", "30", "--seed", "5",
       "--out", dir.Path("est3.csv")});
  ASSERT_EQ(est.exitCode, 0) << est.err;
  const auto alone = Rows(structpf::ReadCsv(dir.Path("est3.csv")), 0);
  ASSERT_EQ(alone.size(), 1u);
  // The study's row of firm 3 without its name and seed: estimate's columns
  // up to its note (estimate then records its settings, which the study's
  // table states once).
  const std::vector<std::string> fromStudy = Rows(all, 2).at("3");
  std::vector<std::string> single = alone.begin()->second;
  ASSERT_GE(single.size(), fromStudy.size());
  single.resize(fromStudy.size() - 3);
  EXPECT_EQ(std::vector<std::string>(fromStudy.begin(), fromStudy.end() - 3), single);
  // Its last observation's truth: the simulated asset value, and the pd
  // there at the true parameters, Phi(-DD) at the maturity of 1, under mu
  // and under r.
  const structpf::CsvTable simulated = structpf::ReadCsv(dir.Path("firm3.csv"));
  const double v = std::stod(Named(simulated, "asset_value")[simulated.rows.size() - 1]);
  EXPECT_EQ(std::stod(fromStudy[fromStudy.size() - 3]), v);
  const double dd = (std::log(v / 60.0) + (0.08 - 0.25 * 0.25 / 2.0)) / 0.25;
  EXPECT_NEAR(std::stod(fromStudy[fromStudy.size() - 2]), 0.5 * std::erfc(dd / std::sqrt(2.0)), 1e-14);
  const double ddRn = (std::log(v / 60.0) + (0.03 - 0.25 * 0.25 / 2.0)) / 0.25;
  EXPECT_NEAR(std::stod(fromStudy.back()), 0.5 * std::erfc(ddRn / std::sqrt(2.0)), 1e-14);
}

// Killed once a firm is recorded, then started again with the same command:
// the rows of a study never killed; another design refuses the journal.
TEST(StudyProgram, AKilledStudyResumesFromItsJournal) {
  structpf_test::TestDir dir;
  Args clean = kSmallStudy;
  clean.insert(clean.end(), {"--threads", "2", "--out", dir.Path("clean.csv")});
  ASSERT_EQ(structpf_test::RunStructpf(clean).exitCode, 0);

  Args resumed = kSmallStudy;
  resumed.insert(resumed.end(), {"--threads", "1", "--out", dir.Path("out.csv")});
  const std::string journal = dir.Path("out.csv.journal");
  const pid_t pid = structpf_test::StartStructpf(resumed, dir.Path("o"), dir.Path("e"));
  // The identity is the first line; wait for one firm after it.
  const auto lines = [&] {
    const std::string text = structpf_test::ReadFile(journal);
    return static_cast<int>(std::count(text.begin(), text.end(), '\n'));
  };
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (lines() < 2 && std::chrono::steady_clock::now() < giveUp) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  ::kill(pid, SIGKILL);
  structpf_test::WaitFor(pid);
  const int recorded = lines();
  ASSERT_GE(recorded, 2);  // the identity and at least one firm
  ASSERT_LT(recorded, 8);  // killed before the last of the seven firms

  Args otherDesign = resumed;
  *std::find(otherDesign.begin(), otherDesign.end(), "0.03") = "0.02";  // --delta
  const structpf_test::ProgramResult refused = structpf_test::RunStructpf(otherDesign);
  EXPECT_EQ(refused.exitCode, 2);
  EXPECT_NE(refused.err.find("its delta is '0.03', this run's is '0.02'"), std::string::npos) << refused.err;

  const structpf_test::ProgramResult last = structpf_test::RunStructpf(resumed);
  ASSERT_EQ(last.exitCode, 0) << last.err;
  EXPECT_EQ(Rows(structpf::ReadCsv(dir.Path("out.csv")), 0), Rows(structpf::ReadCsv(dir.Path("clean.csv")), 0));
  EXPECT_EQ(nlohmann::json::parse(last.out)["parameters"], nlohmann::json::parse(
      structpf_test::RunStructpf(clean).out)["parameters"]);
  EXPECT_TRUE(structpf_test::ReadFile(journal).empty());  // removed once out.csv is whole
}

}  // namespace
