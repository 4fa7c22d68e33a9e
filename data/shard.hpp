#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// One shard of a panel, so that a batch scheduler can spread a panel over
// machines: the rule that picks its firms, and its text "I/N", as a flag gives
// it and as every row of its part records it.

namespace structpf {

// Every count-th firm, starting at the 0-based position index.
struct Shard {
  int index = 0;
  int count = 1;
};

// "I/N" with whole numbers 0 <= I < N: the shard I of N; nothing otherwise.
std::optional<Shard> ParseShard(std::string_view text);

// The shard as "I/N".
std::string ShardText(const Shard& shard);

// The 0-based positions of the shard's firms among nFirms, ascending.
std::vector<std::size_t> ShardMembers(std::size_t nFirms, const Shard& shard);

}  // namespace structpf
