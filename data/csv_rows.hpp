#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

// The records of a table kept for an output that carries every input cell:
// each record as the comma-separated text the writer gives it (csv.hpp's
// CsvField for every field), all of them in one string. That is what an
// output row begins with, and about the size of the file itself, where
// fields kept as strings take several times more (a string and its heap
// block per cell, a vector per record).

namespace structpf {

class CsvRows {
 public:
  // Appends a record of these fields.
  template <typename Fields>
  void Append(const Fields& fields) {
    for (std::size_t i = 0; i < fields.size(); ++i) {
      AppendField(fields[i], i == 0);
    }
    ends_.push_back(text_.size());
  }

  std::size_t size() const { return ends_.size(); }

  // Record i as CSV text, its fields separated by commas, without a line end.
  std::string_view Text(std::size_t i) const;
  // The fields of record i, as they were appended.
  std::vector<std::string> Fields(std::size_t i) const;
  // Field c of record i, as it was appended; empty past the record's last field.
  std::string Field(std::size_t i, std::size_t c) const;

 private:
  void AppendField(std::string_view field, bool first);

  std::string text_;
  std::vector<std::size_t> ends_;  // where each record's text ends
};

}  // namespace structpf
