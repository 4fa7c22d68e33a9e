/*
 * Joins the shards' CSV files into one text, in three passes. The first reads each part, checks
 * its columns, settings and shard cells, and groups its rows by firm, with partOfFirm shared by
 * all the parts to catch a firm met before. The second places the parts by shard index and checks
 * that their counts of firms fit one split of the panel. Only then does the last deal the firms
 * out in turn from the shards, since its indexing relies on those counts. The order of the paths
 * does not affect the order of the rows.
 */
#include "shard_merge.hpp"

#include <algorithm>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

#include "csv.hpp"
#include "input_error.hpp"
#include "run_settings.hpp"
#include "shard.hpp"

namespace structpf {
namespace {

// The hint goes with RequireColumn's complaint about a file that lacks the column.
std::size_t Column(const CsvTable& table, const char* name) {
  return RequireColumn(table, name,
                       "expected a part written by structpf estimate or sample --firm-column NAME --shard I/N");
}

// Where a row stands: its part and its line.
struct Place {
  std::string path;
  int line;
};

// `shard` is taken from the rows, so a part without rows keeps the default 0/1, which says nothing
// about it; later steps skip such parts.
struct Part {
  CsvTable table;
  Shard shard;
  std::vector<std::pair<std::size_t, std::size_t>> firms;  // each firm's rows [begin, end)
};

}  // namespace

std::string MergeShardParts(const std::vector<std::string>& paths) {
  if (paths.empty()) {
    throw InputError("no parts; expected the files written by the shards of one command");
  }
  std::vector<Part> parts;
  std::unordered_map<std::string, Place> partOfFirm;  // each firm's first row
  for (const std::string& path : paths) {
    Part part;
    part.table = ReadCsv(path);
    const CsvTable& t = part.table;
    // Must come before the settings are compared: column numbers found in this table are also used
    // to index the first part's rows.
    if (!parts.empty() && t.header != parts.front().table.header) {
      throw InputError(path + ": line 1: other columns than " + parts.front().table.path +
                       "; expected parts of one command");
    }
    const std::size_t shard = Column(t, kSettingShard);
    const std::size_t firm = Column(t, kResultFirm);
    const CsvTable& first = parts.empty() ? t : parts.front().table;
    // The settings every sharded command records are required; a command's
    // own (a posterior's chains) are compared where the parts have them,
    // whose headers are the same.
    std::vector<std::pair<const char*, std::size_t>> same;
    for (const SettingColumn& setting : kSettingColumns) {
      if (!setting.sameInParts) {
        continue;
      }
      // Both bits must be set. "draws" is recorded by filter and estimate, 3 & 6 = 2, not 6, so it
      // is looked up and may be absent, as in a posterior's parts.
      if ((setting.recordedBy & kShardedRecords) == kShardedRecords) {
        same.emplace_back(setting.name, Column(t, setting.name));
      } else if (const std::optional<std::size_t> c = FindColumn(t, setting.name)) {
        same.emplace_back(setting.name, *c);
      }
    }
    for (const CsvRecord& row : t.rows) {
      for (const auto& [name, c] : same) {
        const std::string& expected = first.rows.empty() ? row.fields[c] : first.rows.front().fields[c];
        if (row.fields[c] != expected) {
          throw InputError(CellPlace(path, row.line, c + 1, name) + ": '" + row.fields[c] + "' where " + first.path +
                           " records '" + expected + "'; expected parts of one command on the same data");
        }
      }
      const std::optional<Shard> recorded = ParseShard(row.fields[shard]);
      // Compared as text with the part's first row, so one file cannot mix shards.
      if (!recorded || row.fields[shard] != t.rows.front().fields[shard]) {
        throw InputError(CellPlace(path, row.line, shard + 1, kSettingShard) + ": '" + row.fields[shard] +
                         "'; expected the one shard I/N of this part on every row");
      }
      part.shard = *recorded;
    }
    // Each firm once in all the parts, its rows together, and each of its
    // rows a result of its own: without windows an estimate has one row a
    // firm, with them one a window (its first and last observation: windows
    // of months may share their first); a posterior one a kept draw (its
    // chain and iteration) of each.
    std::vector<std::pair<const char*, std::size_t>> key;
    for (const char* name : {kResultFirstObs, kResultLastObs, kDrawChain, kDrawIteration}) {
      if (const std::optional<std::size_t> c = FindColumn(t, name)) {
        key.emplace_back(name, *c);
      }
    }
    const bool draws = FindColumn(t, kDrawChain).has_value();
    const bool window = FindColumn(t, kResultFirstObs).has_value();
    const auto twice = [&](const CsvRecord& row, const std::string& what, const Place& first) {
      return InputError(path + ": line " + std::to_string(row.line) + ": " + what + " again (it is on line " +
                        std::to_string(first.line) + " of " + first.path + " too); expected each firm" +
                        (draws ? "'s draws" : window ? "'s windows" : "") + " in one part, once");
    };
    // Takes one run of adjacent rows with the same firm at a time. A firm whose rows are split by
    // another firm's starts a second run, which the emplace below finds already known and refuses.
    for (std::size_t i = 0; i < t.rows.size();) {
      std::size_t end = i + 1;
      while (end < t.rows.size() && t.rows[end].fields[firm] == t.rows[i].fields[firm]) {
        ++end;
      }
      const std::string& id = t.rows[i].fields[firm];
      const auto [it, inserted] = partOfFirm.emplace(id, Place{path, t.rows[i].line});
      if (!inserted) {
        throw twice(t.rows[i], "firm '" + id + "'", it->second);
      }
      // Made anew for each firm, so different firms may share the same windows or draws.
      std::unordered_map<std::string, Place> rowOfKey;
      for (std::size_t r = i; r < end; ++r) {
        const CsvRecord& row = t.rows[r];
        // The key's text, such as ", first_obs 1, last_obs 250", serves both to find a repeat and
        // to name it in the message. With no key columns it is empty, so a firm's second row is
        // already a repeat.
        std::string which;
        for (const auto& [name, c] : key) {
          which += ", " + std::string(name) + " " + row.fields[c];
        }
        const auto [at, fresh] = rowOfKey.emplace(which, Place{path, row.line});
        if (!fresh) {
          throw twice(row, "firm '" + id + "'" + which + (which.empty() ? "" : ","), at->second);
        }
      }
      part.firms.emplace_back(i, end);
      i = end;
    }
    parts.push_back(std::move(part));
  }

  // Taken from the last part that has rows; the loop after it holds the others to the same count.
  int count = 0;
  for (const Part& part : parts) {
    if (!part.table.rows.empty()) {
      count = part.shard.count;
    }
  }
  // At least one slot, so that when no part has rows the divisions by its size stay defined and
  // the result is the header alone.
  std::vector<const Part*> byShard(static_cast<std::size_t>(std::max(count, 1)), nullptr);
  for (const Part& part : parts) {
    if (part.table.rows.empty()) {
      continue;  // a shard beyond the panel's firms: nothing to place, nor a shard on record
    }
    if (part.shard.count != count) {
      throw InputError(part.table.path + ": shard " + ShardText(part.shard) + " among shards of " +
                       std::to_string(count) + "; expected the shards of one split");
    }
    // The index is in range: ParseShard accepts only an index below its count, and that count was
    // just matched. The pointers stay valid because `parts` no longer grows.
    const Part*& slot = byShard[static_cast<std::size_t>(part.shard.index)];
    if (slot != nullptr) {
      throw InputError(part.table.path + ": shard " + ShardText(part.shard) +
                       " again (it is " + slot->table.path + " too); expected each shard once");
    }
    slot = &part;
  }
  const std::size_t nFirms = partOfFirm.size();
  // Each shard's count of firms in a panel of them all.
  std::vector<std::size_t> expected;
  for (std::size_t k = 0; k < byShard.size(); ++k) {
    // Uses the same rule that picks a shard's firms: 7 firms in 3 shards give 3, 2 and 2.
    expected.push_back(ShardMembers(nFirms, Shard{static_cast<int>(k), static_cast<int>(byShard.size())}).size());
  }
  for (std::size_t k = 0; k < byShard.size(); ++k) {
    // A shard that would have no firms may be left out, as with shard 3/4 of a panel of 3 firms.
    if (byShard[k] == nullptr && expected[k] > 0) {
      throw InputError("shard " + std::to_string(k) + "/" + std::to_string(count) +
                       " is missing; expected a part for every shard that has firms");
    }
  }
  for (std::size_t k = 0; k < byShard.size(); ++k) {
    // Equal counts are what keep `part.firms[i / byShard.size()]` within bounds when the rows are
    // written.
    if (byShard[k] != nullptr && byShard[k]->firms.size() != expected[k]) {
      throw InputError(byShard[k]->table.path + ": " + std::to_string(byShard[k]->firms.size()) +
                       " firms in shard " + ShardText(byShard[k]->shard) + " of a panel of " +
                       std::to_string(nFirms) + "; expected " + std::to_string(expected[k]));
    }
  }

  const CsvTable& first = parts.front().table;
  const std::size_t shard = Column(first, kSettingShard);
  std::string csv;
  AppendCsvRecord(csv, first.header);
  for (std::size_t i = 0; i < nFirms; ++i) {
    // Undoes the split: with 3 shards, firm 5 is in shard 5 % 3 = 2, at position 5 / 3 = 1 among
    // its firms.
    const Part& part = *byShard[i % byShard.size()];
    const auto [begin, end] = part.firms[i / byShard.size()];
    for (std::size_t r = begin; r < end; ++r) {
      std::vector<std::string> fields = part.table.rows[r].fields;
      // A default Shard writes "0/1", the whole panel as one shard; the other cells are passed on
      // as read.
      fields[shard] = ShardText(Shard{});
      AppendCsvRecord(csv, fields);
    }
  }
  return csv;
}

}  // namespace structpf
