// The sampler's rules: the prior's densities and texts, the streams every
// draw comes from, and draws that depend on nothing but the seed, the chain
// and the settings. Whether the chains sample the posterior is checked
// against a grid and by simulation-based calibration (sample_validation_test).

#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <string>

#include "estimation/prior.hpp"
#include "estimation/sample.hpp"
#include "firms.hpp"

namespace {

using structpf::Prior;
using structpf::PriorFamily;

constexpr double kR = 0.03;
constexpr double kDt = 1.0 / 250.0;

// The tests pass u as (ln sigma, mu, ln delta), so a prior on sigma or delta itself needs the
// factor d sigma / d ln sigma = sigma, or its delta counterpart. A log-uniform prior's 1/x cancels
// that factor, which leaves the default density constant.
TEST(Prior, DensitiesCarryTheJacobianOfTheLogCoordinates) {
  const double ln2pi = std::log(2.0 * M_PI);
  // u = (ln 0.25, 0.1, ln 0.01).
  const std::array<double, 3> u{std::log(0.25), 0.1, std::log(0.01)};
  // Flat in the log coordinates: a constant, -ln(ln(1e5)) - ln(20) - ln(ln(1e6)).
  EXPECT_NEAR(structpf::LogPriorU(structpf::DefaultPriors(), u),
              -std::log(std::log(1e5)) - std::log(20.0) - std::log(std::log(1e6)), 1e-12);
  // sigma normal(0.2, 0.1): density at 0.25 times 0.25; mu normal(0, 0.5);
  // delta lognormal(0.02, 1): the normal density of ln 0.01 - ln 0.02 (the
  // 1/delta and the Jacobian delta cancel).
  const structpf::Priors p{Prior{PriorFamily::kNormal, 0.2, 0.1}, Prior{PriorFamily::kNormal, 0.0, 0.5},
                           Prior{PriorFamily::kLogNormal, 0.02, 1.0}};
  // By hand: sigma's z is (0.25 - 0.2) / 0.1 = 0.5, squared 0.25; mu's is 0.1 / 0.5 = 0.2, squared
  // 0.04; delta's is ln 0.5, with no log-sd term because its sd is 1. No term renormalises a
  // normal for the part of it cut off by the box.
  const double expected = (-0.5 * 0.25 - std::log(0.1) - 0.5 * ln2pi + std::log(0.25)) +
                          (-0.5 * 0.04 - std::log(0.5) - 0.5 * ln2pi) +
                          (-0.5 * std::log(0.5) * std::log(0.5) - 0.5 * ln2pi);
  EXPECT_NEAR(structpf::LogPriorU(p, u), expected, 1e-12);
  // Outside the box, or a uniform prior's bounds: no density.
  EXPECT_EQ(structpf::LogPriorU(structpf::DefaultPriors(), {std::log(11.0), 0.0, std::log(0.01)}), -HUGE_VAL);
  // Only sigma's prior changes: u's sigma of 0.25 lies above the upper bound 0.2, and the finite
  // terms of mu and delta must not hide that.
  const structpf::Priors narrow{Prior{PriorFamily::kUniform, 0.1, 0.2}, p[1], p[2]};
  EXPECT_EQ(structpf::LogPriorU(narrow, u), -HUGE_VAL);
}

TEST(Prior, TextsReadBackAndBadOnesAreRefusedWithTheForm) {
  // Parameter 0 is sigma, 1 mu and 2 delta; the index matters because the checks on a prior depend
  // on its parameter.
  for (const char* text : {"uniform:0.01,2", "loguniform:0.001,0.5", "normal:0.2,0.1", "lognormal:0.25,0.5"}) {
    EXPECT_EQ(structpf::PriorText(structpf::ParsePrior(text, 0)), text);
  }
  EXPECT_EQ(structpf::PriorText(structpf::ParsePrior("normal:-1,2", 1)), "normal:-1,2");
  struct Bad {
    const char* text;
    int parameter;
    const char* says;
  };
  // Most entries break a single rule, so the fragment shows which check answered: uniform:0.5,0.2
  // has both bounds inside sigma's box but in the wrong order, and lognormal:0.1,1 is refused only
  // because it is given for mu.
  for (const Bad& bad : {Bad{"gamma:1,2", 0, "names no family"}, Bad{"normal:1", 1, "is not of the form"},
                         Bad{"normal:1,x", 1, "does not hold two finite numbers"},
                         Bad{"normal:0,0", 1, "positive standard deviation"},
                         Bad{"lognormal:0.1,1", 1, "a log family has no density"},
                         Bad{"uniform:0.5,0.2", 0, "bounds A < B inside the search box, from 1e-04 to 10"},
                         Bad{"loguniform:1e-7,0.5", 2, "inside the search box"},
                         Bad{"lognormal:-1,1", 2, "positive median"}}) {
    // Reaching ADD_FAILURE means the text was accepted. An exception of another type is not caught
    // here and fails the test as well.
    try {
      structpf::ParsePrior(bad.text, bad.parameter);
      ADD_FAILURE() << bad.text;
    } catch (const std::invalid_argument& e) {
      EXPECT_NE(std::string(e.what()).find(bad.says), std::string::npos) << e.what();
      EXPECT_NE(std::string(e.what()).find("expected FAMILY:A,B"), std::string::npos) << e.what();
    }
  }
}

TEST(SampleSeed, EveryStreamChainAndIterationHasASeedOfItsOwn) {
  // Equal seeds collapse in the set, so its size falls below 8 * 200 * 4 = 6400 if two streams
  // share one.
  std::set<std::uint32_t> seen;
  for (std::uint64_t chain = 0; chain < 8; ++chain) {
    for (std::uint64_t t = 0; t < 200; ++t) {
      for (const auto stream : {structpf::SampleStream::kMove, structpf::SampleStream::kLikelihood,
                                structpf::SampleStream::kCredit, structpf::SampleStream::kPilot}) {
        seen.insert(structpf::SampleSeed(7, chain, t, stream));
      }
    }
  }
  // 6400 seeds out of 2^32: a collision would have odds of about 0.5 %.
  EXPECT_EQ(seen.size(), 6400u);
  EXPECT_NE(structpf::SampleSeed(7, 0, 1, structpf::SampleStream::kMove),
            structpf::SampleSeed(8, 0, 1, structpf::SampleStream::kMove));
}

// Each chain keeps 40 / 2 = 20 draws: the burn-in comes on top of the iterations and is not taken
// out of them. The index arithmetic in the tests below relies on that 20.
structpf::SampleSettings Small(int chains, int threads) {
  structpf::SampleSettings s{kR, kDt, 100, 11};
  s.chains = chains;
  s.iterations = 40;
  s.burnIn = 20;
  s.thin = 2;
  s.threads = threads;
  return s;
}

// Exact comparison on purpose: a tolerance would hide a draw that depends on thread scheduling. A
// NaN in a compared number makes a draw differ even from itself.
bool SameDraw(const structpf::Draw& a, const structpf::Draw& b) {
  return a.chain == b.chain && a.iteration == b.iteration && a.theta.sigma == b.theta.sigma &&
         a.theta.mu == b.theta.mu && a.theta.delta == b.theta.delta && a.logLik == b.logLik &&
         a.accepted == b.accepted && a.last == b.last;
}

TEST(SampleFirm, EveryDrawIsTheSameOnAnyThreadsAndAChainTheSameAlone) {
  const structpf::FirmSeries firm = structpf_test::SimulatedSeries(60, 31);
  const structpf::FirmPosterior one = structpf::SampleFirm(firm.View(), Small(3, 1), {});
  // Five threads for three chains, and below two for one, also cover having more threads than
  // chains.
  const structpf::FirmPosterior many = structpf::SampleFirm(firm.View(), Small(3, 5), {});
  const structpf::FirmPosterior alone = structpf::SampleFirm(firm.View(), Small(1, 2), {});
  ASSERT_EQ(one.draws.size(), 3u * 20u);
  ASSERT_EQ(many.draws.size(), one.draws.size());
  for (std::size_t d = 0; d < one.draws.size(); ++d) {
    EXPECT_TRUE(SameDraw(one.draws[d], many.draws[d])) << d;
    // Draws lie chain after chain, with iterations counted from the end of the burn-in: d = 25 is
    // chain 1, iteration 2 * (5 + 1) = 12.
    EXPECT_EQ(one.draws[d].chain, static_cast<int>(d / 20));
    EXPECT_EQ(one.draws[d].iteration, static_cast<int>(2 * (d % 20 + 1)));
  }
  // Chain 0 comes first in the three-chain run, so the lone chain's draws line up with it index by
  // index.
  for (std::size_t d = 0; d < alone.draws.size(); ++d) {
    EXPECT_TRUE(SameDraw(one.draws[d], alone.draws[d])) << d;
  }
  EXPECT_EQ(one.logLikSd, many.logLikSd);
  // The chains moved, and not in step with one another.
  int accepted = 0;
  for (const structpf::Draw& d : one.draws) {
    accepted += d.accepted ? 1 : 0;
  }
  EXPECT_GT(accepted, 0);
  // Indices 19 and 39 are the last kept draws of chains 0 and 1, both at iteration 40.
  EXPECT_NE(one.draws[19].theta.sigma, one.draws[39].theta.sigma);
  // Three parameters, then the four measures at the last observation.
  EXPECT_EQ(one.summary.size(), 7u);
  EXPECT_EQ(one.summary[0].name, "sigma");
  EXPECT_EQ(one.summary[6].name, "last_pd_rn");
}

TEST(SampleFirm, KeepsEveryObservationsMeasuresOnRequest) {
  const structpf::FirmSeries firm = structpf_test::SimulatedSeries(30, 32);
  structpf::SampleSettings s = Small(2, 2);
  s.everyObservation = true;
  const structpf::FirmPosterior p = structpf::SampleFirm(firm.View(), s, {});
  // Indexed by measure, then observation, then draw, whereas a Draw holds its own last values by
  // measure; observation 29 is the last of 30, so the two must match exactly.
  ASSERT_EQ(p.everyCredit.size(), 4u);
  ASSERT_EQ(p.everyCredit[2].size(), 30u);
  ASSERT_EQ(p.everyCredit[2][29].size(), p.draws.size());
  for (std::size_t d = 0; d < p.draws.size(); ++d) {
    for (std::size_t m = 0; m < 4; ++m) {
      EXPECT_EQ(p.everyCredit[m][29][d], p.draws[d].last[m]);
    }
  }
}

TEST(SampleFirm, RefusesSettingsItCannotRun) {
  const structpf::FirmSeries firm = structpf_test::SimulatedSeries(30, 33);
  const structpf::StartOverride start{0.25, 0.0, 0.01};
  structpf::SampleSettings s = Small(2, 1);
  s.iterations = 7;  // thin 2: three draws a chain
  EXPECT_THROW(structpf::SampleFirm(firm.View(), s, start), std::invalid_argument);
  // Starting again from Small drops the previous bad value, so each refusal has one cause.
  s = Small(0, 1);
  EXPECT_THROW(structpf::SampleFirm(firm.View(), s, start), std::invalid_argument);
  s = Small(2, 1);
  s.particles = 2;
  // CheckSampleSettings returns its complaint as text instead of throwing, which lets the wording
  // be compared; 2 is the value just under the least allowed.
  EXPECT_EQ(structpf::CheckSampleSettings(s), "the particles must be auto or at least 3, got 2");
}

}  // namespace
