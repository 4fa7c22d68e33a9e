// The checks of a table of firm data that every front end makes: a panel
// read as one firm, a firm split in two runs of rows, ids read as numbers,
// units that cannot be right.

#include "data/firm_checks.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace {

TEST(FirmChecks, RefusesAFirmLikeColumnOfSeveralFirmsWhateverItsCase) {
  const std::vector<std::string> names{"date", "PERMNO", "equity", "Ticker"};
  std::vector<std::size_t> asked;
  const auto byColumn = [](const std::string& name) { return "--firm-column " + name; };
  // PERMNO holds one value (one firm), Ticker several: Ticker is named.
  const auto refusal = structpf::ChainedFirms(
      names,
      [&](std::size_t c) {
        asked.push_back(c);
        return c == 1 ? std::size_t{1} : std::size_t{6};
      },
      "panel.csv", byColumn, "--one-firm");
  ASSERT_TRUE(refusal.has_value());
  EXPECT_EQ(*refusal,
            "panel.csv: the column 'Ticker' holds 6 firms, which would be taken as one firm's series, one after the "
            "other; expected --firm-column Ticker to take each firm on its own, or --one-firm if the rows are one "
            "firm's");
  // Only the firm-like columns are counted.
  EXPECT_EQ(asked, (std::vector<std::size_t>{1, 3}));
  EXPECT_FALSE(structpf::ChainedFirms({"identity", "firms", "gvkey"}, [](std::size_t) { return std::size_t{1}; },
                                      "one.csv", byColumn, "--one-firm"));
  EXPECT_FALSE(structpf::ChainedFirms({"identity", "firms"}, [](std::size_t) { return std::size_t{9}; }, "x.csv",
                                      byColumn, "--one-firm"));
}

TEST(FirmChecks, FindsTheFirstFirmWhoseRowsAreInTwoRuns) {
  struct Case {
    const char* what;
    std::vector<std::size_t> firmOfRow;
    bool split;
    structpf::SplitFirm expected;
  };
  const Case cases[] = {
      {"every firm together", {0, 0, 1, 1, 2}, false, {}},
      {"one row each", {3, 1, 2}, false, {}},
      {"empty", {}, false, {}},
      {"interleaved by date", {0, 1, 0, 1}, true, {0, 0, 0, 2, 2}},
      {"runs of several rows", {5, 5, 7, 7, 7, 5, 5, 5, 7}, true, {5, 0, 1, 5, 7}},
      // The firm whose second run comes first is named, from its latest run.
      {"a third run", {0, 1, 1, 2, 1, 0}, true, {1, 1, 2, 4, 4}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto split = structpf::FindSplitFirm(c.firmOfRow);
    ASSERT_EQ(split.has_value(), c.split);
    if (split) {
      EXPECT_EQ(split->firm, c.expected.firm);
      EXPECT_EQ(split->firstBegin, c.expected.firstBegin);
      EXPECT_EQ(split->firstEnd, c.expected.firstEnd);
      EXPECT_EQ(split->secondBegin, c.expected.secondBegin);
      EXPECT_EQ(split->secondEnd, c.expected.secondEnd);
    }
  }
}

TEST(FirmChecks, WarnsOfFloatingPointIdsThatAreAllWhole) {
  const double whole[] = {7.0, 7.0, 1001.0};
  const auto warning = structpf::NumericIdsWarning("permno", whole, 3);
  ASSERT_TRUE(warning.has_value());
  EXPECT_EQ(*warning,
            "the firm column 'permno' holds floating-point numbers, all of them whole (such as 7): the ids may have "
            "been read as numbers, which makes '007' and '7' one firm; read the column as text");
  const double fractional[] = {7.0, 7.5};
  EXPECT_FALSE(structpf::NumericIdsWarning("id", fractional, 2));
  const double missing[] = {7.0, std::nan("")};
  EXPECT_FALSE(structpf::NumericIdsWarning("id", missing, 2));
}

TEST(FirmChecks, WarnsOfUnitsThatCannotBeRightOncePerRule) {
  // A series of n observations, all alike.
  const auto warnings = [](double equity, double debt, double maturity, int n, double dt) {
    static std::vector<double> e, k, t;
    e.assign(static_cast<std::size_t>(n), equity);
    k.assign(static_cast<std::size_t>(n), debt);
    t.assign(static_cast<std::size_t>(n), maturity);
    return structpf::UnitWarnings(structpf::FirmView{e.data(), k.data(), t.data(), n}, dt);
  };
  EXPECT_TRUE(warnings(60, 100, 1, 250, 0.004).empty());
  // Equity in thousands against debt in millions, and the other way round;
  // the bounds themselves pass.
  EXPECT_EQ(warnings(100000, 70, 1, 250, 0.004),
            (std::vector<std::string>{"the first equity / debt ratio is 1428.57 (equity 100000, debt 70): are "
                                      "equity and debt in one unit?"}));
  EXPECT_EQ(warnings(70001, 70, 1, 250, 0.004).size(), 1u);
  EXPECT_EQ(warnings(0.069, 70, 1, 250, 0.004).size(), 1u);
  EXPECT_TRUE(warnings(70000, 70, 1, 250, 0.004).empty());
  EXPECT_TRUE(warnings(0.07, 70, 1, 250, 0.004).empty());
  // dt larger than the first maturity, and outside (1/400, 1/2) only on a
  // long series.
  EXPECT_EQ(warnings(60, 100, 0.5, 20, 1.0),
            (std::vector<std::string>{"dt 1 is larger than the first maturity 0.5: are dt and the maturity in one "
                                      "unit of time?"}));
  EXPECT_EQ(warnings(60, 100, 1, 101, 1.0),
            (std::vector<std::string>{"dt 1 on 101 observations is outside (1/400, 1/2): expected the years between "
                                      "two observations (1/250 for daily data), with sigma, mu and r per year"}));
  EXPECT_TRUE(warnings(60, 100, 1, 100, 1.0).empty());
  EXPECT_EQ(warnings(60, 100, 1, 101, 0.0025).size(), 1u);
  EXPECT_EQ(warnings(60, 100, 1, 101, 0.5).size(), 1u);
  EXPECT_TRUE(warnings(60, 100, 1, 101, 0.49).empty());
  EXPECT_EQ(warnings(1e6, 100, 0.5, 500, 1.0).size(), 3u);
}

}  // namespace
