// structpf filter gives the module's numbers bit for bit: the same inputs
// through the gateway (our own host calling mexFunction, with its third
// output) and through the program, read back from its CSV and JSON output,
// the credit measures and the horizon included.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "data/csv.hpp"
#include "data/dates.hpp"
#include "data/number_text.hpp"
#include "data/test_dir.hpp"
#include "estimation/likelihood.hpp"
#include "estimation/simulate.hpp"
#include "filter/run_options.hpp"
#include "host/host.hpp"
#include "model/call_value.hpp"
#include "run_program.hpp"
#include "support/bits.hpp"

namespace {

using structpf_test::Bits;

constexpr int kObs = 25;
constexpr int kM = 300;
const structpf::ModelParams kP{0.25, 0.03, 0.08, 0.004, 0.01};

double Parse(const std::string& text) {
  double x = 0.0;
  EXPECT_TRUE(structpf::ParseNumber(text, x)) << text;
  return x;
}

struct Firm {
  std::vector<double> equity, debt, maturity;
};

// The date of observation k: one a day from 2020-01-01.
std::string Day(int k) { return structpf::FormatDate(structpf::Date::FromCivil({2020, 1, 1}) + k); }

// A simulated firm with a maturity that runs down, written with exact number
// text (so the program reads the very doubles the gateway gets) and a date
// column to carry through.
Firm WriteFirm(const structpf_test::TestDir& dir) {
  const structpf::SimulatedFirm s = structpf::SimulateFirm(kP, 100.0, 80.0, 1.0, kObs, 42);
  Firm f{s.equity, s.debt, s.maturity};
  std::string csv = "date,equity,debt,maturity\n";
  for (int k = 0; k < kObs; ++k) {
    f.maturity[k] = 1.0 - k * kP.dt;
    csv += Day(k) + "," + structpf::FormatNumber(f.equity[k]) + "," +
           structpf::FormatNumber(f.debt[k]) + "," + structpf::FormatNumber(f.maturity[k]) + "\n";
  }
  dir.Write("firm.csv", csv);
  return f;
}

struct ModuleResult {
  std::vector<double> logLik, meanV;
  std::vector<std::vector<double>> credit;  // in the order of kCreditMeasures
};

// horizon 0: none given. rates: params.r as that column; empty: kP.r.
ModuleResult CallModule(const Firm& f, const std::vector<double>& x0, double seed, double horizon = 0,
                        const std::vector<double>& rates = {}) {
  using namespace structpf::host;
  std::vector<std::pair<std::string, double>> fields{
      {"sigma", kP.sigma}, {"r", kP.r}, {"mu", kP.mu}, {"dt", kP.dt}, {"delta", kP.delta}};
  if (horizon > 0) fields.emplace_back("horizon", horizon);
  const Array params = ScalarStruct(fields);
  if (!rates.empty()) {
    SetField(*params, 0, "r", Column(rates));
  }
  const Array cloud = Column(x0), count = Scalar(static_cast<double>(x0.size())), seedArray = Scalar(seed);
  const Array equity = Column(f.equity), debt = Column(f.debt), maturity = Column(f.maturity);
  const CallResult r =
      CallMex(3, {params.get(), cloud.get(), count.get(), seedArray.get(), equity.get(), debt.get(), maturity.get()});
  EXPECT_FALSE(r.error.has_value());
  EXPECT_FALSE(r.misuse.has_value());
  ModuleResult out{Values(*r.outputs[0]), Values(*r.outputs[1]), {}};
  for (const structpf::CreditMeasure& measure : structpf::kCreditMeasures) {
    out.credit.push_back(Values(*mxGetField(r.outputs[2].get(), 0, measure.name)));
  }
  return out;
}

std::vector<std::string> FilterArgs(const structpf_test::TestDir& dir, const std::string& seed) {
  return {"filter", dir.Path("firm.csv"), "--sigma", "0.25", "--r", "0.03", "--mu", "0.08", "--dt", "0.004",
          "--delta", "0.01", "--particles", std::to_string(kM), "--seed", seed};
}

// Every input column as it was written, then the module's three outputs,
// then the settings.
void ExpectCsvMatches(const std::string& path, const Firm& f, const ModuleResult& module) {
  const structpf::CsvTable out = structpf::ReadCsv(path);
  ASSERT_EQ(out.header, (std::vector<std::string>{"date", "equity", "debt", "maturity", "loglik", "mean_asset_value",
                                                  "ess", "asset_value_q05", "asset_value_q50", "asset_value_q95", "dd",
                                                  "pd", "pd_rn", "sigma", "mu", "delta", "r", "r_column", "dt", "particles",
                                                  "seed", "horizon", "draws", "steps", "calendar", "calendar_sha256",
                                                  "params", "input", "input_sha256", "structpf_version"}));
  ASSERT_EQ(out.rows.size(), static_cast<std::size_t>(kObs));
  for (int k = 0; k < kObs; ++k) {
    EXPECT_EQ(out.rows[k].fields[0], Day(k));
    EXPECT_EQ(out.rows[k].fields[1], structpf::FormatNumber(f.equity[k]));
    EXPECT_EQ(out.rows[k].fields[2], structpf::FormatNumber(f.debt[k]));
    EXPECT_EQ(out.rows[k].fields[3], structpf::FormatNumber(f.maturity[k]));
    EXPECT_EQ(Bits(Parse(out.rows[k].fields[4])), Bits(module.logLik[k])) << "loglik " << k;
    EXPECT_EQ(Bits(Parse(out.rows[k].fields[5])), Bits(module.meanV[k])) << "mean_asset_value " << k;
    for (int m = 0; m < structpf::kCreditMeasureCount; ++m) {
      EXPECT_EQ(Bits(Parse(out.rows[k].fields[6 + m])), Bits(module.credit[m][k]))
          << structpf::kCreditMeasures[m].name << " " << k;
    }
  }
}

double Sum(const std::vector<double>& v) {
  double s = 0.0;
  for (const double x : v) {
    s += x;
  }
  return s;
}

TEST(FilterProgram, GivesTheModulesNumbersBitForBit) {
  structpf_test::TestDir dir;
  const Firm f = WriteFirm(dir);
  // Without --x0 every particle is the inversion of the first observation.
  const double start = structpf::GetlnV_center(f.equity[0], f.debt[0], f.maturity[0], kP);
  const ModuleResult module = CallModule(f, std::vector<double>(kM, start), 7.0);

  std::vector<std::string> args = FilterArgs(dir, "7");
  args.insert(args.end(), {"--out", dir.Path("out.csv")});
  const structpf_test::ProgramResult r = structpf_test::RunStructpf(args);
  ASSERT_EQ(r.exitCode, 0) << r.err;
  ExpectCsvMatches(dir.Path("out.csv"), f, module);
  EXPECT_EQ(r.out, "log-likelihood " + structpf::FormatNumber(Sum(module.logLik)) + "\n");

  // The same rows on three threads.
  args = FilterArgs(dir, "7");
  args.insert(args.end(), {"--threads", "3", "--out", dir.Path("threaded.csv")});
  const structpf_test::ProgramResult threaded = structpf_test::RunStructpf(args);
  ASSERT_EQ(threaded.exitCode, 0) << threaded.err;
  ExpectCsvMatches(dir.Path("threaded.csv"), f, module);

  // The same numbers as JSON on standard output, the model's columns as
  // numbers, the date as text.
  args = FilterArgs(dir, "7");
  args.push_back("--json");
  const structpf_test::ProgramResult j = structpf_test::RunStructpf(args);
  ASSERT_EQ(j.exitCode, 0) << j.err;
  const nlohmann::json doc = nlohmann::json::parse(j.out);
  EXPECT_EQ(Bits(doc["log_likelihood"].get<double>()), Bits(Sum(module.logLik)));
  ASSERT_EQ(doc["rows"].size(), static_cast<std::size_t>(kObs));
  for (int k = 0; k < kObs; ++k) {
    EXPECT_EQ(doc["rows"][k]["date"], Day(k));
    EXPECT_EQ(Bits(doc["rows"][k]["equity"].get<double>()), Bits(f.equity[k]));
    EXPECT_EQ(Bits(doc["rows"][k]["maturity"].get<double>()), Bits(f.maturity[k]));
    EXPECT_EQ(Bits(doc["rows"][k]["loglik"].get<double>()), Bits(module.logLik[k]));
    EXPECT_EQ(Bits(doc["rows"][k]["mean_asset_value"].get<double>()), Bits(module.meanV[k]));
    for (int m = 0; m < structpf::kCreditMeasureCount; ++m) {
      const char* name = structpf::kCreditMeasures[m].name;
      EXPECT_EQ(Bits(doc["rows"][k][name].get<double>()), Bits(module.credit[m][k])) << name << " " << k;
    }
  }
  EXPECT_EQ(doc["horizon"], "maturity");

  // --horizon as params.horizon.
  const ModuleResult atHalf = CallModule(f, std::vector<double>(kM, start), 7.0, 0.5);
  args = FilterArgs(dir, "7");
  args.insert(args.end(), {"--horizon", "0.5", "--out", dir.Path("half.csv")});
  const structpf_test::ProgramResult h = structpf_test::RunStructpf(args);
  ASSERT_EQ(h.exitCode, 0) << h.err;
  ExpectCsvMatches(dir.Path("half.csv"), f, atHalf);
  EXPECT_NE(Bits(atHalf.credit[structpf::CreditMeasureIndex("pd")][0]),
            Bits(module.credit[structpf::CreditMeasureIndex("pd")][0]));
}

// --r-column gives the module's params.r column bit for bit, whatever the
// unit the column is written in, and each rate stays with its row when
// --sort puts a file written newest first in date order; the rows record
// the column in place of one rate, and the JSON rows hold the rate the
// filter read.
TEST(FilterProgram, RatesFromAColumnAreTheModulesColumnOfRates) {
  structpf_test::TestDir dir;
  const Firm f = WriteFirm(dir);
  std::vector<double> rates(kObs);
  std::string csv = "date,equity,debt,maturity,rate\n";
  for (int k = kObs - 1; k >= 0; --k) {
    // The percent as written, divided by 100.
    const double percent = (50 + 20 * k) / 100.0;
    rates[k] = percent / 100.0;
    csv += Day(k) + "," + structpf::FormatNumber(f.equity[k]) + "," + structpf::FormatNumber(f.debt[k]) + "," +
           structpf::FormatNumber(f.maturity[k]) + "," + structpf::FormatNumber(percent) + "\n";
  }
  dir.Write("firm.csv", csv);
  // The particles start at the inversion of the first observation at its
  // own rate.
  structpf::ModelParams first = kP;
  first.r = rates[0];
  const double start = structpf::GetlnV_center(f.equity[0], f.debt[0], f.maturity[0], first);
  const ModuleResult module = CallModule(f, std::vector<double>(kM, start), 7.0, 0, rates);
  const ModuleResult atOneRate = CallModule(f, std::vector<double>(kM, start), 7.0);
  const int pdRn = structpf::CreditMeasureIndex("pd_rn");
  EXPECT_NE(Bits(module.credit[pdRn][kObs - 1]), Bits(atOneRate.credit[pdRn][kObs - 1]));

  const std::vector<std::string> args{"filter", dir.Path("firm.csv"), "--sigma", "0.25", "--r-column", "rate",
                                      "--rate-unit", "percent", "--mu", "0.08", "--dt", "0.004", "--delta", "0.01",
                                      "--particles", std::to_string(kM), "--seed", "7", "--sort", "--json", "--out",
                                      dir.Path("out.csv")};
  const structpf_test::ProgramResult r = structpf_test::RunStructpf(args);
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const structpf::CsvTable out = structpf::ReadCsv(dir.Path("out.csv"));
  const auto at = [&](const std::string& name) {
    return static_cast<std::size_t>(std::find(out.header.begin(), out.header.end(), name) - out.header.begin());
  };
  ASSERT_EQ(out.rows.size(), static_cast<std::size_t>(kObs));
  ASSERT_LT(at("r_column"), out.header.size());
  const nlohmann::json doc = nlohmann::json::parse(r.out);
  ASSERT_EQ(doc["rows"].size(), static_cast<std::size_t>(kObs));
  // Row i of the file, as of the output, is observation kObs - 1 - i.
  for (int i = 0; i < kObs; ++i) {
    const int k = kObs - 1 - i;
    const std::vector<std::string>& row = out.rows[i].fields;
    EXPECT_EQ(row[at("date")], Day(k));
    EXPECT_EQ(Bits(Parse(row[at("loglik")])), Bits(module.logLik[k])) << k;
    EXPECT_EQ(Bits(Parse(row[at("mean_asset_value")])), Bits(module.meanV[k])) << k;
    EXPECT_EQ(Bits(Parse(row[at("pd_rn")])), Bits(module.credit[pdRn][k])) << k;
    EXPECT_EQ(row[at("r")], "");
    EXPECT_EQ(row[at("r_column")], "rate");
    EXPECT_EQ(doc["rows"][i]["date"], Day(k));
    EXPECT_EQ(Bits(doc["rows"][i]["rate"].get<double>()), Bits(rates[k])) << k;
  }
}

TEST(FilterProgram, TakesTheSeedsLow32BitsAndAGivenCloudAsTheModuleDoes) {
  structpf_test::TestDir dir;
  const Firm f = WriteFirm(dir);
  std::vector<double> x0(kM);
  std::string x0Text;
  for (int i = 0; i < kM; ++i) {
    x0[i] = std::log(100.0) + 0.02 * std::sin(i * 0.7);
    x0Text += structpf::FormatNumber(x0[i]) + "\n";
  }
  dir.Write("x0.txt", x0Text);
  // 2^32 - 1 and the module's -1 are the same 32 bits.
  const ModuleResult module = CallModule(f, x0, -1.0);
  std::vector<std::string> args = FilterArgs(dir, "4294967295");
  args.insert(args.end(), {"--x0", dir.Path("x0.txt"), "--out", dir.Path("out.csv")});
  const structpf_test::ProgramResult r = structpf_test::RunStructpf(args);
  ASSERT_EQ(r.exitCode, 0) << r.err;
  ExpectCsvMatches(dir.Path("out.csv"), f, module);
}

// A firm whose equity at one observation no asset value explains: the run
// stops there. The rows are written as the module gives them (-9999 from the
// stop on), the observation is named, and the exit code says the run failed;
// in a panel the firm is a failed one, named the same way.
TEST(FilterProgram, AStoppedRunIsWrittenNamedAndFailed) {
  structpf_test::TestDir dir;
  Firm f = WriteFirm(dir);
  std::string csv = "day,equity,debt,maturity\n";
  std::string panel = "firm,equity,debt,maturity\n";
  for (int k = 0; k < kObs; ++k) {
    const std::string equity = k == 12 ? "1e-300" : structpf::FormatNumber(f.equity[k]);
    csv += "day" + std::to_string(k) + "," + equity + ",80,1\n";
    panel += "near," + equity + ",80,1\n";
  }
  for (int k = 0; k < kObs; ++k) {
    panel += "far," + structpf::FormatNumber(f.equity[k]) + ",80,1\n";
  }
  dir.Write("firm.csv", csv);
  std::vector<std::string> args = FilterArgs(dir, "7");
  args.insert(args.end(), {"--out", dir.Path("out.csv")});
  const structpf_test::ProgramResult r = structpf_test::RunStructpf(args);
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.err.find("structpf: the filter stopped at observation 13 of 25 (line 14 of " + dir.Path("firm.csv") +
                       "), equity 1e-300, debt 80, maturity 1: "),
            std::string::npos)
      << r.err;
  const structpf::CsvTable out = structpf::ReadCsv(dir.Path("out.csv"));
  ASSERT_EQ(out.rows.size(), static_cast<std::size_t>(kObs));
  EXPECT_NE(out.rows[11].fields[5], "-9999");
  EXPECT_EQ(out.rows[12].fields[5], "-9999");
  EXPECT_EQ(out.rows[24].fields[5], "-9999");

