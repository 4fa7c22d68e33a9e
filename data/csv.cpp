#include "csv.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdint>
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

}  // namespace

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

// Splits the file into records, reading it a block at a time; each record
// knows the line it starts on. A record that runs past the bytes read so far
// is read again from its start once more bytes are in.
class CsvReader::Scanner {
 public:
  Scanner(const std::string& path, char delimiter, std::size_t blockSize)
      : path_(path), delimiter_(delimiter) {
    fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd_ < 0) {
      throw InputError(path + ": cannot be opened (" + std::strerror(errno) + "); expected a readable file");
    }
    struct stat info {};
    if (::fstat(fd_, &info) == 0 && S_ISDIR(info.st_mode)) {
      ::close(fd_);
      throw InputError(path + ": is a directory; expected a readable file");
    }
    // A small file gets a buffer of its own size (one byte more, for the read
    // that finds its end) rather than a whole block: many small files, as a
    // panel's shards or a fuzzer give, must not each clear a block.
    std::size_t bytes = blockSize;
    if (S_ISREG(info.st_mode) && info.st_size >= 0 && static_cast<std::uintmax_t>(info.st_size) < blockSize) {
      bytes = static_cast<std::size_t>(info.st_size) + 1;
    }
    buffer_.assign(bytes < 4 ? 4 : bytes, '\0');
    // A byte order mark of UTF-8 is not part of the first name.
    while (size_ < kByteOrderMark.size() && Fill()) {
    }
    if (std::string_view(buffer_.data(), size_).substr(0, kByteOrderMark.size()) == kByteOrderMark) {
      pos_ = kByteOrderMark.size();
    }
  }
  ~Scanner() { ::close(fd_); }
  Scanner(const Scanner&) = delete;
  Scanner& operator=(const Scanner&) = delete;

  bool AtEnd() {
    while (pos_ >= size_ && !eof_) {
      Fill();
    }
    return pos_ >= size_;
  }

  // The next record; only when !AtEnd().
  void Next(CsvRecordView& record) {
    while (!Try(record)) {
      Fill();
    }
  }

  std::string Hex() { return hash_.Hex(); }

 private:
  // Where a field's text is: in the buffer, or (a quoted field, its quotes
  // undone) in scratch_.
  struct Span {
    std::size_t begin;
    std::size_t length;
    bool scratch;
  };

  // Reads more bytes after those not yet taken, moving those to the front
  // and growing the buffer when they fill it. False at the end of the file.
  bool Fill() {
    if (pos_ > 0) {
      std::memmove(buffer_.data(), buffer_.data() + pos_, size_ - pos_);
      size_ -= pos_;
      pos_ = 0;
    }
    if (size_ == buffer_.size()) {
      buffer_.resize(2 * buffer_.size());
    }
    for (;;) {
      const ssize_t got = ::read(fd_, buffer_.data() + size_, buffer_.size() - size_);
      if (got < 0 && errno == EINTR) {
        continue;
      }
      if (got < 0) {
        throw InputError(path_ + ": cannot be read (" + std::strerror(errno) + ")");
      }
      hash_.Update(std::string_view(buffer_.data() + size_, static_cast<std::size_t>(got)));
      size_ += static_cast<std::size_t>(got);
      eof_ = got == 0;
      return got > 0;
    }
  }

  // The record at pos_, or false when it runs past the bytes read so far
  // (nothing is then taken).
  bool Try(CsvRecordView& record) {
    const char* const text = buffer_.data();
    std::size_t p = pos_;
    int line = line_;
    spans_.clear();
    scratch_.clear();
    for (bool ended = false; !ended; ++p) {
      if (p >= size_ && !eof_) {
        return false;
      }
      if (p < size_ && text[p] == '"') {
        // From the opening quote to the delimiter or line end after the
        // closing one; a doubled quote inside stands for one.
        const int opened = line;
        const std::size_t begin = scratch_.size();
        for (++p;;) {
          if (p >= size_) {
            if (!eof_) {
              return false;
            }
            throw InputError(LinePlace(path_, opened) + ": a quoted field is not closed; expected a closing '\"'");
          }
          const char c = text[p++];
          if (c == '"') {
            if (p >= size_ && !eof_) {
              return false;
            }
            if (p >= size_ || text[p] != '"') {
              break;
            }
            ++p;  // the second quote of a pair
          }
          line += c == '\n' ? 1 : 0;
          scratch_ += c;
        }
        spans_.push_back(Span{begin, scratch_.size() - begin, true});
        if (p < size_ && text[p] == '\r') {
          if (p + 1 >= size_ && !eof_) {
            return false;
          }
          p += p + 1 < size_ && text[p + 1] == '\n' ? 1 : 0;
        }
        if (p < size_ && text[p] != '\n' && text[p] != delimiter_) {
          throw InputError(LinePlace(path_, line) + ": text after the closing quote of field " +
                           std::to_string(spans_.size()) + "; expected " + DelimiterName(delimiter_) +
                           " or the end of the line");
        }
        if (p >= size_ && !eof_) {
          return false;
        }
      } else {
        const std::size_t begin = p;
        while (p < size_ && text[p] != delimiter_ && text[p] != '\n') {
          ++p;
        }
        if (p >= size_ && !eof_) {
          return false;
        }
        std::size_t length = p - begin;
        // A '\r' before the line end belongs to it.
        if (length > 0 && text[begin + length - 1] == '\r' && (p >= size_ || text[p] == '\n')) {
          --length;
        }
        spans_.push_back(Span{begin, length, false});
      }
      ended = p >= size_ || text[p] == '\n';
    }
    if (line_ == 1) {
      // Lines that end with CR alone would all be this one record.
      RefuseCrOnlyLineEnds(path_, std::string_view(text + pos_, (p < size_ ? p : size_) - pos_));
    }
    pos_ = p < size_ ? p : size_;
    record.line = line_;
    line_ = line + 1;
    record.fields.resize(spans_.size());
    for (std::size_t i = 0; i < spans_.size(); ++i) {
      const Span& span = spans_[i];
      record.fields[i] = std::string_view((span.scratch ? scratch_.data() : text) + span.begin, span.length);
    }
    return true;
  }

  const std::string path_;
  const char delimiter_;
  int fd_ = -1;
  std::string buffer_;
  std::size_t pos_ = 0;   // the first byte not yet taken
  std::size_t size_ = 0;  // bytes read into buffer_
  bool eof_ = false;
  int line_ = 1;
  std::vector<Span> spans_;
  std::string scratch_;
  Sha256 hash_;
};

