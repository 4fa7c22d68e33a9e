#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

// A journal of a long run: each finished part (a firm, a window) recorded as
// it finishes, beside the run's output, so that the same run started again
// after a kill or a power loss takes up where it stopped.
//
// The file is a sequence of records, one per line:
//   LENGTH CHECKSUM PAYLOAD\n
// LENGTH the payload's size in bytes (decimal), CHECKSUM the first 16 hex
// digits of the payload's SHA-256. The first record is the run's identity
// (its settings, its input's hash, the version), the others the payloads
// the caller appended. Each record is written with one write and flushed to
// the disk (fsync) before Append returns, and the directory is flushed when
// the file is created, so a record once appended survives a lost machine. A
// record that does not read back whole (length, checksum or line end wrong:
// the write the kill interrupted) ends the journal: it and whatever follows
// it are cut off when the journal is opened, so a torn record is never taken
// for a finished part. The file is locked (file_lock.hpp) while the object
// lives, so that two runs never record into one journal.

namespace structpf {

// The identity of a run: named values, in order. Two runs are the same run
// when every name and value matches.
using RunIdentity = std::vector<std::pair<std::string, std::string>>;

class Journal {
 public:
  // Opens the journal at `path` for the run `identity`, creating it when
  // there is none. An existing journal of the same identity is resumed: its
  // payloads are in recovered(). With `restart` an existing journal is
  // discarded first. `restartBy` says how the user discards a journal (e.g.
  // "add --restart"), for the message below.
  //
  // Throws InputError when another process holds the journal ("another run
  // is writing PATH (process N)"), when it belongs to another run (naming
  // the first value that differs, its recorded and its present value), when
  // its first record is unreadable, or when the file cannot be created or
  // read.
  Journal(std::string path, const RunIdentity& identity, bool restart, const std::string& restartBy);
  ~Journal();
  Journal(const Journal&) = delete;
  Journal& operator=(const Journal&) = delete;

  const std::string& path() const { return path_; }

  // The payloads of the records found when the journal was opened, in the
  // order they were appended; empty for a new journal.
  const std::vector<std::string>& recovered() const { return recovered_; }

  // Appends one record and flushes it to the disk. The payload must not hold
  // a line end (std::invalid_argument). Throws std::system_error when writing
  // or flushing fails. Not for several threads at once.
  void Append(std::string_view payload);

  // Removes the journal file, once the run's output is in place, and ends
  // the lock.
  void Remove();

 private:
  std::string path_;
  int fd_ = -1;
  std::vector<std::string> recovered_;
};

}  // namespace structpf
