#include "csv.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <functional>

#include "descriptor.hpp"
#include "input_error.hpp"
#include "sha256.hpp"
#include "number_text.hpp"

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

// How a delimiter is named in messages and in a caller's flag.
std::string DelimiterName(char delimiter) { return delimiter == '\t' ? "tab" : std::string("'") + delimiter + "'"; }

// Reads `text` record by record; each record knows the line it starts on.
class Scanner {
 public:
  Scanner(const std::string& path, const std::string& text, char delimiter)
      : path_(path), text_(text), delimiter_(delimiter) {
    // A byte order mark of UTF-8 is not part of the first name.
    if (text_.compare(0, 3, kByteOrderMark) == 0) {
      pos_ = 3;
    }
  }

  bool AtEnd() const { return pos_ >= text_.size(); }

  CsvRecord Next() {
    CsvRecord record{line_, {}};
    bool ended = false;
    while (!ended) {
      const bool quoted = pos_ < text_.size() && text_[pos_] == '"';
      record.fields.push_back(quoted ? QuotedField(record.fields.size() + 1) : PlainField());
      ended = AtLineEnd();
      ++pos_;  // past the delimiter or the line end
    }
    ++line_;
    return record;
  }

 private:
  bool AtLineEnd() const { return pos_ >= text_.size() || text_[pos_] == '\n'; }
  bool AtFieldEnd() const { return AtLineEnd() || text_[pos_] == delimiter_; }

  std::string PlainField() {
    const std::size_t start = pos_;
    while (!AtFieldEnd()) {
      ++pos_;
    }
    std::string field = text_.substr(start, pos_ - start);
    if (!field.empty() && field.back() == '\r' && AtLineEnd()) {
      field.pop_back();
    }
    return field;
  }

  // From the opening quote to the delimiter or line end after the closing
  // one; a doubled quote inside stands for one.
  std::string QuotedField(std::size_t number) {
    const int opened = line_;
    std::string field;
    ++pos_;
    for (;;) {
      if (AtEnd()) {
        throw InputError(LinePlace(path_, opened) + ": a quoted field is not closed; expected a closing '\"'");
      }
      const char c = text_[pos_++];
      if (c == '"' && (AtEnd() || text_[pos_] != '"')) {
        break;
      }
      pos_ += c == '"' ? 1 : 0;  // the second quote of a pair
      line_ += c == '\n' ? 1 : 0;
      field += c;
    }
    if (text_.compare(pos_, 2, "\r\n") == 0) {
      ++pos_;
    }
    if (!AtFieldEnd()) {
      throw InputError(LinePlace(path_, line_) + ": text after the closing quote of field " + std::to_string(number) +
                       "; expected " + DelimiterName(delimiter_) + " or the end of the line");
    }
    return field;
  }

  const std::string& path_;
  const std::string& text_;
  const char delimiter_;
  std::size_t pos_ = 0;
  int line_ = 1;
};

