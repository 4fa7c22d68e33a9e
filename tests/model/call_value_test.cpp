// The call value and its inversion by bisection. Exact values come from
// golden.py (the same formulas, in the same order, in IEEE double with the
// same libm); the pass counts are observed by running the bisection again
// here on CallValue and checking that GetlnV_center returned the midpoint of
// exactly that pass.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

#include "model/call_value.hpp"
#include "model/errors.hpp"
#include "support/capture_console.hpp"

namespace {

using structpf::BracketError;
using structpf::CallValue;
using structpf::GetlnV_center;
using structpf::ModelParams;
using structpf_test::CaptureConsole;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

ModelParams Params(double sigma, double r) { return ModelParams{sigma, r, 0.08, 1.0 / 250, 0.005}; }

// The midpoints of the bisection, pass by pass (element 0 is the first pass),
// written from the definition on the library's CallValue. It goes on for
// 1001 passes whatever happens, so that the midpoints after the stop are at
// hand too; `passes` is the pass at which the loop of GetlnV_center ends.
struct Bisection {
  std::vector<double> midpoints;
  int passes = 0;
};

Bisection Bisect(double E, double K, double T, double sigma, double r) {
  double upper = std::log((std::exp(-(r * T)) * K + E) * 1.001);
  double lower = std::log(E * 0.999);
  Bisection b;
  for (int pass = 1; pass <= 1001; ++pass) {
    const double mid = (lower + upper) * 0.5;
    const double v = CallValue(mid, K, T, r, sigma);
    b.midpoints.push_back(mid);
    const bool met = std::fabs(v - E) < 1e-7 || std::isnan(v);
    if (b.passes == 0 && (met || pass == 1000)) b.passes = pass;
    if (v > E) {
      upper = mid;
    } else {
      lower = mid;
    }
  }
  return b;
}

std::string Line(double x) {
  char text[512];
  std::snprintf(text, sizeof text, "%f \n", x);
  return text;
}

// The stated example: a call at 100 struck at 80, one year, r = 5 %,
// sigma = 20 %, to the nine decimals it is stated with.
TEST(CallValue, StatedExample) {
  const double v = CallValue(std::log(100.0), 80, 1, 0.05, 0.2);
  EXPECT_EQ(v, 0x1.896be0180430cp+4);
  EXPECT_NEAR(v, 24.588836759, 1e-9);
}

TEST(GetlnV_center, StatedExamplesAndTheirPassCounts) {
  struct Case {
    double E, K;
    int passes;
    double exact;  // golden.py
    double approx;
    double tolerance;
    bool warns;
  };
  const Case cases[] = {
      {25.0, 80.0, 26, 0x1.27035fd4ff93dp+2, 4.6095809536, 1e-10, false},
      // The tolerance is absolute: a value within a tenth of so small an E
      // (9.8975e-7 at the 10th pass) is accepted.
      {1e-6, 80.0, 10, 0x1.add96a53aadfep+1, 3.3581974896, 1e-10, false},
      // Neighbouring doubles near ln V = 23.6 are about 6e-5 apart in call
      // value, so 1e-7 is never met: all 1000 passes run.
      {1e10, 8e9, 1000, 0x1.7977b29070e10p+4, 23.591723026, 1e-9, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.E);
    CaptureConsole console;
    structpf::ScopedConsole installed(console);
    const double got = GetlnV_center(c.E, c.K, 1.0, Params(0.2, 0.05));
    EXPECT_EQ(got, c.exact);
    EXPECT_NEAR(got, c.approx, c.tolerance);
    EXPECT_TRUE(console.prints.empty());
    if (c.warns) {
      EXPECT_EQ(console.warnings, std::vector<std::string>{"MAXITER reached in GetlnV_center"});
    } else {
      EXPECT_TRUE(console.warnings.empty());
    }

    const Bisection b = Bisect(c.E, c.K, 1.0, 0.2, 0.05);
    EXPECT_EQ(b.passes, c.passes);
    EXPECT_EQ(got, b.midpoints[c.passes - 1]);
    if (c.passes < 1000) {
      // The neighbouring passes have other midpoints, so the returned value
      // pins down the pass at which the loop ended.
      EXPECT_NE(got, b.midpoints[c.passes - 2]);
      EXPECT_NE(got, b.midpoints[c.passes]);
    } else {
      // From about the 50th pass on the midpoint no longer moves.
      EXPECT_EQ(b.midpoints[59], b.midpoints[999]);
      EXPECT_NE(b.midpoints[29], b.midpoints[999]);
    }
  }
}

TEST(GetlnV_center, ValueAtTheTenthPassOfTinyEquity) {
  const Bisection b = Bisect(1e-6, 80.0, 1.0, 0.2, 0.05);
  ASSERT_EQ(b.passes, 10);
  const double v = CallValue(b.midpoints[9], 80.0, 1.0, 0.05, 0.2);
  EXPECT_EQ(v, 0x1.09af6a408dd10p-20);
  EXPECT_NEAR(v, 9.8975e-7, 1e-10);
}

// A sweep over the inputs, against golden.py bit for bit, with the pass
// count of each inversion observed as above.
TEST(GetlnV_center, SweepMatchesTheIndependentComputation) {
  struct Case {
    double E, K, T, sigma, r;
    int passes;
    double exact;
  };
  const Case cases[] = {
      {0.5, 50.0, 0.25, 0.1, 0.0, 29, 0x1.f1a294c8de68bp+1},
      {5.0, 70.0, 1.0, 0.25, 0.03, 28, 0x1.0aa458ce0b800p+2},
      {31.7, 70.0, 1.0, 0.25, 0.03, 29, 0x1.261ddc2419728p+2},
      {150.0, 100.0, 5.0, 0.6, 0.05, 29, 0x1.557395050a24cp+2},
      {1234.5, 1000.0, 2.0, 0.35, -0.01, 31, 0x1.eda121a4b7064p+2},
      {12.0, 100.0, 0.1, 0.15, 0.02, 29, 0x1.2ddc94824ce20p+2},
      {80.0, 20.0, 3.0, 0.05, 0.04, 21, 0x1.2544509e6413bp+2},
      {0.0025, 10.0, 0.5, 0.9, 0.01, 18, 0x1.20e119f101c90p-1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "E " << c.E << ", K " << c.K);
    CaptureConsole console;
    structpf::ScopedConsole installed(console);
    const double got = GetlnV_center(c.E, c.K, c.T, Params(c.sigma, c.r));
    EXPECT_EQ(got, c.exact);
    const Bisection b = Bisect(c.E, c.K, c.T, c.sigma, c.r);
    EXPECT_EQ(b.passes, c.passes);
    EXPECT_EQ(got, b.midpoints[static_cast<std::size_t>(c.passes - 1)]);
    EXPECT_NEAR(CallValue(got, c.K, c.T, c.r, c.sigma), c.E, 1e-7);
    EXPECT_TRUE(console.prints.empty());
    EXPECT_TRUE(console.warnings.empty());
  }
}

TEST(GetlnV_center, ReadsOnlySigmaAndR) {
  const ModelParams a{0.2, 0.05, 0.08, 1.0 / 250, 0.005};
  const ModelParams b{0.2, 0.05, -3.0, 7.0, 0.9};
  EXPECT_EQ(GetlnV_center(25.0, 80.0, 1.0, a), GetlnV_center(25.0, 80.0, 1.0, b));
  EXPECT_EQ(GetlnV_center(1e-6, 80.0, 1.0, a), GetlnV_center(1e-6, 80.0, 1.0, b));
}

// A negative E above -K exp(-rT): ln(0.999 E) is not a number, which passes
// the lower check; the first midpoint is not a number and ends the loop.
TEST(GetlnV_center, NotANumberEndsQuietlyAfterOnePass) {
  for (double E : {-1.0, -50.0}) {
    SCOPED_TRACE(E);
    CaptureConsole console;
    structpf::ScopedConsole installed(console);
    EXPECT_TRUE(std::isnan(GetlnV_center(E, 80.0, 1.0, Params(0.2, 0.05))));
    EXPECT_TRUE(console.prints.empty());
    EXPECT_TRUE(console.warnings.empty());
    EXPECT_EQ(Bisect(E, 80.0, 1.0, 0.2, 0.05).passes, 1);
  }
}

// A negative volatility turns the call into the put, far below E at the upper
// end: the bracket fails with three finite, distinct values, so their order
// shows (golden.py).
TEST(GetlnV_center, FailedBracketPrintsThreeLinesInOrderThenThrows) {
  struct Case {
    double E, K, T, sigma, r;
    double valueUpper, valueLower;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {25.0, 80.0, 1.0, -0.2, 0.05, -0x1.3671d7ea21db8p-1, -0x1.98fca102bcdeep+5,
       {"-0.606337 \n", "25.000000 \n", "-51.123354 \n"}},
      {5.0, 70.0, 1.0, -0.25, 0.03, -0x1.30ae2e569670cp+2, -0x1.f77d4fcae24dbp+5,
       {"-4.760631 \n", "5.000000 \n", "-62.936187 \n"}},
      {150.0, 100.0, 5.0, -0.6, 0.05, -0x1.2d13823960dd9p+4, -0x1.a1e146388d91dp+4,
       {"-18.817263 \n", "150.000000 \n", "-26.117499 \n"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.E);
    CaptureConsole console;
    structpf::ScopedConsole installed(console);
    try {
      (void)GetlnV_center(c.E, c.K, c.T, Params(c.sigma, c.r));
      ADD_FAILURE() << "no BracketError";
    } catch (const BracketError& e) {
      EXPECT_STREQ(e.what(), "bracketing is not done in GetlnV_center");
      EXPECT_EQ(e.valueUpper(), c.valueUpper);
      EXPECT_EQ(e.equity(), c.E);
      EXPECT_EQ(e.valueLower(), c.valueLower);
    }
    EXPECT_EQ(console.prints, c.lines);
    EXPECT_TRUE(console.warnings.empty());
  }
}

TEST(GetlnV_center, OutOfModelInputsFailTheBracket) {
  struct Case {
    const char* what;
    double E, K, T;
    bool upperNaN, equityNaN;
  };
  const Case cases[] = {
      {"negative debt", 25.0, -80.0, 1.0, true, false},
      {"negative maturity", 25.0, 80.0, -1.0, true, false},
      {"equity not a number", kNaN, 80.0, 1.0, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CaptureConsole console;
    structpf::ScopedConsole installed(console);
    try {
      (void)GetlnV_center(c.E, c.K, c.T, Params(0.2, 0.05));
      ADD_FAILURE() << "no BracketError";
      continue;
    } catch (const BracketError& e) {
      EXPECT_STREQ(e.what(), "bracketing is not done in GetlnV_center");
      EXPECT_EQ(std::isnan(e.valueUpper()), c.upperNaN);
      EXPECT_EQ(std::isnan(e.equity()), c.equityNaN);
      if (!c.equityNaN) {
        EXPECT_EQ(e.equity(), c.E);
      }
      EXPECT_EQ(console.prints,
                (std::vector<std::string>{Line(e.valueUpper()), Line(e.equity()), Line(e.valueLower())}));
    }
    EXPECT_TRUE(console.warnings.empty());
  }
}

}  // namespace