namespace {

// A header of one field that another delimiter would split: the file is
// most likely separated by that one.
void CheckHeaderDelimiter(const std::string& path, int line, const std::vector<std::string>& header,
                          const CsvFormat& format) {
  if (header.size() != 1) {
    return;
  }
  for (const char other : {',', ';', '\t'}) {
    const std::size_t fields =
        1 + static_cast<std::size_t>(std::count(header[0].begin(), header[0].end(), other));
    if (other == format.delimiter || fields == 1) {
      continue;
    }
    std::string message = LinePlace(path, line) + ": the header is one field when separated by " +
                          DelimiterName(format.delimiter) + " but " + std::to_string(fields) +
                          " when separated by " + DelimiterName(other) + "; expected fields separated by " +
                          DelimiterName(format.delimiter);
    if (!format.delimiterChoice.empty()) {
      message += ", or " + format.delimiterChoice + " " + DelimiterName(other) + " for this file";
    }
    throw InputError(message);
  }
}

bool Blank(const CsvRecordView& record) {
  return record.fields.size() == 1 && record.fields[0].find_first_not_of(" \t") == std::string_view::npos;
}

void CheckFieldCount(const std::string& path, const CsvRecordView& record, std::size_t nFields) {
  if (record.fields.size() != nFields) {
    throw InputError(LinePlace(path, record.line) + ": " + Counted(record.fields.size(), "field") + "; expected " +
                     std::to_string(nFields) + " as in the header");
  }
}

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

CsvReader::CsvReader(const std::string& path, const CsvFormat& format, std::size_t blockSize)
    : path_(path), scanner_(std::make_unique<Scanner>(path, format.delimiter, blockSize)) {
  // The first record is the header; a file of blank lines only is empty.
  CsvRecordView record{1, {std::string_view()}};
  if (!scanner_->AtEnd()) {
    scanner_->Next(record);
  }
  const int headerLine = record.line;
  bool empty = Blank(record);
  std::vector<std::string> first(record.fields.begin(), record.fields.end());
  while (empty && !scanner_->AtEnd()) {
    scanner_->Next(record);
    empty = Blank(record);
  }
  if (empty) {
    throw InputError(path + ": the file is empty; expected a header row naming the columns");
  }
  CheckHeaderDelimiter(path, headerLine, first, format);
  for (const std::string& name : first) {
    header_.push_back(Trimmed(name));
  }
  for (std::size_t c = 0; c < header_.size(); ++c) {
    if (header_[c].empty()) {
      throw InputError(CellPlace(path, headerLine, c + 1, "") + ": the header has an empty name" +
                       "; expected a name for every column");
    }
    for (std::size_t d = 0; d < c; ++d) {
      if (header_[d] == header_[c]) {
        throw InputError(LinePlace(path, headerLine) + ": the column name '" + header_[c] +
                         "' appears twice (columns " + std::to_string(d + 1) + " and " + std::to_string(c + 1) +
                         "); expected each name once");
      }
    }
  }
}

CsvReader::~CsvReader() = default;

bool CsvReader::Next(CsvRecordView& record) {
  // Blank lines are allowed at the very end only: held back until a record
  // that is not blank shows they were not. In a table of one column they are
  // records of one empty field.
  if (blanksGiven_ < blankLines_.size()) {
    record.line = blankLines_[blanksGiven_++];
    record.fields.assign(1, std::string_view());
    return true;
  }
  blankLines_.clear();
  blanksGiven_ = 0;
  if (holding_) {
    holding_ = false;
    std::swap(record, held_);
    return true;
  }
  while (!scanner_->AtEnd()) {
    scanner_->Next(record);
    if (Blank(record)) {
      blankLines_.push_back(record.line);
      continue;
    }
    if (!blankLines_.empty()) {
      if (header_.size() > 1) {
        throw InputError(LinePlace(path_, blankLines_.front()) + ": the line is blank; expected " +
                         std::to_string(header_.size()) + " fields as in the header");
      }
      CheckFieldCount(path_, record, header_.size());
      // Its fields stay valid: nothing more is read until it is given out.
      std::swap(record, held_);
      holding_ = true;
      return Next(record);
    }
    CheckFieldCount(path_, record, header_.size());
    return true;
  }
  return false;
}

std::string CsvReader::Sha256Hex() { return scanner_->Hex(); }

std::string ReadCsvRecords(const std::string& path, const CsvFormat& format,
                           const std::function<void(std::vector<std::string>&&)>& onHeader,
                           const std::function<void(CsvRecord&&)>& onRow) {
  CsvReader reader(path, format);
  onHeader(std::vector<std::string>(reader.header()));
  CsvRecordView record;
  while (reader.Next(record)) {
    onRow(CsvRecord{record.line, std::vector<std::string>(record.fields.begin(), record.fields.end())});
  }
  return reader.Sha256Hex();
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
