#pragma once

#include <string>
#include <string_view>

namespace structpf {

// An output file that appears whole or not at all. The constructor creates a
// temporary file beside `path` (same directory, so the final rename stays on
// one file system); Commit writes the text, flushes it to the disk and
// renames the temporary over `path`. Without a successful Commit, the
// destructor removes the temporary and `path` is left as it was.
class AtomicFile {
 public:
  // Throws InputError when the temporary cannot be created (no such
  // directory, no permission): a fault of the path given, found before any
  // work is done.
  explicit AtomicFile(std::string path);
  ~AtomicFile();
  AtomicFile(const AtomicFile&) = delete;
  AtomicFile& operator=(const AtomicFile&) = delete;

  // The temporary's path, for another program to write into before
  // CommitWritten.
  const std::string& temporaryPath() const { return temporary_; }

  // Writes `text` to the temporary and renames it over the path. Throws
  // std::system_error when writing, flushing or renaming fails; the temporary
  // is then removed.
  void Commit(std::string_view text);
  // The same for a temporary that another program has written.
  void CommitWritten();

 private:
  [[noreturn]] void ThrowSystem(const char* what) const;

  std::string path_;
  std::string temporary_;
  int fd_ = -1;
  bool committed_ = false;
  int pendingSlot_ = -1;  // its place among the pending temporaries, or -1
};

// Removes the temporary of every AtomicFile not yet committed or destroyed,
// for a signal handler: async-signal-safe (it only calls unlink), so that a
// run ended by Ctrl-C leaves no temporary behind either.
void RemovePendingTemporaries() noexcept;

}  // namespace structpf