  dir.Write("panel.csv", panel);
  const structpf_test::ProgramResult p = structpf_test::RunStructpf(
      {"filter", dir.Path("panel.csv"), "--firm-column", "firm", "--sigma", "0.25", "--r", "0.03", "--mu", "0.08",
       "--dt", "0.004", "--delta", "0.01", "--particles", "50", "--seed", "7", "--out", dir.Path("panel-out.csv")});
  EXPECT_EQ(p.exitCode, 1);
  EXPECT_NE(p.err.find("structpf: firm 'near' failed: the filter stopped at observation 13 of 25 (line 14 of "),
            std::string::npos)
      << p.err;
  EXPECT_NE(p.out.find("2 firms: 1 filtered, 1 failed; log-likelihood summed over the 1 filtered "), std::string::npos)
      << p.out;
}

// Units that cannot be right are warned of, once per firm, and the run goes on.
TEST(FilterProgram, WarnsOfUnitsThatCannotBeRight) {
  structpf_test::TestDir dir;
  WriteFirm(dir);
  std::vector<std::string> args = FilterArgs(dir, "7");
  *(std::find(args.begin(), args.end(), "--dt") + 1) = "2";
  args.insert(args.end(), {"--out", dir.Path("out.csv")});
  const structpf_test::ProgramResult r = structpf_test::RunStructpf(args);
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.err.find("structpf: warning: " + dir.Path("firm.csv") +
                       ": dt 2 is larger than the first maturity 1: are dt and the maturity in one unit of time?\n"),
            std::string::npos)
      << r.err;
}

