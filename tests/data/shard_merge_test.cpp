// The parts of a sharded estimate or posterior put back together: each firm,
// and each of its windows or draws, exactly once among all the parts, a
// second row refused with both of its lines.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "data/input_error.hpp"
#include "data/shard_merge.hpp"
#include "data/test_dir.hpp"

namespace {

// The columns merge reads and checks, with the settings of one command.
const std::string kSettings = "r,r_column,dt,particles,seed,horizon,draws,start,window,step,warm_start,min_observations,"
                              "firm_column,date_column,sort,steps,calendar,calendar_sha256,input,input_sha256,"
                              "structpf_version";
const std::string kSettingValues =
    "0.03,,0.004,40,3,maturity,40,,0,0,no,50,firm,date,no,trading,,,panel.csv,ab12,1.0";

// `keys`: the columns after the firm that tell its rows apart (a window's
// first_obs, a draw's chain and iteration).
std::string Part(const std::vector<std::string>& rows, const std::string& shard, const std::string& keys = "") {
  std::string csv = "firm," + keys + "sigma,shard," + kSettings + "\n";
  for (const std::string& row : rows) {
    csv += row + "," + shard + "," + kSettingValues + "\n";
  }
  return csv;
}

struct Case {
  const char* what;
  std::vector<std::string> parts;  // p0.csv, p1.csv, ...
  std::string message;             // {d} the directory; empty: merged
};

TEST(ShardMerge, RefusesAFirmAWindowOrADrawTwiceNamingBothLines) {
  const std::vector<Case> cases{
      {"a firm twice in a row", {Part({"A,0.25", "A,0.26"}, "0/1")},
       "{d}p0.csv: line 3: firm 'A' again (it is on line 2 of {d}p0.csv too); expected each firm in one part, once"},
      {"an exact duplicate row", {Part({"A,0.25", "B,0.3", "B,0.3"}, "0/1")},
       "{d}p0.csv: line 4: firm 'B' again (it is on line 3 of {d}p0.csv too); expected each firm in one part, once"},
      {"a firm again further down", {Part({"A,0.25", "B,0.3", "A,0.25"}, "0/1")},
       "{d}p0.csv: line 4: firm 'A' again (it is on line 2 of {d}p0.csv too); expected each firm in one part, once"},
      {"a firm in two parts", {Part({"A,0.25"}, "0/2"), Part({"A,0.25"}, "1/2")},
       "{d}p1.csv: line 2: firm 'A' again (it is on line 2 of {d}p0.csv too); expected each firm in one part, once"},
      {"a window twice", {Part({"A,1,0.25", "A,11,0.26", "A,11,0.26", "B,1,0.3"}, "0/1", "first_obs,")},
       "{d}p0.csv: line 4: firm 'A', first_obs 11, again (it is on line 3 of {d}p0.csv too); expected each firm's "
       "windows in one part, once"},
      {"a firm's windows, each once", {Part({"A,1,0.25", "A,11,0.26", "B,1,0.3"}, "0/1", "first_obs,")}, ""},
      {"a draw twice", {Part({"A,1,10,0.25", "A,1,20,0.26", "A,2,10,0.24", "A,1,20,0.26"}, "0/1", "chain,iteration,")},
       "{d}p0.csv: line 5: firm 'A', chain 1, iteration 20, again (it is on line 3 of {d}p0.csv too); expected each "
       "firm's draws in one part, once"},
      {"a firm's draws, each once", {Part({"A,1,10,0.25", "A,2,10,0.24", "B,1,10,0.3"}, "0/1", "chain,iteration,")},
       ""},
      {"two shards of one firm each", {Part({"A,0.25"}, "0/2"), Part({"B,0.3"}, "1/2")}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    structpf_test::TestDir dir;
    std::vector<std::string> paths;
    for (std::size_t i = 0; i < c.parts.size(); ++i) {
      paths.push_back(dir.Write("p" + std::to_string(i) + ".csv", c.parts[i]));
    }
    std::string message;
    try {
      structpf::MergeShardParts(paths);
    } catch (const structpf::InputError& e) {
      message = e.what();
    }
    std::string expected = c.message;
    for (std::size_t at = expected.find("{d}"); at != std::string::npos; at = expected.find("{d}")) {
      expected.replace(at, 3, dir.Path(""));
    }
    EXPECT_EQ(message, expected);
  }
}

}  // namespace
