// The local searches' seam: what an objective throws comes back as itself,
// points without a value rank last, the box and the evaluation limit hold.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>
#include <vector>

#include "estimation/local_search.hpp"

namespace {

using structpf::LocalMethod;
using structpf::LocalResult;
using structpf::LocalSearch;
using structpf::LocalStop;
using structpf::MaximiseLocally;

constexpr LocalMethod kMethods[] = {LocalMethod::kSubplex, LocalMethod::kNelderMead, LocalMethod::kBobyqa};

// 1 - |u - m|^2 / 2, at most 1, at m.
double Bowl(const std::vector<double>& u, const std::vector<double>& m) {
  double q = 0.0;
  for (std::size_t i = 0; i < u.size(); ++i) {
    q += (u[i] - m[i]) * (u[i] - m[i]);
  }
  return 1.0 - 0.5 * q;
}

LocalSearch Search(LocalMethod method, int maxEvaluations = 2000) {
  return LocalSearch{method, {-1.0, -1.0}, {1.0, 1.0}, {0.1, 0.1}, 1e-12, maxEvaluations, {1e-7, 1e-7}};
}

struct Failure : std::runtime_error {
  using std::runtime_error::runtime_error;
};

TEST(MaximiseLocally, FindsTheMaximumInsideTheBoxAndStopsAtItsEdge) {
  for (const LocalMethod method : kMethods) {
    SCOPED_TRACE(static_cast<int>(method));
    const LocalResult inside =
        MaximiseLocally([](const std::vector<double>& u) { return Bowl(u, {0.3, -0.2}); }, {0.0, 0.0}, Search(method));
    EXPECT_EQ(inside.stop, LocalStop::kConverged);
    EXPECT_NEAR(inside.u[0], 0.3, 1e-4);
    EXPECT_NEAR(inside.u[1], -0.2, 1e-4);
    EXPECT_NEAR(inside.value, 1.0, 1e-8);

    // The unconstrained maximum lies outside: no point past the box is tried,
    // and the search ends on the box's edge (where a simplex flattens and
    // places the other coordinate only roughly).
    bool outside = false;
    const LocalResult edge = MaximiseLocally(
        [&](const std::vector<double>& u) {
          outside = outside || std::fabs(u[0]) > 1.0 || std::fabs(u[1]) > 1.0;
          return Bowl(u, {3.0, 0.5});
        },
        {0.0, 0.0}, Search(method));
    EXPECT_FALSE(outside);
    EXPECT_NEAR(edge.u[0], 1.0, 1e-4);
  }
}

TEST(MaximiseLocally, RanksPointsWithoutAValueLast) {
  for (const LocalMethod method : kMethods) {
    SCOPED_TRACE(static_cast<int>(method));
    // The bowl's top at 0.6 has no value: the best point with one lies on
    // the line u0 = 0.2, where the values end.
    const LocalResult r = MaximiseLocally(
        [](const std::vector<double>& u) { return u[0] > 0.2 ? std::nan("") : Bowl(u, {0.6, 0.0}); }, {-0.5, 0.3},
        Search(method));
    EXPECT_TRUE(std::isfinite(r.value));
    EXPECT_LE(r.u[0], 0.2);
    EXPECT_NEAR(r.u[0], 0.2, 0.05);

    // Nowhere a value: the result says so with minus infinity.
    const LocalResult none =
        MaximiseLocally([](const std::vector<double>&) { return std::nan(""); }, {0.0, 0.0}, Search(method, 50));
    EXPECT_EQ(none.value, -HUGE_VAL);
  }
}

TEST(MaximiseLocally, StopsAtTheEvaluationLimit) {
  for (const LocalMethod method : kMethods) {
    SCOPED_TRACE(static_cast<int>(method));
    int calls = 0;
    const LocalResult r = MaximiseLocally(
        [&](const std::vector<double>& u) {
          ++calls;
          return Bowl(u, {0.9, 0.9});
        },
        {-0.9, -0.9}, Search(method, 7));
    EXPECT_EQ(r.stop, LocalStop::kEvaluationLimit);
    EXPECT_EQ(r.evaluations, 7);
    EXPECT_EQ(calls, 7);
    EXPECT_GT(r.value, Bowl({-0.9, -0.9}, {0.9, 0.9}));
  }
}

TEST(MaximiseLocally, RethrowsWhatTheObjectiveThrewAndTriesNoFurtherPoint) {
  for (const LocalMethod method : kMethods) {
    SCOPED_TRACE(static_cast<int>(method));
    int calls = 0;
    const auto throwsOnTheThird = [&](const std::vector<double>& u) {
      if (++calls == 3) {
        throw Failure("the third point");
      }
      return Bowl(u, {0.0, 0.0});
    };
    try {
      MaximiseLocally(throwsOnTheThird, {0.5, 0.5}, Search(method));
      FAIL() << "no exception";
    } catch (const Failure& e) {
      EXPECT_EQ(std::string(e.what()), "the third point");
    }
    EXPECT_EQ(calls, 3);
  }
}

TEST(MaximiseLocally, RefusesASearchThatCannotRun) {
  const auto f = [](const std::vector<double>& u) { return Bowl(u, {0.0, 0.0}); };
  LocalSearch noRoom = Search(LocalMethod::kSubplex, 0);
  EXPECT_THROW(MaximiseLocally(f, {0.0, 0.0}, noRoom), std::invalid_argument);
  LocalSearch shortStep = Search(LocalMethod::kSubplex);
  shortStep.step = {0.1};
  EXPECT_THROW(MaximiseLocally(f, {0.0, 0.0}, shortStep), std::invalid_argument);
  EXPECT_THROW(MaximiseLocally(f, {0.0, 0.0, 0.0}, Search(LocalMethod::kNelderMead)), std::invalid_argument);
}

// BOBYQA with values made ahead asks for its first 2n + 1 points in one
// list and takes them in its turn: the same points in the same order, the
// same result and count, and f itself only for the points after them; where
// fewer evaluations are allowed, or a first point has no value (the search
// then goes on by Subplex), it takes what it reaches and no more; where
// BOBYQA refuses the box (narrower than twice the first step; Subplex then
// searches), nothing is made ahead.
TEST(MaximiseLocally, TakesBobyqasFirstPointsFromValuesMadeAhead) {
  const std::vector<double> m{0.3, -0.2};
  struct Case {
    int maxEvaluations;
    bool hole;    // the fourth point, (-0.1, 0), has no value
    bool narrow;  // the box 0.15 wide in the first coordinate
  };
  for (const Case c : {Case{2000, false, false}, Case{3, false, false}, Case{2000, true, false},
                       Case{2000, false, true}}) {
    SCOPED_TRACE(testing::Message() << c.maxEvaluations << (c.hole ? ", a point without a value" : "")
                                    << (c.narrow ? ", a narrow box" : ""));
    LocalSearch search = Search(LocalMethod::kBobyqa, c.maxEvaluations);
    if (c.narrow) {
      search.lower[0] = -0.05;
      search.upper[0] = 0.1;
    }
    const auto value = [&](const std::vector<double>& u) {
      return c.hole && u[0] == -0.1 ? std::nan("") : Bowl(u, m);
    };
    std::vector<std::vector<double>> alone;
    const LocalResult plain = MaximiseLocally(
        [&](const std::vector<double>& u) {
          alone.push_back(u);
          return value(u);
        },
        {0.0, 0.0}, search);

    std::vector<std::vector<double>> asked, taken;
    std::size_t madeAhead = 0;
    search.ahead = [&](const std::vector<std::vector<double>>& points) {
      std::vector<structpf::Evaluation> made;
      for (const std::vector<double>& u : points) {
        ++madeAhead;
        made.emplace_back([&, u] {
          taken.push_back(u);
          return value(u);
        });
      }
      return made;
    };
    const LocalResult withAhead = MaximiseLocally(
        [&](const std::vector<double>& u) {
          asked.push_back(u);
          taken.push_back(u);
          return value(u);
        },
        {0.0, 0.0}, search);
    EXPECT_EQ(madeAhead, c.narrow ? 0 : std::min<std::size_t>(5, static_cast<std::size_t>(c.maxEvaluations)));
    EXPECT_EQ(taken, alone);
    EXPECT_EQ(asked.size() + std::min(madeAhead, c.hole ? std::size_t{4} : madeAhead), alone.size());
    EXPECT_EQ(withAhead.u, plain.u);
    EXPECT_EQ(withAhead.value, plain.value);
    EXPECT_EQ(withAhead.evaluations, plain.evaluations);
  }
}

}  // namespace
