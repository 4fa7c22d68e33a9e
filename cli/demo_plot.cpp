/*
 * Builds the text of one gnuplot script that carries its own data. DemoPlotScript first works out
 * both vertical axes from the series, then uses MedianBandWidth to decide whether the quantile
 * band needs a note in the key, and last joins settings, data block and two plots on one page.
 * DataBlock's column names and those in the plot clauses must stay the same, since gnuplot finds
 * the columns by name.
 */
#include "demo_plot.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "data/csv.hpp"
#include "data/number_text.hpp"
#include "gnuplot.hpp"

namespace structpf::cli {
namespace {

// The series as a gnuplot data block of CSV under these names, which the
// plot clauses use.
std::string DataBlock(const DemoPlotSeries& s) {
  std::string csv;
  AppendCsvRecord(csv, {"t", "equity", "debt", "asset_value", "mean_asset_value", "asset_value_q05",
                        "asset_value_q95", "pd"});
  // The length of t drives the loop, so the seven other vectors must hold at least as many
  // entries.
  for (std::size_t k = 0; k < s.t.size(); ++k) {
    AppendCsvRecord(csv, {FormatNumber(s.t[k]), FormatNumber(s.equity[k]), FormatNumber(s.debt[k]),
                          FormatNumber(s.trueValue[k]), FormatNumber(s.meanValue[k]), FormatNumber(s.q05[k]),
                          FormatNumber(s.q95[k]), FormatNumber(s.pd[k])});
  }
  return "$demo << EOD\n" + csv + "EOD\n";
}

std::string Margins(double top, double bottom) {
  return "set lmargin at screen 0.09\nset rmargin at screen 0.97\nset tmargin at screen " + FormatNumber(top) +
         "\nset bmargin at screen " + FormatNumber(bottom) + "\n";
}

}  // namespace

double MedianBandWidth(const DemoPlotSeries& s) {
  std::vector<double> widths;
  for (std::size_t k = 0; k < s.q05.size(); ++k) {
    // An infinite or NaN width is left out; a NaN would break the ordering nth_element relies on.
    if (std::isfinite(s.q95[k] - s.q05[k])) {
      widths.push_back(s.q95[k] - s.q05[k]);
    }
  }
  if (widths.empty()) {
    return std::nan("");
  }
  const auto middle = widths.begin() + static_cast<std::ptrdiff_t>(widths.size() / 2);
  std::nth_element(widths.begin(), middle, widths.end());
  if (widths.size() % 2 == 1) {
    return *middle;
  }
  // With an even count, middle holds the upper central width and the lower one is the greatest
  // before it: 4, 1, 3, 2 gives 3 and 2, so 2.5.
  return (*middle + *std::max_element(widths.begin(), middle)) / 2.0;
}

std::string DemoPlotScript(const DemoPlotSeries& s, PdScale scale, const std::string& horizon,
                           const DemoPlotPage& page) {
  // The values' axis, set here rather than by gnuplot, so that the band's
  // height on the page is known.
  double low = std::numeric_limits<double>::infinity();
  double high = -low;
  for (const std::vector<double>* series : {&s.equity, &s.debt, &s.trueValue, &s.meanValue, &s.q05, &s.q95}) {
    for (const double x : *series) {
      if (std::isfinite(x)) {
        low = std::min(low, x);
        high = std::max(high, x);
      }
    }
  }
  // Values from 40 to 140 give an axis from 35 to 145, raised for the key to 145 + 0.4 x 110 =
  // 189. Equal values would leave no height, hence the margin of 1.
  const double margin = high > low ? 0.05 * (high - low) : 1.0;
  low = std::max(0.0, low - margin);
  high += margin;
  // Room above the values for the key, so that it covers none of them.
  high += 0.4 * (high - low);
  const double width = MedianBandWidth(s);
  // On the default page the axis is 0.51 x 800 = 408 pixels tall; over a range of 154 a width of 1
  // is about 2.6 pixels and gets the note.
  const double bandPixels = width / (high - low) * (page.valuesTop - page.valuesBottom) * page.height;
  // A key entry of its own, without a sample, says when the band cannot be
  // seen.
  std::string narrow;
  if (std::isfinite(width) && bandPixels < kVisibleBandPixels) {
    narrow = "     keyentry with points pt -1 title " +
             GnuplotQuoted("(too narrow to see here: median width " + ShortNumber(width, 3) + ")") + ", \\\n";
  }

  double pdLow = 0.0;
  if (scale == PdScale::kLog) {
    double least = 1.0;
    for (const double p : s.pd) {
      if (p > 0.0 && p < least) {
        least = p;
      }
    }
    // A least value of 0.0032 has a log10 of about -2.5, floored to -3, so the axis starts at
    // 0.001.
    pdLow = std::pow(10.0, std::floor(std::log10(least)));
    // Without a pd strictly between 0 and 1, least stays 1 and the axis would run from 1 to 1.
    if (!(pdLow < 1.0)) {
      pdLow = 0.1;
    }
  }

  // The log scale is set after the first plot, so only pd gets it. The text in narrow ends in a
  // comma and a continuation because it sits inside the first plot command.
  std::string script =
      "set terminal pngcairo size " + std::to_string(page.width) + "," + std::to_string(page.height) +
      " noenhanced\n"
      "set output\n"
      "set datafile separator comma\n"
      "set datafile columnheaders\n" +
      DataBlock(s) +
      "set multiplot title 'structpf demo: a simulated firm, filtered at the estimated parameters'\n" +
      Margins(page.valuesTop, page.valuesBottom) +
      "set xlabel 'time (years)'\n"
      "set ylabel 'value'\n"
      "set yrange [" + FormatNumber(low) + ":" + FormatNumber(high) + "]\n"
      "set key top right\n"
      "set grid\n"
      "plot $demo using 't':'asset_value_q05':'asset_value_q95' with filledcurves fs transparent solid 0.45 "
      "noborder lc rgb '#4a90d9' title 'filter''s 90 % band of V at the estimate, its own uncertainty left "
      "out', \\\n" +
      narrow +
      "     $demo using 't':'mean_asset_value' with lines lw 1 lc rgb '#1f4e9c' title 'filtered mean asset value', \\\n"
      "     $demo using 't':'asset_value' with lines lw 2 lc rgb '#2ca02c' title 'true asset value', \\\n"
      "     $demo using 't':'equity' with lines lw 1 lc rgb '#ff7f0e' title 'observed equity', \\\n"
      "     $demo using 't':'debt' with lines lw 1 dt 2 lc rgb 'black' title 'default point (debt)'\n" +
      Margins(page.pdTop, page.pdBottom) +
      "set ylabel " + GnuplotQuoted("pd within " + horizon) + "\n" +
      (scale == PdScale::kLog ? "set logscale y\n" : "") +
      "set yrange [" + FormatNumber(pdLow) + ":1]\n"
      // The axis's label names the one series.
      "plot $demo using 't':'pd' with lines lw 1 lc rgb '#d62728' notitle\n"
      "unset multiplot\n"
      "set output\n";
  return script;
}

}  // namespace structpf::cli
