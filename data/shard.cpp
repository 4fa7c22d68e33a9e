/*
 * Reads and writes a shard's "I/N" text and lists the firms it takes, by stepping through the
 * positions count at a time.
 */
#include "shard.hpp"

#include <charconv>

namespace structpf {
namespace {

// The whole text must be one int: an empty text, "3x" or a number too large for int fails.
bool ParseCount(std::string_view text, int& value) {
  const char* end = text.data() + text.size();
  const auto result = std::from_chars(text.data(), end, value);
  return result.ec == std::errc() && result.ptr == end;
}

}  // namespace

std::optional<Shard> ParseShard(std::string_view text) {
  const std::size_t slash = text.find('/');
  Shard shard;
  if (slash == std::string_view::npos || !ParseCount(text.substr(0, slash), shard.index) ||
      !ParseCount(text.substr(slash + 1), shard.count) || shard.count < 1 || shard.index < 0 ||
      shard.index >= shard.count) {
    return std::nullopt;
  }
  return shard;
}

std::string ShardText(const Shard& shard) { return std::to_string(shard.index) + "/" + std::to_string(shard.count); }

std::vector<std::size_t> ShardMembers(std::size_t nFirms, const Shard& shard) {
  std::vector<std::size_t> members;
  // Shard 1/3 of 7 firms takes 1 and 4; an index at or past nFirms takes none.
  for (auto i = static_cast<std::size_t>(shard.index); i < nFirms; i += static_cast<std::size_t>(shard.count)) {
    members.push_back(i);
  }
  return members;
}

}  // namespace structpf
