#pragma once

#include <string>
#include <vector>

// The parts of one panel's result, each written by one shard (--shard I/N)
// of the same command, put back together: the result the command gives
// without shards.

namespace structpf {

// Reads the parts (CSV files with the firm, shard and settings columns of
// data/run_settings.hpp) and returns the combined CSV text: every part's
// rows, each firm's rows together, the firms in the order of the panel's
// input (firm i is the (i / N)-th firm of shard i mod N), the shard column
// 0/1. Throws InputError naming the part, and the line where it applies, for
// parts with other columns, a setting that differs from the first part's
// (another command, other data, another version), a shard missing, given
// twice or not of the same N, a firm in two parts or twice in one (a second
// row of a firm, or of one of its windows, naming both lines), or a part
// whose count of firms does not fit one panel's split. A part without rows (a shard beyond
// the panel's firms) adds nothing.
std::string MergeShardParts(const std::vector<std::string>& paths);

}  // namespace structpf