std::string Cell(const structpf::CsvTable& t, std::size_t row, const std::string& column) {
  const auto c = std::find(t.header.begin(), t.header.end(), column);
  return c == t.header.end() ? "<no column " + column + ">" : t.rows[row].fields[c - t.header.begin()];
}

// Filtered at its estimate with the estimation's particles, seed and
// horizon, a firm's last row holds the intervals the estimate reports for
// its last observation, bit for bit (the draws' runs on other threads than
// the estimate's); the estimate's covariance is the one its standard errors
// are the roots of. --draws 0 leaves the intervals out and every other cell
// as it was; the same file written without the covariance, as an older
// version wrote it, filters at its estimates without them.
TEST(FilterProgram, DrawsEachObservationsIntervalsAsTheEstimateDoes) {
  structpf_test::TestDir dir;
  ASSERT_EQ(structpf_test::RunStructpf({"simulate", "--sigma", "0.25", "--r", "0.03", "--mu", "0.08", "--dt",
                                        "0.004", "--delta", "0.01", "--asset-value", "100", "--debt", "80",
                                        "--maturity", "1", "--observations", "80", "--seed", "3", "--out",
                                        dir.Path("firm.csv")})
                .exitCode,
            0);
  const auto estimated = structpf_test::RunStructpf({"estimate", dir.Path("firm.csv"), "--r", "0.03", "--dt",
                                                     "0.004", "--particles", "60", "--seed", "11", "--horizon", "0.5",
                                                     "--threads", "1", "--out", dir.Path("est.csv")});
  ASSERT_EQ(estimated.exitCode, 0) << estimated.err;
  const structpf::CsvTable est = structpf::ReadCsv(dir.Path("est.csv"));
  ASSERT_EQ(est.rows.size(), 1u);
  EXPECT_EQ(Bits(std::sqrt(Parse(Cell(est, 0, "cov_mu_mu")))), Bits(Parse(Cell(est, 0, "mu_se"))));
  EXPECT_EQ(Bits(Parse(Cell(est, 0, "sigma")) * std::sqrt(Parse(Cell(est, 0, "cov_lnsigma_lnsigma")))),
            Bits(Parse(Cell(est, 0, "sigma_se"))));

  const auto filter = [&](const std::string& params, const std::vector<std::string>& extra, const std::string& out) {
    std::vector<std::string> args{"filter",   dir.Path("firm.csv"), "--params", params, "--particles", "60",
                                  "--seed",   "11", "--horizon", "0.5", "--out", dir.Path(out)};
    args.insert(args.end(), extra.begin(), extra.end());
    const structpf_test::ProgramResult r = structpf_test::RunStructpf(args);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    return structpf::ReadCsv(dir.Path(out));
  };
  const structpf::CsvTable drawn = filter(dir.Path("est.csv"), {"--threads", "5"}, "drawn.csv");
  ASSERT_EQ(drawn.rows.size(), 80u);
  for (const char* name : structpf::kLastIntervals) {
    EXPECT_EQ(Cell(drawn, 79, name), Cell(est, 0, std::string("last_") + name)) << name;
  }
  EXPECT_EQ(Cell(drawn, 0, "draws"), "40");
  // Each row's own intervals, not the last's.
  EXPECT_NE(Cell(drawn, 0, "asset_value_lower"), Cell(drawn, 79, "asset_value_lower"));
  for (std::size_t k = 0; k < drawn.rows.size(); ++k) {
    EXPECT_LT(Parse(Cell(drawn, k, "asset_value_lower")), Parse(Cell(drawn, k, "asset_value_upper"))) << k;
    EXPECT_LT(Parse(Cell(drawn, k, "pd_rn_lower")), Parse(Cell(drawn, k, "pd_rn_upper"))) << k;
  }

  const structpf::CsvTable none = filter(dir.Path("est.csv"), {"--draws", "0"}, "none.csv");
  // The columns without the intervals, draws recorded as 0.
  std::vector<std::string> header;
  for (const std::string& name : drawn.header) {
    if (std::find(std::begin(structpf::kLastIntervals), std::end(structpf::kLastIntervals), name) ==
        std::end(structpf::kLastIntervals)) {
      header.push_back(name);
    }
  }
  ASSERT_EQ(none.header, header);
  for (std::size_t k = 0; k < none.rows.size(); ++k) {
    for (const std::string& name : header) {
      EXPECT_EQ(Cell(none, k, name), name == "draws" ? "0" : Cell(drawn, k, name)) << name << " " << k;
    }
  }

  // est.csv without its covariance columns.
  std::string old;
  const auto covariance = [&](std::size_t c) { return est.header[c].rfind("cov_", 0) == 0; };
  for (const std::vector<std::string>* record : {&est.header, &est.rows[0].fields}) {
    std::string line;
    for (std::size_t c = 0; c < record->size(); ++c) {
      if (!covariance(c)) {
        line += (line.empty() ? "" : ",") + structpf::CsvField((*record)[c]);
      }
    }
    old += line + "\n";
  }
  const structpf::CsvTable older = filter(dir.Write("old.csv", old), {}, "older.csv");
  ASSERT_EQ(older.header, header);
  EXPECT_EQ(Cell(older, 79, "loglik"), Cell(none, 79, "loglik"));
  EXPECT_EQ(Cell(older, 79, "draws"), "0");
}

}  // namespace
