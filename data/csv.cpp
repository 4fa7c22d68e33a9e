#include "csv.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "descriptor.hpp"
#include "input_error.hpp"

namespace structpf {
namespace {

std::string Trimmed(const std::string& s) {
  const auto first = s.find_first_not_of(" \t");
  if (first == std::string::npos) {
    return {};
  }
  const auto last = s.find_last_not_of(" \t");
  return s.substr(first, last - first + 1);
}

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

std::string LinePlace(const std::string& path, int line) { return path + ": line " + std::to_string(line); }

// Splits `text` into records; records[i].line is the line each starts on.
std::vector<CsvRecord> Split(const std::string& path, const std::string& text) {
  std::vector<CsvRecord> records;
  std::size_t pos = 0;
  // A byte order mark of UTF-8 is not part of the first name.
  if (text.compare(0, 3, kByteOrderMark) == 0) {
    pos = 3;
  }
  int line = 1;
  const std::size_t n = text.size();
  while (pos < n) {
    CsvRecord record{line, {}};
    std::string field;
    bool recordEnded = false;
    while (!recordEnded) {
      if (pos < n && text[pos] == '"') {
        const int opened = line;
        ++pos;
        for (;;) {
          if (pos >= n) {
            throw InputError(LinePlace(path, opened) + ": a quoted field is not closed; expected a closing '\"'");
          }
          const char c = text[pos++];
          if (c == '"') {
            if (pos < n && text[pos] == '"') {
              field += '"';
              ++pos;
              continue;
            }
            break;
          }
          if (c == '\n') {
            ++line;
          }
          field += c;
        }
        if (pos < n && text[pos] == '\r' && pos + 1 < n && text[pos + 1] == '\n') {
          ++pos;
        }
        if (pos < n && text[pos] != ',' && text[pos] != '\n') {
          throw InputError(LinePlace(path, line) + ": text after the closing quote of field " +
                           std::to_string(record.fields.size() + 1) + "; expected ',' or the end of the line");
        }
      } else {
        while (pos < n && text[pos] != ',' && text[pos] != '\n') {
          field += text[pos++];
        }
        if (!field.empty() && field.back() == '\r' && (pos >= n || text[pos] == '\n')) {
          field.pop_back();
        }
      }
      record.fields.push_back(std::move(field));
      field.clear();
      if (pos >= n || text[pos] == '\n') {
        recordEnded = true;
      }
      ++pos;  // past the ',' or the line end
    }
    ++line;
    records.push_back(std::move(record));
  }
  return records;
}

bool Blank(const CsvRecord& record) { return record.fields.size() == 1 && Trimmed(record.fields[0]).empty(); }

}  // namespace

std::string ReadWholeFile(const std::string& path) {
  const Descriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) {
    throw InputError(path + ": cannot be opened (" + std::strerror(errno) + "); expected a readable file");
  }
  struct stat info {};
  if (::fstat(fd.get(), &info) == 0 && S_ISDIR(info.st_mode)) {
    throw InputError(path + ": is a directory; expected a readable file");
  }
  std::string content;
  char buffer[1 << 16];
  for (;;) {
    const ssize_t got = ::read(fd.get(), buffer, sizeof buffer);
    if (got == 0) {
      return content;
    }
    if (got < 0) {
      if (errno == EINTR) {
        continue;
      }
      throw InputError(path + ": cannot be read (" + std::strerror(errno) + ")");
    }
    content.append(buffer, static_cast<std::size_t>(got));
  }
}

CsvTable ReadCsv(const std::string& path) {
  CsvTable table;
  table.path = path;
  std::vector<CsvRecord> records = Split(path, ReadWholeFile(path));
  while (!records.empty() && Blank(records.back())) {
    records.pop_back();
  }
  if (records.empty()) {
    throw InputError(path + ": the file is empty; expected a header row naming the columns");
  }
  for (const std::string& name : records.front().fields) {
    table.header.push_back(Trimmed(name));
  }
  for (std::size_t c = 0; c < table.header.size(); ++c) {
    if (table.header[c].empty()) {
      throw InputError(CellPlace(path, records.front().line, c + 1, "") + ": the header has an empty name" +
                       "; expected a name for every column");
    }
    for (std::size_t d = 0; d < c; ++d) {
      if (table.header[d] == table.header[c]) {
        throw InputError(LinePlace(path, records.front().line) + ": the column name '" + table.header[c] +
                         "' appears twice (columns " + std::to_string(d + 1) + " and " + std::to_string(c + 1) +
                         "); expected each name once");
      }
    }
  }
  for (std::size_t r = 1; r < records.size(); ++r) {
    CsvRecord& record = records[r];
    if (Blank(record) && table.header.size() > 1) {
      throw InputError(LinePlace(path, record.line) + ": the line is blank; expected " +
                       std::to_string(table.header.size()) + " fields as in the header");
    }
    if (record.fields.size() != table.header.size()) {
      throw InputError(LinePlace(path, record.line) + ": " + std::to_string(record.fields.size()) +
                       " fields; expected " + std::to_string(table.header.size()) + " as in the header");
    }
    table.rows.push_back(std::move(record));
  }
  return table;
}

std::string CsvField(std::string_view field) {
  // A field that begins with a byte order mark is quoted too: as the first
  // bytes of a file, the reader would take the mark for the file's own.
  if (field.find_first_of(",\"\r\n") == std::string_view::npos && field.compare(0, 3, kByteOrderMark) != 0) {
    return std::string(field);
  }
  std::string quoted = "\"";
  for (const char c : field) {
    if (c == '"') {
      quoted += '"';
    }
    quoted += c;
  }
  quoted += '"';
  return quoted;
}

void AppendCsvRecord(std::string& out, const std::vector<std::string>& fields) {
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (i > 0) {
      out += ',';
    }
    out += CsvField(fields[i]);
  }
  out += '\n';
}

std::string CellPlace(const std::string& path, int line, std::size_t column, const std::string& name) {
  std::string place = LinePlace(path, line) + ", column " + std::to_string(column);
  if (!name.empty()) {
    place += " (" + name + ")";
  }
  return place;
}

}  // namespace structpf
