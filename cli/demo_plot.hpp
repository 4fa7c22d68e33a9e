#pragma once

#include <string>
#include <vector>

namespace structpf::cli {

enum class PdScale { kLinear, kLog };

// What the demo's plot shows, one entry per observation: time in years, the
// observed equity, the debt (the default point), the true asset value, and
// at the estimate the filtered mean asset value, the filter's 90 % band
// (its cloud's 5 and 95 % quantiles) and the default probability within
// the horizon.
struct DemoPlotSeries {
  std::vector<double> t, equity, debt, trueValue, meanValue, q05, q95, pd;
};

// The plot's page: a pngcairo image of width x height pixels, the values'
// axes from top to bottom of the page in the upper part, pd's in the lower
// (fractions of the page's height, from its bottom), so that the values'
// axes are a known number of pixels tall.
struct DemoPlotPage {
  int width = 1000;
  int height = 800;
  double valuesTop = 0.91, valuesBottom = 0.40;
  double pdTop = 0.31, pdBottom = 0.08;
};

// A band less tall on the page than this, in pixels, shows less than two
// pixels on either side of a line of about one: too little to tell from it.
constexpr double kVisibleBandPixels = 5.0;

// The median of q95 - q05 over the observations.
double MedianBandWidth(const DemoPlotSeries& s);

// The gnuplot script that draws the series, given inline, to standard
// output: above, the values against t with the band as a fill and the debt
// as the default point, on an axis from below the least to above the
// greatest value drawn; below, pd from 0 to 1 (log: from the power of ten at
// or below its least positive value to 1) with `horizon` in the axis's label
// ("pd within HORIZON").
// The band's legend says it is the filter's at the estimate, and, when it is
// less than kVisibleBandPixels tall, that it is too narrow to see.
std::string DemoPlotScript(const DemoPlotSeries& s, PdScale scale, const std::string& horizon,
                           const DemoPlotPage& page = {});

}  // namespace structpf::cli
