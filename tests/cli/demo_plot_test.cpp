// The demo's plot as gnuplot is told to draw it: the series against t, the
// band as a fill whose legend says what it holds (and when it is too narrow
// to see), the debt as the default point, pd's axis fixed with its horizon
// in the label; and gnuplot takes the script.

#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "cli/demo_plot.hpp"
#include "cli/gnuplot.hpp"

namespace {

using structpf::cli::DemoPlotScript;
using structpf::cli::DemoPlotSeries;
using structpf::cli::PdScale;

// Four observations of a firm worth about 100 against debt of 80, with a
// band of half-width `half` around its filtered value.
DemoPlotSeries Firm(double half) {
  DemoPlotSeries s;
  s.t = {0.0, 0.004, 0.008, 0.012};
  s.equity = {24.0, 23.0, 25.0, 22.0};
  s.debt = {80.0, 80.0, 80.0, 80.0};
  s.trueValue = {100.0, 99.0, 101.0, 98.0};
  s.meanValue = {100.5, 98.8, 100.7, 97.5};
  for (const double v : s.meanValue) {
    s.q05.push_back(v - half);
    s.q95.push_back(v + half);
  }
  s.pd = {0.0042, 0.005, 0.0, 0.006};
  return s;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    lines.push_back(line);
  }
  return lines;
}

// The clauses of the script's plot commands, one per series drawn.
std::vector<std::string> Clauses(const std::string& script) {
  std::vector<std::string> clauses;
  for (const std::string& line : Lines(script)) {
    if (line.rfind("plot $demo", 0) == 0 || line.rfind("     $demo", 0) == 0) {
      clauses.push_back(line);
    }
  }
  return clauses;
}

// The value of each `set yrange [LOW:HIGH]`, in order.
std::vector<std::pair<double, double>> YRanges(const std::string& script) {
  std::vector<std::pair<double, double>> ranges;
  const std::regex range(R"(^set yrange \[([^:]+):([^\]]+)\]$)");
  for (const std::string& line : Lines(script)) {
    std::smatch m;
    if (std::regex_match(line, m, range)) {
      ranges.emplace_back(std::stod(m[1]), std::stod(m[2]));
    }
  }
  return ranges;
}

TEST(DemoPlot, DrawsTheSeriesAgainstTimeWithTheBandTheDebtAndPdFrom0To1) {
  const std::string script = DemoPlotScript(Firm(30.0), PdScale::kLinear, "the maturity (1 year)");
  const std::vector<std::string> clauses = Clauses(script);
  ASSERT_EQ(clauses.size(), 6u) << script;
  for (const std::string& clause : clauses) {
    EXPECT_NE(clause.find("using 't':"), std::string::npos) << clause;
  }
  EXPECT_NE(clauses[0].find("'t':'asset_value_q05':'asset_value_q95' with filledcurves"), std::string::npos);
  EXPECT_NE(clauses[0].find("title 'filter''s 90 % band of V at the estimate, its own uncertainty left out', \\"),
            std::string::npos)
      << clauses[0];
  EXPECT_EQ(script.find("keyentry"), std::string::npos);
  EXPECT_NE(clauses[4].find("'t':'debt' with lines"), std::string::npos);
  EXPECT_NE(clauses[4].find("title 'default point (debt)'"), std::string::npos);
  EXPECT_NE(clauses[5].find("'t':'pd' with lines"), std::string::npos);
  EXPECT_NE(script.find("set ylabel 'pd within the maturity (1 year)'\n"), std::string::npos);

  // The values' axis holds every value drawn, from the equity's 22 to the
  // band's high end of 130.7, with room above for the key; pd's is [0, 1].
  const auto ranges = YRanges(script);
  ASSERT_EQ(ranges.size(), 2u);
  EXPECT_LE(ranges[0].first, 22.0);
  EXPECT_GE(ranges[0].second, 130.7);
  EXPECT_EQ(ranges[1], std::make_pair(0.0, 1.0));
  EXPECT_EQ(script.find("logscale"), std::string::npos);
}

TEST(DemoPlot, SaysWhenTheBandIsTooNarrowToSee) {
  // Half-width 0.01 on an axis of about 150 over 408 pixels: a band of 0.05
  // pixels; a half-width of 5, 27 pixels.
  const std::string narrow = DemoPlotScript(Firm(0.01), PdScale::kLinear, "1");
  EXPECT_NE(narrow.find("\n     keyentry with points pt -1 title '(too narrow to see here: median width 0.02)', \\\n"),
            std::string::npos)
      << narrow;
  EXPECT_EQ(DemoPlotScript(Firm(5.0), PdScale::kLinear, "1").find("too narrow"), std::string::npos);

  // The median of an even count is the mean of the two in the middle.
  DemoPlotSeries s = Firm(1.0);
  s.q95 = {s.q05[0] + 10.0, s.q05[1] + 1.0, s.q05[2] + 3.0, s.q05[3] + 2.0};
  EXPECT_EQ(structpf::cli::MedianBandWidth(s), 2.5);
}

TEST(DemoPlot, PdOnALogScaleFromThePowerOfTenBelowItsLeastPositiveValue) {
  const std::string script = DemoPlotScript(Firm(30.0), PdScale::kLog, "1");
  EXPECT_NE(script.find("set logscale y\n"), std::string::npos);
  EXPECT_EQ(YRanges(script)[1], std::make_pair(0.001, 1.0));
}

TEST(DemoPlot, GnuplotDrawsTheScript) {
  std::string image, error;
  const structpf::cli::PlotOutcome outcome = structpf::cli::RunGnuplot(
      DemoPlotScript(Firm(0.5), PdScale::kLog, "the maturity (1 year)"), image, error);
  if (outcome == structpf::cli::PlotOutcome::kNotInstalled) {
    GTEST_SKIP() << "gnuplot is not installed";
  }
  ASSERT_EQ(outcome, structpf::cli::PlotOutcome::kDone) << error;
  EXPECT_EQ(image.substr(0, 4), "\x89PNG");
}

}  // namespace
