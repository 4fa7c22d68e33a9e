#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>
#include <vector>

namespace structpf {

// An output file named by the user. What is done depends on what stands at
// the path, found when the object is made, before any work:
// - nothing, or a regular file: a temporary is created beside it (same
//   directory, so the final rename stays on one file system) and Commit
//   renames it over the path, so the file appears whole or not at all; a
//   replaced file keeps its permission bits, owner and group. A file that
//   the user may not open for writing is refused, as the shell's `>`
//   refuses it. Where the rename cannot keep the owner or the group (a file
//   of another user that this one may write), Commit writes the finished
//   text into the file itself instead, as `>` does;
// - a symbolic link: followed to the entry it finally names, which is then
//   treated as above (a dangling link creates the file it names);
// - a FIFO or a character device (a terminal, /dev/null): opened now and
//   written as a stream, in place;
// - /dev/stdout, /dev/fd/N and the like: the program's own open descriptor,
//   written as a stream;
// - a directory or any other kind of entry: refused, nothing touched.
// The temporary is locked (file_lock.hpp) for the object's whole life: a
// temporary of the same file locked by another process of this machine is
// another run writing it, and the object is refused.
class OutputFile {
 public:
  // Throws InputError for a path that is refused or cannot be written (no
  // such directory, no permission, a link loop, another run writing it): a
  // fault of the path given.
  explicit OutputFile(std::string path);
  ~OutputFile();
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  // Appends `text`: to the temporary, or to the stream at once. Throws
  // std::system_error when writing fails.
  void Append(std::string_view text);

  // For a file, flushes what was appended to the disk and puts it in place;
  // for a stream, closes it. Throws std::system_error when that fails (for a
  // file, the temporary is then removed). Once only.
  void Commit();

  // Append(text), then Commit().
  void Commit(std::string_view text);

  // Starts the output again from nothing: for a file, empties the
  // temporary and returns true; a stream cannot take back what it was
  // given, and is left alone: false.
  bool Rewind();

  // Whether the output is a regular file, created or replaced by Commit,
  // rather than a stream.
  bool isFile() const { return !temporary_.empty(); }

  // The file created or replaced: the path with its links followed; for a
  // stream, the path as given.
  const std::string& target() const { return target_; }

 private:
  void KeepOwner(uid_t uid, gid_t gid);
  void WriteIntoTarget();
  [[noreturn]] void ThrowSystem(const char* what) const;

  std::string path_;       // as given, for messages
  std::string target_;     // the entry replaced: the path with its links followed
  std::string temporary_;  // empty when written as a stream
  int fd_ = -1;
  mode_t mode_ = 0;  // permission bits of the file replaced
  bool keepMode_ = false;
  bool inPlace_ = false;  // the file replaced is written into at Commit, not renamed over
  bool committed_ = false;
  int pendingSlot_ = -1;  // its place among the pending temporaries, or -1
};

// Refuses (InputError) an output at `output` that is the same file as one
// of `inputs` (the same device and inode, whatever links lead there):
// writing it would destroy the data being read. Only regular files are
// compared; a path that does not exist, or empty, is no file.
void RefuseOutputAmongInputs(const std::string& output, const std::vector<std::string>& inputs);

// Removes the temporary of every OutputFile not yet committed or destroyed,
// for a signal handler: async-signal-safe (it only calls unlink), so that a
// run ended by Ctrl-C leaves no temporary behind either.
void RemovePendingTemporaries() noexcept;

}  // namespace structpf
