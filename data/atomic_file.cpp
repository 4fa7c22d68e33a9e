/*
 * Writes a file so that its path holds either the old content or the complete new one. The
 * constructor creates a temporary beside the target, Commit writes, flushes and renames it, and
 * the destructor deletes it if the commit was not reached. Each temporary is also listed in a
 * small fixed table, from which RemovePendingTemporaries can delete it inside a signal handler.
 */
#include "atomic_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <system_error>

#include "descriptor.hpp"
#include "input_error.hpp"

namespace structpf {
namespace {

std::atomic<unsigned> temporaryCounter{0};

// The pending temporaries, where a signal handler can reach them: fixed
// storage (a handler cannot allocate) and a flag per slot that is set only
// after the path is in place and cleared before it goes.
constexpr int kPendingSlots = 8;
constexpr std::size_t kPendingPathMax = 4096;
char pendingPath[kPendingSlots][kPendingPathMax];
std::atomic<bool> pendingUsed[kPendingSlots];
// Taken reserves a slot for one owner; used tells the handler that the slot's path is complete.
std::atomic<bool> pendingTaken[kPendingSlots];
static_assert(std::atomic<bool>::is_always_lock_free, "the handler reads the flags");

int AddPending(const std::string& path) {
  // The terminating zero needs a byte too, so the longest path that fits has 4095 characters.
  if (path.size() >= kPendingPathMax) {
    return -1;
  }
  for (int i = 0; i < kPendingSlots; ++i) {
    bool expected = false;
    if (pendingTaken[i].compare_exchange_strong(expected, true)) {
      std::memcpy(pendingPath[i], path.c_str(), path.size() + 1);
      pendingUsed[i].store(true);
      return i;
    }
  }
  return -1;  // more files at once than slots: only the handler's cleanup is lost
}

void RemovePending(int slot) {
  if (slot >= 0) {
    // Used goes first: if the slot were released before, a new owner could be copying its path
    // while the handler still read it as complete.
    pendingUsed[slot].store(false);
    pendingTaken[slot].store(false);
  }
}

std::string Directory(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

std::string BaseName(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

AtomicFile::AtomicFile(std::string path) : path_(std::move(path)) {
  if (path_.empty() || path_.back() == '/') {
    throw InputError("'" + path_ + "' is not a file name; expected a path to an output file");
  }
  struct stat info {};
  if (::stat(path_.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
    throw InputError(path_ + ": is a directory; expected a path to an output file");
  }
  // A hidden name of our own beside the target; O_EXCL never reuses a file
  // that is there already.
  for (int attempt = 0; attempt < 100; ++attempt) {
    temporary_ = Directory(path_) + "." + BaseName(path_) + ".tmp-" + std::to_string(::getpid()) + "-" +
                 std::to_string(temporaryCounter++);
    fd_ = ::open(temporary_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    // Only a name that already exists is worth another try with the next counter; other errors
    // would come back.
    if (fd_ >= 0 || errno != EEXIST) {
      break;
    }
  }
  if (fd_ < 0) {
    throw InputError(path_ + ": cannot be written (" + std::strerror(errno) + "); expected a path in a " +
                     "writable directory");
  }
  pendingSlot_ = AddPending(temporary_);
}

AtomicFile::~AtomicFile() {
  RemovePending(pendingSlot_);
  if (fd_ >= 0) {
    ::close(fd_);
  }
  if (!committed_) {
    ::unlink(temporary_.c_str());
  }
}

void AtomicFile::Commit(std::string_view text) {
  if (!WriteAll(fd_, text)) {
    ThrowSystem("writing failed");
  }
  CommitWritten();
}

void AtomicFile::CommitWritten() {
  // Flushed before the rename, so that a crash cannot leave the final name on data that had not
  // reached the disk.
  if (::fsync(fd_) != 0) {
    ThrowSystem("flushing to the disk failed");
  }
  const int fd = fd_;
  // Given up before the close, so that the destructor does not close the descriptor again if the
  // close fails.
  fd_ = -1;
  if (::close(fd) != 0) {
    ThrowSystem("closing failed");
  }
  // Both names are in the same directory, so the rename replaces an existing target in one step.
  if (::rename(temporary_.c_str(), path_.c_str()) != 0) {
    ThrowSystem("renaming the finished file into place failed");
  }
  committed_ = true;
  RemovePending(pendingSlot_);
  pendingSlot_ = -1;
}

void RemovePendingTemporaries() noexcept {
  for (int i = 0; i < kPendingSlots; ++i) {
    if (pendingUsed[i].load()) {
      ::unlink(pendingPath[i]);
    }
  }
}

[[noreturn]] void AtomicFile::ThrowSystem(const char* what) const {
  // Saved first, because building the message may change errno.
  const int error = errno;
  throw std::system_error(error, std::generic_category(), path_ + ": " + what);
}

}  // namespace structpf
