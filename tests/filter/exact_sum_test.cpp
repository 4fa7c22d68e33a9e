// The left fold computed in parts (ExactFold) against the plain fold, bit
// for bit, on terms chosen to break it: ties at every position, sums that
// cross many powers of two or land exactly on one, zeros first, subnormals,
// magnitudes from the least subnormal to overflow, not-a-number payloads,
// infinities and negative terms, and every number of parts from one to one
// per term.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "filter/internal/exact_sum.hpp"
#include "filter/internal/weights.hpp"
#include "filter/internal/worker_pool.hpp"

namespace {

using structpf::ExactFold;
using structpf::Share;

std::uint64_t Bits(double x) {
  std::uint64_t b;
  std::memcpy(&b, &x, sizeof b);
  return b;
}

double FromBits(std::uint64_t b) {
  double x;
  std::memcpy(&x, &b, sizeof x);
  return x;
}

// The addition of both folds: the weight sum's, which keeps the payload of
// the first sum that is not a number whichever way the compiler orders the
// operands, so that the two folds' payloads compare.
double Add(double sum, double a) { return structpf::AddWeight(sum, a); }

double PlainFold(const std::vector<double>& a) {
  double s = 0.0;
  for (double x : a) s = Add(s, x);
  return s;
}

// The fold in `parts` parts, each pass over every part before the next; only
// the last goes in part order (the counts run backwards here). The guesses
// are the prefix of the parts' own plain sums times `skew`: a guess that is
// off leaves the last pass to find every part that leaves its binade.
// Counts the parts that went in one step.
struct ByParts {
  ByParts(const std::vector<double>& a, int parts, double skew = 1.0) : fold(parts) {
    const int n = static_cast<int>(a.size());
    auto term = [&](int i) { return a[static_cast<std::size_t>(i)]; };
    std::vector<double> guess(static_cast<std::size_t>(parts) + 1);
    double prefix = 0.0;
    for (int p = 0; p < parts; ++p) {
      guess[static_cast<std::size_t>(p)] = prefix * skew;
      const Share s(n, p, parts);
      for (int i = s.first; i < s.end; ++i) prefix = prefix + term(i);
    }
    guess[static_cast<std::size_t>(parts)] = prefix * skew;
    fold.Start();
    for (int p = parts - 1; p >= 0; --p) {
      const Share s(n, p, parts);
      const double unit =
          ExactFold::UnitOfPart(guess[static_cast<std::size_t>(p)], guess[static_cast<std::size_t>(p) + 1]);
      if (unit == 0.0) {
        fold.Counted(p, 0.0, 0.0);
        continue;
      }
      ExactFold::Counter count(unit);
      double steps = 0.0;
      for (int i = s.first; i < s.end; ++i) steps = steps + count(term(i));
      fold.Counted(p, count.Fits() ? unit : 0.0, steps);
    }
    for (int p = 0; p < parts; ++p) {
      const Share s(n, p, parts);
      fold.Link(p, [&](double start) {
        for (int i = s.first; i < s.end; ++i) start = Add(start, term(i));
        return start;
      });
      oneStep += fold.InOneStep(p) ? 1 : 0;
    }
    sum = fold.Sum();
  }
  ExactFold fold;
  double sum = 0.0;
  int oneStep = 0;
};

// Every part count of interest for n terms: one, a few, the run's usual
// counts, one per term.
std::vector<int> PartCounts(int n) {
  std::vector<int> counts = {1, 2, 3, 7, 64, 120};
  if (n > 0) counts.push_back(n);
  return counts;
}

void ExpectFold(const std::vector<double>& a, const char* what) {
  const double expected = PlainFold(a);
  for (int parts : PartCounts(static_cast<int>(a.size()))) {
    for (double skew : {1.0, 0.8, 1.3}) {
      const ByParts got(a, parts, skew);
      EXPECT_EQ(Bits(got.sum), Bits(expected))
          << what << ", " << parts << " parts, guesses times " << skew << ": " << got.sum << " against " << expected;
    }
  }
}

std::vector<double> Uniform(int n, std::uint64_t seed, double scale = 1.0) {
  std::mt19937_64 g(seed);
  std::uniform_real_distribution<double> u(0.0, scale);
  std::vector<double> a(static_cast<std::size_t>(n));
  for (double& x : a) x = u(g);
  return a;
}

TEST(ExactFold, EqualsThePlainFold) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  const double least = std::numeric_limits<double>::denorm_min();
  std::mt19937_64 g(7);

