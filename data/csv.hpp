#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Comma-separated text as RFC 4180 writes it: one record per line, fields
// separated by commas, a field in double quotes when it holds a comma, a
// quote or a line end, a quote inside doubled. Line ends may be "\r\n". The
// reader takes another delimiter too (';' or a tab, for files from
// spreadsheets set up for a decimal comma); the writer always uses commas.

namespace structpf {

struct CsvRecord {
  int line;  // 1-based line of the file on which the record starts
  std::vector<std::string> fields;
};

struct CsvTable {
  std::string path;
  std::vector<std::string> header;  // the first record, each name without surrounding blanks
  std::vector<CsvRecord> rows;      // every later record, each with as many fields as the header
  std::string sha256;               // of the file's bytes as read, in lowercase hex: which data this was
};

struct CsvFormat {
  char delimiter = ',';  // ',', ';' or '\t'
  // How the caller's user chooses another delimiter (e.g. "--delimiter"),
  // for the message that refuses a header separated by another one; empty
  // when there is no way.
  std::string delimiterChoice;
};

// Reads the whole file. Throws InputError naming the file and the line for a
// file that cannot be read, an empty file, an empty header name, a name that
// appears twice, a blank line, a quote left open, text after a closing quote,
// a record with a different number of fields than the header, or a header of
// one field that another of the three delimiters would split into several.
// Blank lines at the very end are allowed.
CsvTable ReadCsv(const std::string& path, const CsvFormat& format = {});

// A record whose fields view the reader's buffer: valid until the reader
// reads the next one.
struct CsvRecordView {
  int line;  // 1-based line of the file on which the record starts
  std::vector<std::string_view> fields;
};

// ReadCsv record by record, for a reader that keeps less than the whole
// table: the file is read a block at a time (a record longer than a block
// grows it), and each record is checked as it comes, with ReadCsv's checks
// and messages.
class CsvReader {
 public:
  static constexpr std::size_t kBlockSize = std::size_t{1} << 20;

  // Opens the file and reads its header; throws InputError as ReadCsv does.
  explicit CsvReader(const std::string& path, const CsvFormat& format = {}, std::size_t blockSize = kBlockSize);
  ~CsvReader();
  CsvReader(const CsvReader&) = delete;
  CsvReader& operator=(const CsvReader&) = delete;

  const std::string& path() const { return path_; }
  // The first record's names, without surrounding blanks.
  const std::vector<std::string>& header() const { return header_; }
  // The next record below the header, with as many fields as the header;
  // false after the last. Throws InputError for a record that breaks the
  // format.
  bool Next(CsvRecordView& record);
  // The SHA-256 of the file's bytes, in lowercase hex, once Next has
  // returned false.
  std::string Sha256Hex();

 private:
  class Scanner;
  std::string path_;
  std::unique_ptr<Scanner> scanner_;
  std::vector<std::string> header_;
  std::vector<int> blankLines_;  // blank lines read and not yet known to be at the end
  std::size_t blanksGiven_ = 0;  // of them, those given out as records (a table of one column)
  bool holding_ = false;         // a record read after blank lines waits for them to be given out
  CsvRecordView held_;
};

// ReadCsv record by record through a CsvReader, each record's fields as
// strings: onHeader gets the header's names, then onRow each later record in
// order. Returns the SHA-256 of the file's bytes.
std::string ReadCsvRecords(const std::string& path, const CsvFormat& format,
                           const std::function<void(std::vector<std::string>&&)>& onHeader,
                           const std::function<void(CsvRecord&&)>& onRow);

// The 0-based position of the column named `name` (matched exactly), when
// the header has one.
std::optional<std::size_t> FindColumn(const CsvTable& table, std::string_view name);

// Whether two names are the same but for the case of their letters: for
// what a message mentions, never to match a column.
bool SameButForCase(std::string_view a, std::string_view b);

// FindColumn's position, or an InputError "PATH: line 1: no column named
// 'NAME'; " followed by `expected`, which says what the caller expected.
std::size_t RequireColumn(const CsvTable& table, const std::string& name, const std::string& expected);

// The field as CSV text: as it is, or quoted when it needs quotes.
std::string CsvField(std::string_view field);

// Appends the fields as one record, ending in "\n".
void AppendCsvRecord(std::string& out, const std::vector<std::string>& fields);

// "PATH: line L, column C (NAME)": where a cell is, for messages. Columns are
// 1-based.
std::string CellPlace(const std::string& path, int line, std::size_t column, const std::string& name);

// Throws InputError "PATH: lines end with CR only; ..." when the text's
// first line (up to its first LF) holds a CR before its end: a file whose
// lines end with CR alone, as old Mac programs wrote them, which would
// otherwise read as one long line.
void RefuseCrOnlyLineEnds(const std::string& path, std::string_view text);

// The whole content of a file. Throws InputError when it cannot be read.
std::string ReadWholeFile(const std::string& path);

}  // namespace structpf
