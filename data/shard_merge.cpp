#include "shard_merge.hpp"

#include <algorithm>
#include <charconv>
#include <unordered_map>

#include "csv.hpp"
#include "input_error.hpp"
#include "run_settings.hpp"

namespace structpf {
namespace {

// The settings that must be the same in every part: all but the shard.
const char* const kSameSettings[] = {kSettingR,         kSettingDt,         kSettingParticles, kSettingSeed,
                                     kSettingHorizon,   kSettingStart,      kSettingWindow,    kSettingStep,
                                     kSettingWarmStart, kSettingFirmColumn, kSettingInput,     kSettingInputSha256,
                                     kSettingVersion};

// The settings only some commands record (a posterior's): the same in every
// part where the first part has them.
const char* const kSameSettingsWhereGiven[] = {kSettingChains,     kSettingIterations, kSettingBurnIn,
                                               kSettingThin,       kSettingPriorSigma, kSettingPriorMu,
                                               kSettingPriorDelta};

std::size_t Column(const CsvTable& table, const char* name) {
  const auto it = std::find(table.header.begin(), table.header.end(), name);
  if (it == table.header.end()) {
    throw InputError(table.path + ": line 1: no column named '" + name +
                     "'; expected a part written by structpf estimate --firm-column NAME --shard I/N");
  }
  return static_cast<std::size_t>(it - table.header.begin());
}

struct Part {
  CsvTable table;
  int index = 0;
  int count = 0;
  std::vector<std::pair<std::size_t, std::size_t>> firms;  // each firm's rows [begin, end)
};

bool ParseShard(const std::string& text, int& index, int& count) {
  const std::size_t slash = text.find('/');
  if (slash == std::string::npos) {
    return false;
  }
  const char* end = text.data() + text.size();
  const auto a = std::from_chars(text.data(), text.data() + slash, index);
  const auto b = std::from_chars(text.data() + slash + 1, end, count);
  return a.ec == std::errc() && a.ptr == text.data() + slash && b.ec == std::errc() && b.ptr == end && count >= 1 &&
         index >= 0 && index < count;
}

}  // namespace

std::string MergeShardParts(const std::vector<std::string>& paths) {
  if (paths.empty()) {
    throw InputError("no parts; expected the files written by the shards of one command");
  }
  std::vector<Part> parts;
  std::unordered_map<std::string, std::string> partOfFirm;
  for (const std::string& path : paths) {
    Part part;
    part.table = ReadCsv(path);
    const CsvTable& t = part.table;
    if (!parts.empty() && t.header != parts.front().table.header) {
      throw InputError(path + ": line 1: other columns than " + parts.front().table.path +
                       "; expected parts of one command");
    }
    const std::size_t shard = Column(t, kSettingShard);
    const std::size_t firm = Column(t, kResultFirm);
    const CsvTable& first = parts.empty() ? t : parts.front().table;
    std::vector<std::pair<const char*, std::size_t>> same;
    for (const char* name : kSameSettings) {
      same.emplace_back(name, Column(t, name));
    }
    for (const char* name : kSameSettingsWhereGiven) {
      const auto it = std::find(t.header.begin(), t.header.end(), name);
      if (it != t.header.end()) {
        same.emplace_back(name, static_cast<std::size_t>(it - t.header.begin()));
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
      if (!ParseShard(row.fields[shard], part.index, part.count) ||
          row.fields[shard] != t.rows.front().fields[shard]) {
        throw InputError(CellPlace(path, row.line, shard + 1, kSettingShard) + ": '" + row.fields[shard] +
                         "'; expected the one shard I/N of this part on every row");
      }
    }
    for (std::size_t i = 0; i < t.rows.size();) {
      std::size_t end = i + 1;
      while (end < t.rows.size() && t.rows[end].fields[firm] == t.rows[i].fields[firm]) {
        ++end;
      }
      const std::string& id = t.rows[i].fields[firm];
      const auto [it, inserted] = partOfFirm.emplace(id, path);
      if (!inserted) {
        throw InputError(path + ": line " + std::to_string(t.rows[i].line) + ": firm '" + id + "' again (it is in " +
                         it->second + " too); expected each firm in one part, once");
      }
      part.firms.emplace_back(i, end);
      i = end;
    }
    parts.push_back(std::move(part));
  }

  int count = 0;
  for (const Part& part : parts) {
    if (!part.table.rows.empty()) {
      count = part.count;
    }
  }
  std::vector<const Part*> byShard(static_cast<std::size_t>(std::max(count, 1)), nullptr);
  for (const Part& part : parts) {
    if (part.table.rows.empty()) {
      continue;  // a shard beyond the panel's firms: nothing to place, nor a shard on record
    }
    if (part.count != count) {
      throw InputError(part.table.path + ": shard " + std::to_string(part.index) + "/" + std::to_string(part.count) +
                       " among shards of " + std::to_string(count) + "; expected the shards of one split");
    }
    const Part*& slot = byShard[static_cast<std::size_t>(part.index)];
    if (slot != nullptr) {
      throw InputError(part.table.path + ": shard " + std::to_string(part.index) + "/" + std::to_string(count) +
                       " again (it is " + slot->table.path + " too); expected each shard once");
    }
    slot = &part;
  }
  const std::size_t nFirms = partOfFirm.size();
  for (std::size_t k = 0; k < byShard.size(); ++k) {
    const std::size_t expected = nFirms > k ? (nFirms - k + byShard.size() - 1) / byShard.size() : 0;
    if (byShard[k] == nullptr && expected > 0) {
      throw InputError("shard " + std::to_string(k) + "/" + std::to_string(count) +
                       " is missing; expected a part for every shard that has firms");
    }
  }
  for (std::size_t k = 0; k < byShard.size(); ++k) {
    const std::size_t expected = nFirms > k ? (nFirms - k + byShard.size() - 1) / byShard.size() : 0;
    if (byShard[k] != nullptr && byShard[k]->firms.size() != expected) {
      throw InputError(byShard[k]->table.path + ": " + std::to_string(byShard[k]->firms.size()) +
                       " firms in shard " + std::to_string(k) + "/" + std::to_string(count) + " of a panel of " +
                       std::to_string(nFirms) + "; expected " + std::to_string(expected));
    }
  }

  const CsvTable& first = parts.front().table;
  const std::size_t shard = Column(first, kSettingShard);
  std::string csv;
  AppendCsvRecord(csv, first.header);
  for (std::size_t i = 0; i < nFirms; ++i) {
    const Part& part = *byShard[i % byShard.size()];
    const auto [begin, end] = part.firms[i / byShard.size()];
    for (std::size_t r = begin; r < end; ++r) {
      std::vector<std::string> fields = part.table.rows[r].fields;
      fields[shard] = "0/1";
      AppendCsvRecord(csv, fields);
    }
  }
  return csv;
}

}  // namespace structpf