  std::vector<std::pair<const char*, std::vector<double>>> cases;
  cases.push_back({"uniform terms", Uniform(10000, 1)});
  cases.push_back({"uniform terms of a weight's size", Uniform(10000, 2, 1e-3)});
  cases.push_back({"no terms", {}});
  cases.push_back({"one term", {0.7}});
  {
    // From 1.0 on, every term is k + 1/2 units of the binade [1, 2): each
    // addition a tie that the running sum's parity decides.
    std::vector<double> a = {1.0};
    std::uniform_int_distribution<int> k(0, 5);
    for (int i = 0; i < 4000; ++i) a.push_back((k(g) + 0.5) * 0x1p-52);
    cases.push_back({"a tie at every position", a});
  }
  {
    // Dyadic terms k 2^j: ties wherever the sum's unit passes 2^j.
    std::vector<double> a;
    std::uniform_int_distribution<int> k(1, 7), j(-60, 0);
    for (int i = 0; i < 5000; ++i) a.push_back(std::ldexp(k(g), j(g)));
    cases.push_back({"dyadic terms", a});
  }
  {
    // Growing terms: the sum crosses a power of two every few parts.
    std::vector<double> a;
    for (int i = 0; i < 3000; ++i) a.push_back(std::pow(1.01, i) * (1 + 1e-3 * (i % 17)));
    cases.push_back({"a sum across many binades", a});
  }
  {
    // Eighths summed land exactly on powers of two, at a part's end too.
    cases.push_back({"sums exactly on powers of two", std::vector<double>(4096, 0.125)});
    std::vector<double> a = {1.5};
    for (int i = 0; i < 1024; ++i) a.push_back(0x1p-11);
    cases.push_back({"from 1.5 to exactly 2", a});
  }
  {
    std::vector<double> a(1000, 0.0);
    const std::vector<double> rest = Uniform(3000, 3);
    a.insert(a.end(), rest.begin(), rest.end());
    a[1] = -0.0;
    cases.push_back({"zeros first", a});
  }
  {
    // Log-uniform over every exponent a double has, with zeros.
    std::vector<double> a;
    std::uniform_int_distribution<int> e(-1074, 1000);
    std::uniform_real_distribution<double> f(1.0, 2.0);
    for (int i = 0; i < 4000; ++i) a.push_back(i % 50 == 0 ? 0.0 : std::ldexp(f(g), e(g)));
    cases.push_back({"every magnitude", a});
  }
  {
    std::vector<double> a;
    std::uniform_int_distribution<std::uint64_t> m(1, (1ULL << 52) - 1);
    for (int i = 0; i < 3000; ++i) a.push_back(FromBits(m(g)));
    cases.push_back({"subnormal terms, a subnormal sum", a});
    a.insert(a.begin() + 100, 1e-300);
    cases.push_back({"subnormal terms after a small normal sum", a});
    std::vector<double> b = Uniform(3000, 4);
    for (std::size_t i = 0; i < b.size(); i += 3) b[i] = least * static_cast<double>(i);
    cases.push_back({"subnormal terms in a sum near 1", b});
  }
  {
    std::vector<double> a = Uniform(3000, 5);
    a[1700] = FromBits(0x7ff8000000000123ULL);
    a[2100] = FromBits(0xfff8000000000456ULL);
    cases.push_back({"not-a-number terms, the first payload kept", a});
    std::vector<double> b = Uniform(3000, 6);
    b[0] = nan;
    cases.push_back({"not a number first", b});
  }
  {
    std::vector<double> a = Uniform(3000, 8);
    a[2000] = inf;
    cases.push_back({"an infinite term", a});
    a[2500] = -inf;
    cases.push_back({"infinities of both signs", a});
    std::vector<double> b = Uniform(3000, 9);
    b[1500] = -0.25;
    b[1501] = -1e-9;
    cases.push_back({"negative terms", b});
    cases.push_back({"a sum that overflows", std::vector<double>(2000, 1e305)});
    cases.push_back({"near the largest double", {1.7e308, 1e292, 1e292, 5e291}});
  }
  for (const auto& c : cases) {
    ExpectFold(c.second, c.first);
  }
}

