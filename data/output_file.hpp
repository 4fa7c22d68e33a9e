#pragma once

#include <string>
#include <string_view>
#include <sys/types.h>

namespace structpf {

// An output file named by the user. What is done depends on what stands at
// the path, found when the object is made, before any work:
// - nothing, or a regular file: a temporary is created beside it (same
//   directory, so the final rename stays on one file system) and Commit
//   renames it over the path, so the file appears whole or not at all; a
//   replaced file's permission bits are kept;
// - a symbolic link: followed to the entry it finally names, which is then
//   treated as above (a dangling link creates the file it names);
// - a FIFO or a character device (a terminal, /dev/null): opened now and
//   written as a stream, in place;
// - /dev/stdout, /dev/fd/N and the like: the program's own open descriptor,
//   written as a stream;
// - a directory or any other kind of entry: refused, nothing touched.
class OutputFile {
 public:
  // Throws InputError for a path that is refused or cannot be written (no
  // such directory, no permission, a link loop): a fault of the path given.
  explicit OutputFile(std::string path);
  ~OutputFile();
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  // Writes `text` after what was written before: into the temporary for a
  // file, so that a reader sees nothing of it before Commit; as it goes for
  // a stream. Throws std::system_error when writing fails.
  void Write(std::string_view text);

  // For a file, flushes it to the disk and renames it into place; for a
  // stream, closes it. Throws std::system_error when flushing, closing or
  // renaming fails (for a file, the temporary is then removed). Once only.
  void Commit();

  // Write(text), then Commit(): an output written at once.
  void Commit(std::string_view text);

 private:
  [[noreturn]] void ThrowSystem(const char* what) const;

  std::string path_;       // as given, for messages
  std::string target_;     // the entry replaced: the path with its links followed
  std::string temporary_;  // empty when written as a stream
  int fd_ = -1;
  mode_t mode_ = 0;  // permission bits of the file replaced
  bool keepMode_ = false;
  bool committed_ = false;
  int pendingSlot_ = -1;  // its place among the pending temporaries, or -1
};

// Removes the temporary of every OutputFile not yet committed or destroyed,
// for a signal handler: async-signal-safe (it only calls unlink), so that a
// run ended by Ctrl-C leaves no temporary behind either.
void RemovePendingTemporaries() noexcept;

}  // namespace structpf
