// Particle sets, the comparison and the two sorts.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <stdexcept>
#include <vector>

#include "filter/internal/sort.hpp"
#include "model/random.hpp"
#include "sets.hpp"

namespace {

using structpf::CompareByValue;
using structpf::Particle;
using structpf::ParticleSet;
using structpf::SortByValue;
using structpf::SortWithPermutation;
using structpf_test::Assign;
using structpf_test::Indices;
using structpf_test::Values;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

std::vector<int> Iota(int n, int first = 1) {
  std::vector<int> v(static_cast<std::size_t>(n));
  std::iota(v.begin(), v.end(), first);
  return v;
}

// Runs SortWithPermutation on `values` and returns perm.
std::vector<int> PermOf(ParticleSet& set, const std::vector<double>& values) {
  Assign(set, values);
  std::vector<int> perm(values.size());
  SortWithPermutation(set, perm.data());
  return perm;
}

// The properties that hold after every SortWithPermutation: perm is a
// permutation, each index equals perm, each value is the one that stood at
// perm[i] - 1. Bits are compared so that not-a-number values count too.
void ExpectConsistent(const ParticleSet& set, const std::vector<double>& before, const std::vector<int>& perm) {
  std::vector<int> sorted = perm;
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(sorted, Iota(set.count));
  EXPECT_EQ(Indices(set), perm);
  std::vector<double> moved;
  for (int p : perm) moved.push_back(before[static_cast<std::size_t>(p - 1)]);
  EXPECT_TRUE(structpf_test::SameBits(Values(set), moved));
}

TEST(ParticleSet, ConstructedWithCountAndIndices) {
  for (int n : {0, 1, 5}) {
    const ParticleSet set(n);
    EXPECT_EQ(set.count, n);
    EXPECT_EQ(Indices(set), Iota(n));
  }
  EXPECT_THROW(ParticleSet(-1), std::invalid_argument);
}

TEST(CompareByValue, ThreeWayWithNotANumberAsLess) {
  struct Case {
    double a, b;
    int expected;
  };
  const Case cases[] = {
      {2.0, 1.0, 1}, {1.0, 2.0, -1}, {1.5, 1.5, 0}, {0.0, -0.0, 0}, {-0.0, 0.0, 0}, {kInf, 1e308, 1},
      {-kInf, -kInf, 0},
      // A value that is not a number is "less" on either side.
      {kNaN, 1.0, -1}, {1.0, kNaN, -1}, {kNaN, kNaN, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.a << " vs " << c.b);
    // The indices take no part.
    EXPECT_EQ(CompareByValue(Particle{c.a, 1}, Particle{c.b, 2}), c.expected);
    EXPECT_EQ(CompareByValue(Particle{c.a, 9}, Particle{c.b, -3}), c.expected);
  }
}

TEST(SortWithPermutation, PermutationsOfSmallSets) {
  struct Case {
    std::vector<double> values;
    std::vector<int> perm;
  };
  const Case cases[] = {
      {{7.0}, {1}},
      {{1.0, 2.0, 3.0, 4.0}, {1, 2, 3, 4}},
      {{4.0, 3.0, 2.0, 1.0}, {4, 3, 2, 1}},
      {{3.0, 1.0, 2.0}, {2, 3, 1}},
  };
  for (const Case& c : cases) {
    ParticleSet set(static_cast<int>(c.values.size()));
    set.items[0].index = 42;  // renumbered by the call
    const std::vector<int> perm = PermOf(set, c.values);
    EXPECT_EQ(perm, c.perm);
    std::vector<double> ascending = c.values;
    std::sort(ascending.begin(), ascending.end());
    EXPECT_EQ(Values(set), ascending);
    ExpectConsistent(set, c.values, perm);
  }
}

TEST(SortWithPermutation, EmptySetWritesNothing) {
  ParticleSet set(0);
  int perm[2] = {-7, -7};
  SortWithPermutation(set, perm);
  SortByValue(set);
  EXPECT_EQ(perm[0], -7);
  EXPECT_EQ(perm[1], -7);
}

TEST(SortWithPermutation, SecondCallSeesTheNewOrder) {
  ParticleSet set(5);
  EXPECT_EQ(PermOf(set, {5.0, 1.0, 4.0, 2.0, 3.0}), (std::vector<int>{2, 4, 5, 3, 1}));
  std::vector<int> perm(5);
  SortWithPermutation(set, perm.data());
  EXPECT_EQ(perm, Iota(5));
  EXPECT_EQ(Indices(set), Iota(5));
}

TEST(SortByValue, FreshSetKeepsOriginPositions) {
  const std::vector<double> before = {0.3, -2.0, 9.5, 0.1, 4.0, -7.25};
  ParticleSet set(6);
  Assign(set, before);
  SortByValue(set);
  const std::vector<double> after = Values(set);
  EXPECT_TRUE(std::is_sorted(after.begin(), after.end()));
  for (int i = 0; i < set.count; ++i) EXPECT_EQ(after[i], before[set.items[i].index - 1]) << i;
}

TEST(SortByValue, DoesNotRenumber) {
  ParticleSet set(3);
  Assign(set, {3.0, 1.0, 2.0});
  set.items[0].index = 30;
  set.items[1].index = 10;
  set.items[2].index = 20;
  SortByValue(set);
  EXPECT_EQ(Indices(set), (std::vector<int>{10, 20, 30}));
}

// Equal values (signed zeros among them) may end in any order, as long as
// perm and the indices agree; this sort puts them in index order.
TEST(SortWithPermutation, EqualValuesInIndexOrder) {
  const std::vector<double> before = {2.0, 1.0, 2.0, 0.0, 1.0, -0.0, 2.0, 0.0};
  ParticleSet set(8);
  const std::vector<int> perm = PermOf(set, before);
  ExpectConsistent(set, before, perm);
  EXPECT_EQ(perm, (std::vector<int>{4, 6, 8, 2, 5, 1, 3, 7}));
  EXPECT_TRUE(std::signbit(set[1]));  // -0.0 stays with its index
}

// Values that are not a number have no place under CompareByValue; the sort
// must still terminate, stay inside the set and move whole elements. This one
// puts them after every number, in index order. The sizes go past the
// insertion-sort threshold of common introsorts, where an inconsistent
// comparison runs off the array.
TEST(SortWithPermutation, NotANumberValuesGoLastInIndexOrder) {
  structpf::RandSeed(99);
  for (int n : {3, 17, 40, 300}) {
    for (double nanShare : {0.1, 0.5, 1.0}) {
      SCOPED_TRACE(testing::Message() << n << " elements, NaN share " << nanShare);
      std::vector<double> before;
      for (int i = 0; i < n; ++i) {
        const double u = structpf::RandUniform();
        const double v = std::floor(structpf::RandUniform() * 10) - 5;  // ties on purpose
        before.push_back(u < nanShare ? kNaN : (u > 0.97 ? -kInf : v));
      }
      before[0] = kNaN;
      ParticleSet set(n);
      const std::vector<int> perm = PermOf(set, before);
      ExpectConsistent(set, before, perm);
      const std::vector<double> after = Values(set);
      const auto firstNaN = std::find_if(after.begin(), after.end(), [](double v) { return std::isnan(v); });
      EXPECT_TRUE(std::is_sorted(after.begin(), firstNaN));
      EXPECT_TRUE(std::all_of(firstNaN, after.end(), [](double v) { return std::isnan(v); }));
      const auto k = static_cast<std::size_t>(firstNaN - after.begin());
      EXPECT_TRUE(std::is_sorted(perm.begin() + static_cast<long>(k), perm.end()));
      EXPECT_EQ(static_cast<long>(after.end() - firstNaN), std::count_if(before.begin(), before.end(), [](double v) {
                  return std::isnan(v);
                }));
    }
  }
}

}  // namespace
