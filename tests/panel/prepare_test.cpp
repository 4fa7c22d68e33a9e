// The join of prepare on files: the panel does not depend on the threads or
// on whether the equity file's firms stand together, and the fault reported
// is the first in the file's order whichever thread meets it.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "data/csv.hpp"
#include "data/dates.hpp"
#include "data/input_error.hpp"
#include "data/output_file.hpp"
#include "data/prepare_files.hpp"
#include "data/test_dir.hpp"

namespace {

structpf::PrepareFiles Files(const std::string& equity, const std::string& sheets, const std::string& rates) {
  structpf::PrepareFiles f;
  f.equity = equity;
  f.balanceSheet = sheets;
  f.rates = rates;
  f.firm = {"firm", "--firm-column NAME"};
  f.date = {"date", "--date-column NAME"};
  f.equityValue = {"equity", "--equity-column NAME"};
  f.price = {"price", "--price-column NAME"};
  f.shares = {"shares", "--shares-column NAME"};
  f.sheetDate = {"date", "--balance-date-column NAME"};
  f.shortDebt = {"short_debt", "--short-debt-column NAME"};
  f.longDebt = {"long_debt", "--long-debt-column NAME"};
  f.rateDate = {"date", "--rate-date-column NAME"};
  f.rate = {"rate", "--rate-column NAME"};
  f.percentBy = "--rate-unit percent";
  return f;
}

structpf::PrepareSettings FromPrice() {
  structpf::PrepareSettings s;
  s.fromPrice = true;
  s.equityScale = 0.001;
  s.rateUnit = structpf::RateUnit::kPercent;
  return s;
}

// The panel's text and the summary of one run.
std::pair<std::string, std::string> Prepare(const structpf::PrepareFiles& files, const structpf::PrepareSettings& s,
                                        const std::string& out, int threads) {
  structpf::OutputFile file(out);
  const structpf::PrepareOutcome outcome = structpf::PrepareFromFiles(files, s, file, threads);
  file.Commit();
  return {structpf_test::ReadFile(out), structpf::PrepareSummary(outcome, s)};
}

TEST(PrepareFiles, ThreadsAndFirmsApartGiveTheSamePanel) {
  structpf_test::TestDir dir;
  ASSERT_EQ(std::system((std::string(STRUCTPF_RAW_PANEL) + " --no-assets --out-dir " + dir.Path("")).c_str()), 0);
  const structpf::PrepareFiles files =
      Files(dir.Path("equity.csv"), dir.Path("balance_sheet.csv"), dir.Path("rates.csv"));
  const auto one = Prepare(files, FromPrice(), dir.Path("one.csv"), 1);
  EXPECT_GT(std::count(one.first.begin(), one.first.end(), '\n'), 5000);
  EXPECT_EQ(Prepare(files, FromPrice(), dir.Path("six.csv"), 6), one);

  // The same rows sorted by date and then firm: read again, all held.
  structpf::CsvTable table = structpf::ReadCsv(dir.Path("equity.csv"));
  std::stable_sort(table.rows.begin(), table.rows.end(), [](const structpf::CsvRecord& a, const structpf::CsvRecord& b) {
    return a.fields[1] < b.fields[1];
  });
  std::string text;
  structpf::AppendCsvRecord(text, table.header);
  for (const structpf::CsvRecord& row : table.rows) {
    structpf::AppendCsvRecord(text, row.fields);
  }
  structpf::PrepareFiles apart = files;
  apart.equity = dir.Write("by_date.csv", text);
  EXPECT_EQ(Prepare(apart, FromPrice(), dir.Path("apart.csv"), 3), one);
}

TEST(PrepareFiles, TheFaultReportedIsTheFirstInTheFile) {
  structpf_test::TestDir dir;
  const std::string sheets = dir.Write("b.csv", "firm,date,short_debt,long_debt\nA,2019-01-01,1,1\n");
  const std::string rates = dir.Write("r.csv", "date,rate\n2019-01-01,1\n");
  // Firm B's row 150 at line 351 (its date a fault of the reader's, or a
  // repeat of the row before, which the worker joining B meets), firm D's
  // row 7 at line 608 (a price that is no number, for the reader, later in
  // the file).
  const auto equity = [](const std::string& bDate) {
    std::string text = "firm,date,price,shares\n";
    for (const std::string firm : {"A", "B", "C", "D"}) {
      for (int day = 1; day <= 200; ++day) {
        std::string date = structpf::FormatDate(structpf::Date::FromCivil({2020, 1, 1}) + day);
        if (firm == "B" && day == 150) {
          date = bDate.empty() ? date : bDate;
        }
        text += firm + "," + date + "," + (firm == "D" && day == 7 ? "ten" : "10") + ",5\n";
      }
    }
    return text;
  };
  const auto fault = [&](const std::string& content, int threads) {
    try {
      Prepare(Files(dir.Write("e.csv", content), sheets, rates), FromPrice(), dir.Path("out.csv"), threads);
    } catch (const structpf::InputError& e) {
      return std::string(e.what());
    }
    return std::string("(no fault)");
  };
  const std::string path = dir.Path("e.csv");
  for (const int threads : {1, 4}) {
    EXPECT_EQ(fault(equity("2020-13-01"), threads),
              path + ": line 351, column 2 (date): '2020-13-01' is not a day of the calendar; expected a date as "
                     "YYYY-MM-DD or YYYYMMDD");
    EXPECT_EQ(fault(equity("2020-05-29"), threads),
              path + ": firm 'B': line 350 and line 351 have the same date 2020-05-29; expected one row per firm and "
                     "date");
    EXPECT_EQ(fault(equity(""), threads),
              path + ": line 608, column 3 (price): 'ten' is not a number; expected a price, or an empty cell");
  }
  const std::vector<std::string> names = dir.Names();
  EXPECT_EQ(std::count(names.begin(), names.end(), "out.csv"), 0);
}

}  // namespace
