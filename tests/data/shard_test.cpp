// The shards that split a panel: the text I/N a flag gives and a part's rows
// record, and the firms each shard takes.

#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "data/shard.hpp"

namespace {

using structpf::Shard;

TEST(Shard, ParsesIOfNAndWritesItBack) {
  struct Case {
    const char* text;
    int index;  // -1: refused
    int count;
  };
  const Case cases[] = {
      {"0/1", 0, 1}, {"3/4", 3, 4}, {"0/100", 0, 100},
      // Refused: I not below N, negative, N of 0, not whole numbers, not one slash.
      {"4/4", -1, 0}, {"-1/2", -1, 0}, {"0/0", -1, 0}, {"a/2", -1, 0}, {"1/2/3", -1, 0},
      {"1", -1, 0}, {"", -1, 0}, {" 1/2", -1, 0}, {"1.0/2", -1, 0}, {"1/", -1, 0}, {"/2", -1, 0},
  };
  for (const Case& c : cases) {
    const std::optional<Shard> s = structpf::ParseShard(c.text);
    if (c.index < 0) {
      EXPECT_FALSE(s.has_value()) << c.text;
    } else {
      ASSERT_TRUE(s.has_value()) << c.text;
      EXPECT_EQ(s->index, c.index) << c.text;
      EXPECT_EQ(s->count, c.count) << c.text;
      EXPECT_EQ(structpf::ShardText(*s), c.text);
    }
  }
}

TEST(Shard, SplitsAPanelIntoDisjointSharesThatCoverIt) {
  EXPECT_EQ(structpf::ShardMembers(10, Shard{1, 3}), (std::vector<std::size_t>{1, 4, 7}));
  EXPECT_TRUE(structpf::ShardMembers(2, Shard{3, 4}).empty());
  std::vector<int> seen(11, 0);
  for (int i = 0; i < 4; ++i) {
    for (const std::size_t f : structpf::ShardMembers(11, Shard{i, 4})) {
      ++seen[f];
    }
  }
  EXPECT_EQ(seen, std::vector<int>(11, 1));
}

}  // namespace