// Random mixtures of every kind of term above, short enough that each part
// is a few terms: the parts' ends fall everywhere.
TEST(ExactFold, EqualsThePlainFoldOnRandomMixtures) {
  std::mt19937_64 g(11);
  std::uniform_int_distribution<int> kind(0, 99), length(1, 300), small(1, 7), exponent(-1074, 1023);
  std::uniform_real_distribution<double> u(0.0, 1.0);
  for (int trial = 0; trial < 2000; ++trial) {
    const int n = length(g);
    std::vector<double> a;
    for (int i = 0; i < n; ++i) {
      const int k = kind(g);
      if (k < 40) {
        a.push_back(u(g));
      } else if (k < 70) {
        a.push_back(std::ldexp(small(g), -exponent(g) % 60));
      } else if (k < 85) {
        a.push_back(0.0);
      } else if (k < 97) {
        a.push_back(std::ldexp(u(g), exponent(g)));
      } else if (k < 98) {
        a.push_back(std::numeric_limits<double>::infinity());
      } else if (k < 99) {
        a.push_back(-u(g));
      } else {
        a.push_back(FromBits(0x7ff8000000000000ULL | static_cast<std::uint64_t>(i)));
      }
    }
    const double expected = PlainFold(a);
    for (int parts : {1, 2, 5, 16, n}) {
      for (double skew : {1.0, 0.8, 1.3}) {
        ASSERT_EQ(Bits(ByParts(a, parts, skew).sum), Bits(expected))
            << "trial " << trial << ", " << parts << " parts, guesses times " << skew;
      }
    }
  }
}

// The point of the parts: past the first and the few where the sum crosses
// a power of two, a part goes in one step, and no term of it is added one
// after another.
TEST(ExactFold, MostPartsGoInOneStep) {
  const std::vector<double> a = Uniform(10000, 12);
  const ByParts byParts(a, 64);
  // 64 parts of similar sums cross 2^k six times after the first part.
  EXPECT_GE(byParts.oneStep, 64 - 1 - 7);
  EXPECT_FALSE(byParts.fold.InOneStep(0));
  // Guesses off by a million cost parts, not bits.
  const ByParts off(a, 4, 1e6);
  EXPECT_EQ(off.oneStep, 0);
  EXPECT_EQ(Bits(off.sum), Bits(PlainFold(a)));
}

// The binade's unit, and none where a running sum has no binade to stay in.
TEST(ExactFold, UnitOfTheBinade) {
  EXPECT_EQ(ExactFold::UnitOf(1.0), 0x1p-52);
  EXPECT_EQ(ExactFold::UnitOf(1.9999999999999998), 0x1p-52);
  EXPECT_EQ(ExactFold::UnitOf(2.0), 0x1p-51);
  EXPECT_EQ(ExactFold::UnitOf(0.75), 0x1p-53);
  EXPECT_EQ(ExactFold::UnitOf(0x1p1023), 0x1p971);
  for (double none : {0.0, -0.0, -1.0, 0x1p-1000, 5e-324, std::numeric_limits<double>::infinity(),
                      std::numeric_limits<double>::quiet_NaN()}) {
    EXPECT_EQ(ExactFold::UnitOf(none), 0.0) << none;
  }
}

}  // namespace
