// Dated rows end to end: a file sorted newest first, sorted by --sort, gives
// the results of the same rows oldest first, each output row carrying its
// date; estimates name their first and last dates.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "data/csv.hpp"
#include "data/dates.hpp"
#include "data/test_dir.hpp"
#include "run_program.hpp"

namespace {

using Args = std::vector<std::string>;
using structpf_test::RunStructpf;

// A simulated firm's rows under weekdays from Friday 2021-01-01 on, oldest
// first, each as "date,equity,debt,maturity" (dates written as YYYYMMDD when
// `compact`).
std::vector<std::string> DatedRows(const structpf_test::TestDir& dir, int nObs, bool compact) {
  const auto r = RunStructpf({"simulate", "--sigma", "0.25", "--r", "0.03", "--mu", "0.08", "--dt", "0.004",
                              "--delta", "0.02", "--asset-value", "100", "--debt", "80", "--maturity", "1",
                              "--observations", std::to_string(nObs), "--seed", "17", "--out", dir.Path("sim.csv")});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  const structpf::CsvTable sim = structpf::ReadCsv(dir.Path("sim.csv"));
  std::vector<std::string> rows;
  structpf::Date day = structpf::Date::FromCivil({2021, 1, 1});
  for (const structpf::CsvRecord& row : sim.rows) {
    while (day.IsWeekend()) {
      day = day + 1;
    }
    std::string date = structpf::FormatDate(day);
    if (compact) {
      date.erase(std::remove(date.begin(), date.end(), '-'), date.end());
    }
    rows.push_back(date + "," + row.fields[1] + "," + row.fields[2] + "," + row.fields[3]);
    day = day + 1;
  }
  return rows;
}

std::string Join(const std::string& header, const std::vector<std::string>& rows) {
  std::string text = header + "\n";
  for (const std::string& row : rows) {
    text += row + "\n";
  }
  return text;
}

std::string Cell(const structpf::CsvTable& t, std::size_t row, const std::string& column) {
  const auto at = std::find(t.header.begin(), t.header.end(), column);
  return at == t.header.end() ? "(no column " + column + ")" : t.rows[row].fields[at - t.header.begin()];
}

// Every cell but those that say which file it was, whether it was sorted and
// how long it took.
std::vector<std::string> Results(const structpf::CsvTable& t, std::size_t row) {
  std::vector<std::string> cells;
  for (std::size_t c = 0; c < t.header.size(); ++c) {
    if (t.header[c] != "input" && t.header[c] != "input_sha256" && t.header[c] != "elapsed_seconds" &&
        t.header[c] != "sort") {
      cells.push_back(t.header[c] + "=" + t.rows[row].fields[c]);
    }
  }
  return cells;
}

TEST(DatesProgram, ANewestFirstFileSortedGivesTheOldestFirstResults) {
  structpf_test::TestDir dir;
  const std::vector<std::string> rows = DatedRows(dir, 40, false);
  const std::string oldest = dir.Write("oldest.csv", Join("date,equity,debt,maturity", rows));
  const std::string newest =
      dir.Write("newest.csv", Join("date,equity,debt,maturity", {rows.rbegin(), rows.rend()}));
  const Args model{"--sigma", "0.25", "--r", "0.03", "--mu", "0.08", "--dt", "0.004", "--delta", "0.02",
                   "--particles", "50", "--seed", "3"};
  const auto filter = [&](const std::string& data, const std::string& out, Args extra) {
    Args args{"filter", data, "--out", dir.Path(out)};
    args.insert(args.end(), model.begin(), model.end());
    args.insert(args.end(), extra.begin(), extra.end());
    const auto r = RunStructpf(args);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    return structpf::ReadCsv(dir.Path(out));
  };
  const structpf::CsvTable inOrder = filter(oldest, "a.csv", {});
  const structpf::CsvTable sorted = filter(newest, "b.csv", {"--sort"});
  // The rows stay in the file's order, newest first, each with its results.
  ASSERT_EQ(sorted.rows.size(), 40u);
  for (std::size_t i = 0; i < 40; ++i) {
    EXPECT_EQ(Results(sorted, i), Results(inOrder, 39 - i)) << i;
  }

  const auto estimate = [&](const std::string& data, const std::string& out, Args extra) {
    Args args{"estimate", data, "--r", "0.03", "--dt", "0.004", "--particles", "30", "--seed", "3",
              "--min-observations", "3", "--out", dir.Path(out)};
    args.insert(args.end(), extra.begin(), extra.end());
    const auto r = RunStructpf(args);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    return structpf::ReadCsv(dir.Path(out));
  };
  const structpf::CsvTable e = estimate(oldest, "e.csv", {});
  const structpf::CsvTable f = estimate(newest, "f.csv", {"--sort"});
  EXPECT_EQ(Results(f, 0), Results(e, 0));
  EXPECT_EQ(Cell(f, 0, "sort") + " " + Cell(e, 0, "sort") + " " + Cell(e, 0, "date_column"), "yes no date");
  EXPECT_EQ(e.header[0], "first_date");
  EXPECT_EQ(Cell(e, 0, "first_date"), "2021-01-01");
  EXPECT_EQ(Cell(e, 0, "last_date"), "2021-02-25");
}

// A panel whose dates stand in a column of another name, as YYYYMMDD, with
// its firms' rows apart: each firm in date order, its estimates and windows
// dated as YYYY-MM-DD.
TEST(DatesProgram, APanelDatedInAColumnOfItsOwnNamesEachPartsDates) {
  structpf_test::TestDir dir;
  const std::vector<std::string> rows = DatedRows(dir, 24, true);
  std::string panel = "day,firm,equity,debt,maturity\n";
  for (const std::string& row : rows) {
    const std::size_t comma = row.find(',');
    for (const char* firm : {"A", "B"}) {
      panel += row.substr(0, comma) + "," + firm + row.substr(comma) + "\n";
    }
  }
  const std::string data = dir.Write("panel.csv", panel);
  const Args common{"estimate", data, "--firm-column", "firm", "--date-column", "day", "--r", "0.03", "--dt",
                    "0.004", "--particles", "30", "--seed", "3", "--min-observations", "3"};
  Args whole = common;
  whole.insert(whole.end(), {"--out", dir.Path("whole.csv")});
  ASSERT_EQ(RunStructpf(whole).exitCode, 0);
  const structpf::CsvTable w = structpf::ReadCsv(dir.Path("whole.csv"));
  EXPECT_EQ(std::vector<std::string>(w.header.begin(), w.header.begin() + 4),
            (std::vector<std::string>{"firm", "first_date", "last_date", "observations"}));
  EXPECT_EQ(Cell(w, 1, "first_date"), "2021-01-01");
  EXPECT_EQ(Cell(w, 1, "last_date"), "2021-02-03");
  EXPECT_EQ(Cell(w, 1, "observations"), "24");

  Args windowed = common;
  windowed.insert(windowed.end(), {"--window", "20", "--step", "4", "--out", dir.Path("windows.csv")});
  ASSERT_EQ(RunStructpf(windowed).exitCode, 0);
  const structpf::CsvTable t = structpf::ReadCsv(dir.Path("windows.csv"));
  ASSERT_EQ(t.rows.size(), 4u);
  EXPECT_EQ(std::vector<std::string>(t.header.begin(), t.header.begin() + 5),
            (std::vector<std::string>{"firm", "first_obs", "last_obs", "first_date", "last_date"}));
  EXPECT_EQ(std::count(t.header.begin(), t.header.end(), "first_day"), 0);
  EXPECT_EQ(Cell(t, 3, "first_obs"), "5");
  EXPECT_EQ(Cell(t, 3, "first_date"), "2021-01-07");
  EXPECT_EQ(Cell(t, 3, "last_date"), "2021-02-03");

  // A column named date beside them would be carried as a second first_date:
  // refused before any work.
  std::string clashing;
  for (std::size_t at = 0, end; (end = panel.find('\n', at)) != std::string::npos; at = end + 1) {
    clashing += panel.substr(at, end - at) + (at == 0 ? ",date\n" : ",x\n");
  }
  Args clash = windowed;
  clash[1] = dir.Write("clash.csv", clashing);
  const auto refused = RunStructpf(clash);
  EXPECT_EQ(refused.exitCode, 2);
  EXPECT_EQ(refused.err, "structpf: " + clash[1] + ": line 1, column 6 (date): a window's row carries it as "
                         "first_date, a column the rows have already; expected another name for this column\n");
}

}  // namespace