// A header of one field that another delimiter would split: the file is
// most likely separated by that one.
void CheckHeaderDelimiter(const std::string& path, const CsvRecord& header, const CsvFormat& format) {
  if (header.fields.size() != 1) {
    return;
  }
  for (const char other : {',', ';', '\t'}) {
    const std::size_t fields = 1 + static_cast<std::size_t>(
                                       std::count(header.fields[0].begin(), header.fields[0].end(), other));
    if (other == format.delimiter || fields == 1) {
      continue;
    }
    std::string message = LinePlace(path, header.line) + ": the header is one field when separated by " +
                          DelimiterName(format.delimiter) + " but " + std::to_string(fields) +
                          " when separated by " + DelimiterName(other) + "; expected fields separated by " +
                          DelimiterName(format.delimiter);
    if (!format.delimiterChoice.empty()) {
      message += ", or " + format.delimiterChoice + " " + DelimiterName(other) + " for this file";
    }
    throw InputError(message);
  }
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

void RefuseCrOnlyLineEnds(const std::string& path, std::string_view text) {
  std::string_view first = text.substr(0, text.find('\n'));
  if (!first.empty() && first.back() == '\r') {
    first.remove_suffix(1);
  }
  if (first.find('\r') != std::string_view::npos) {
    throw InputError(path + ": lines end with CR only; expected lines that end with LF or CR LF (tr '\\r' '\\n' "
                            "converts such a file)");
  }
}

std::string ReadCsvRecords(const std::string& path, const CsvFormat& format,
                           const std::function<void(std::vector<std::string>&&)>& onHeader,
                           const std::function<void(CsvRecord&&)>& onRow) {
  const std::string text = ReadWholeFile(path);
  RefuseCrOnlyLineEnds(path, text);
  Scanner scanner(path, text, format.delimiter);
  // The first record is the header; a file of blank lines only is empty.
  CsvRecord first = scanner.AtEnd() ? CsvRecord{1, {""}} : scanner.Next();
  bool empty = Blank(first);
  while (empty && !scanner.AtEnd()) {
    empty = Blank(scanner.Next());
  }
  if (empty) {
    throw InputError(path + ": the file is empty; expected a header row naming the columns");
  }
  CheckHeaderDelimiter(path, first, format);
  const int headerLine = first.line;
  std::vector<std::string> header;
  for (const std::string& name : first.fields) {
    header.push_back(Trimmed(name));
  }
  for (std::size_t c = 0; c < header.size(); ++c) {
    if (header[c].empty()) {
      throw InputError(CellPlace(path, headerLine, c + 1, "") + ": the header has an empty name" +
                       "; expected a name for every column");
    }
    for (std::size_t d = 0; d < c; ++d) {
      if (header[d] == header[c]) {
        throw InputError(LinePlace(path, headerLine) + ": the column name '" + header[c] +
                         "' appears twice (columns " + std::to_string(d + 1) + " and " + std::to_string(c + 1) +
                         "); expected each name once");
      }
    }
  }
  const std::size_t nFields = header.size();
  onHeader(std::move(header));
  // Blank lines are allowed at the very end only: held back until a record
  // that is not blank shows they were not.
  std::vector<CsvRecord> blanks;
  while (!scanner.AtEnd()) {
    CsvRecord record = scanner.Next();
    if (Blank(record)) {
      blanks.push_back(std::move(record));
      continue;
    }
    for (CsvRecord& blank : blanks) {
      if (nFields > 1) {
        throw InputError(LinePlace(path, blank.line) + ": the line is blank; expected " + std::to_string(nFields) +
                         " fields as in the header");
      }
      onRow(std::move(blank));
    }
    blanks.clear();
    if (record.fields.size() != nFields) {
      throw InputError(LinePlace(path, record.line) + ": " + Counted(record.fields.size(), "field") + "; expected " +
                       std::to_string(nFields) + " as in the header");
    }
    onRow(std::move(record));
  }
  return Sha256Hex(text);
}

CsvTable ReadCsv(const std::string& path, const CsvFormat& format) {
  CsvTable table;
  table.path = path;
  table.sha256 = ReadCsvRecords(
      path, format, [&](std::vector<std::string>&& header) { table.header = std::move(header); },
      [&](CsvRecord&& row) { table.rows.push_back(std::move(row)); });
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

std::optional<std::size_t> FindColumn(const CsvTable& table, std::string_view name) {
  const auto it = std::find(table.header.begin(), table.header.end(), name);
  if (it == table.header.end()) {
    return std::nullopt;
  }
  return static_cast<std::size_t>(it - table.header.begin());
}

bool SameButForCase(std::string_view a, std::string_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](unsigned char x, unsigned char y) {
    return std::tolower(x) == std::tolower(y);
  });
}

std::size_t RequireColumn(const CsvTable& table, const std::string& name, const std::string& expected) {
  if (const std::optional<std::size_t> c = FindColumn(table, name)) {
    return *c;
  }
  throw InputError(LinePlace(table.path, 1) + ": no column named '" + name + "'; " + expected);
}

std::string CellPlace(const std::string& path, int line, std::size_t column, const std::string& name) {
  std::string place = LinePlace(path, line) + ", column " + std::to_string(column);
  if (!name.empty()) {
    place += " (" + name + ")";
  }
  return place;
}

}  // namespace structpf
