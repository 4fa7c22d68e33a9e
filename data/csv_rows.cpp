#include "csv_rows.hpp"

#include "csv.hpp"

namespace structpf {
namespace {

// Reads the field that begins at `pos` of a record's text, as CsvField wrote
// it (quoted when it holds a comma, a quote or a line end, a quote inside
// doubled), and moves `pos` past it and its comma.
std::string NextField(std::string_view record, std::size_t& pos) {
  std::string field;
  if (pos < record.size() && record[pos] == '"') {
    for (++pos; pos < record.size(); ++pos) {
      if (record[pos] == '"') {
        if (pos + 1 < record.size() && record[pos + 1] == '"') {
          ++pos;
        } else {
          ++pos;
          break;
        }
      }
      field += record[pos];
    }
  } else {
    const std::size_t comma = record.find(',', pos);
    const std::size_t end = comma == std::string_view::npos ? record.size() : comma;
    field = record.substr(pos, end - pos);
    pos = end;
  }
  ++pos;  // past the comma
  return field;
}

}  // namespace

void CsvRows::AppendField(std::string_view field, bool first) {
  if (!first) {
    text_ += ',';
  }
  text_ += CsvField(field);
}

std::string_view CsvRows::Text(std::size_t i) const {
  const std::size_t begin = i == 0 ? 0 : ends_[i - 1];
  return std::string_view(text_).substr(begin, ends_[i] - begin);
}

std::vector<std::string> CsvRows::Fields(std::size_t i) const {
  const std::string_view record = Text(i);
  std::vector<std::string> fields;
  std::size_t pos = 0;
  do {
    fields.push_back(NextField(record, pos));
  } while (pos <= record.size());
  return fields;
}

std::string CsvRows::Field(std::size_t i, std::size_t c) const {
  const std::string_view record = Text(i);
  std::size_t pos = 0;
  for (std::size_t k = 0; k < c && pos <= record.size(); ++k) {
    NextField(record, pos);
  }
  return pos <= record.size() ? NextField(record, pos) : std::string();
}

}  // namespace structpf
