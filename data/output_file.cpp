#include "output_file.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "descriptor.hpp"
#include "file_lock.hpp"
#include "input_error.hpp"
#include "path.hpp"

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
std::atomic<bool> pendingTaken[kPendingSlots];
static_assert(std::atomic<bool>::is_always_lock_free, "the handler reads the flags");

int AddPending(const std::string& path) {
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
    pendingUsed[slot].store(false);
    pendingTaken[slot].store(false);
  }
}

// The start of the temporaries' names for `target` made on this machine:
// ".NAME.tmp-HOST-", then the process's id and a counter. The host is in the
// name so that a folder shared between machines never has one machine judge
// another's process.
std::string TemporaryPrefix(const std::string& target) {
  char host[256] = {};
  if (::gethostname(host, sizeof host - 1) != 0) {
    host[0] = '\0';
  }
  std::string tag;
  for (const char* c = host; *c != '\0'; ++c) {
    tag += (*c == '/' || *c == '-') ? '_' : *c;
  }
  return "." + BaseName(target) + ".tmp-" + tag + "-";
}

// Looks at the other temporaries for `target` made on this machine, once
// this object's own is made and locked. One that another process holds
// locked is another run writing the same file: refused, naming `given`. One
// whose process is gone is removed: a run ended by SIGKILL or a lost power
// cannot remove its own, and a journal's resume would otherwise leave one
// per kill. A name whose process still exists (it may be between creating
// its temporary and locking it), or that is not a regular file, is left
// alone. Two runs that start together both see the other's lock, so at
// least one of them is refused.
void CheckOtherTemporaries(const std::string& given, const std::string& target) {
  const std::string dir = Directory(target);
  const std::string prefix = TemporaryPrefix(target);
  const auto close = [](DIR* d) { ::closedir(d); };
  const std::unique_ptr<DIR, decltype(close)> folder(::opendir(dir.c_str()), close);
  if (folder == nullptr) {
    return;
  }
  while (const dirent* entry = ::readdir(folder.get())) {
    const std::string name = entry->d_name;
    if (name.compare(0, prefix.size(), prefix) != 0) {
      continue;
    }
    const char* digits = name.c_str() + prefix.size();
    char* end = nullptr;
    errno = 0;
    const long pid = std::strtol(digits, &end, 10);
    // This process's own temporaries are not looked into: closing a
    // descriptor of one would end this process's lock on it.
    if (end == digits || *end != '-' || errno != 0 || pid <= 0 || pid == ::getpid()) {
      continue;
    }
    const int dirFd = ::dirfd(folder.get());
    const Descriptor other(::openat(dirFd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    struct stat info {};
    if (other.get() < 0 || ::fstat(other.get(), &info) != 0 || !S_ISREG(info.st_mode)) {
      continue;
    }
    if (const pid_t holder = LockHolder(other.get()); holder != 0) {
      ThrowWrittenByAnother(given, holder);
    }
    if (::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH) {
      ::unlinkat(dirFd, name.c_str(), 0);
    }
  }
}

// As many links as the kernel follows in one lookup (its ELOOP limit).
constexpr int kMaxLinks = 40;

enum class Kind { kFile, kStream, kDescriptor };

struct Target {
  Kind kind;
  std::string path;  // the file to replace or create, or the stream to open
  int descriptor;    // for kDescriptor
  bool exists;       // for kFile: a file is replaced
  mode_t mode;       // its permission bits
  uid_t uid;         // its owner
  gid_t gid;         // and group
};

[[noreturn]] void Unwritable(const std::string& given, int error) {
  throw InputError(given + ": cannot be written (" + std::strerror(error) + "); expected a path in a writable " +
                   "directory");
}

// Descriptor N where `dir` (with its links resolved) is this process's own
// /proc/PID/fd, the directory that /dev/fd, /dev/stdout and /proc/self/fd
// lead to; -1 otherwise. Its entries name descriptors, not files: reopening
// one would start a regular file from its first byte again.
int OwnDescriptor(const std::string& dir, const std::string& name) {
  if (dir != "/proc/" + std::to_string(::getpid()) + "/fd" || name.empty() || name.size() > 9 ||
      name.find_first_not_of("0123456789") != std::string::npos) {
    return -1;
  }
  return std::atoi(name.c_str());
}

std::string KindName(mode_t mode) {
  if (S_ISDIR(mode)) {
    return "a directory";
  }
  if (S_ISBLK(mode)) {
    return "a block device";
  }
  if (S_ISSOCK(mode)) {
    return "a socket";
  }
  return "not a file";
}

Target FindTarget(const std::string& given) {
  std::string current = given;
  for (int links = 0; links <= kMaxLinks; ++links) {
    const std::string dir = Directory(current);
    const std::string name = BaseName(current);
    const std::unique_ptr<char, decltype(&std::free)> real(::realpath(dir.c_str(), nullptr), &std::free);
    if (real == nullptr) {
      Unwritable(given, errno);
    }
    const std::string realDir = real.get();
    const int descriptor = OwnDescriptor(realDir, name);
    if (descriptor >= 0) {
      return Target{Kind::kDescriptor, current, descriptor, false, 0, 0, 0};
    }
    const std::string inRealDir = (realDir == "/" ? "" : realDir) + "/" + name;
    struct stat info {};
    if (::lstat(current.c_str(), &info) != 0) {
      if (errno != ENOENT) {
        Unwritable(given, errno);
      }
      return Target{Kind::kFile, inRealDir, -1, false, 0, 0, 0};
    }
    if (S_ISLNK(info.st_mode)) {
      char text[PATH_MAX];
      const ssize_t length = ::readlink(current.c_str(), text, sizeof text);
      if (length < 0 || static_cast<std::size_t>(length) >= sizeof text) {
        Unwritable(given, length < 0 ? errno : ENAMETOOLONG);
      }
      const std::string link(text, static_cast<std::size_t>(length));
      current = link.front() == '/' ? link : dir + link;
      continue;
    }
    if (S_ISREG(info.st_mode)) {
      return Target{Kind::kFile, inRealDir, -1, true, info.st_mode & 07777, info.st_uid, info.st_gid};
    }
    if (S_ISFIFO(info.st_mode) || S_ISCHR(info.st_mode)) {
      return Target{Kind::kStream, current, -1, false, 0, 0, 0};
    }
    throw InputError(given + ": is " + KindName(info.st_mode) + "; expected a path to an output file, a FIFO or " +
                     "a character device");
  }
  Unwritable(given, ELOOP);
}

// A file replaced is one the user could have written with the shell's `>`:
// one this process may open for writing (the owner's, group's or others'
// write permission that applies, an ACL; a file system mounted read-only or
// an immutable file refuse it even to root).
void RequireWritable(const std::string& given, const std::string& target) {
  if (::access(target.c_str(), W_OK) == 0) {
    return;
  }
  if (errno == EACCES || errno == EPERM) {
    throw InputError(given + ": permission denied; expected a file you may write, or a path where none stands");
  }
  Unwritable(given, errno);
}

}  // namespace

OutputFile::OutputFile(std::string path) : path_(std::move(path)) {
  if (path_.empty() || path_.back() == '/') {
    throw InputError("'" + path_ + "' is not a file name; expected a path to an output file");
  }
  const Target target = FindTarget(path_);
  target_ = target.path;
  if (target.kind == Kind::kDescriptor) {
    const int flags = ::fcntl(target.descriptor, F_GETFL);
    if (flags < 0) {
      Unwritable(path_, errno);
    }
    if ((flags & O_ACCMODE) == O_RDONLY) {
      throw InputError(path_ + ": descriptor " + std::to_string(target.descriptor) +
                       " is open for reading only; expected one open for writing");
    }
    fd_ = ::fcntl(target.descriptor, F_DUPFD_CLOEXEC, 0);
  } else if (target.kind == Kind::kStream) {
    // A FIFO's open waits for its reader, as a shell's redirection does.
    fd_ = ::open(target_.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
  } else {
    if (target.exists) {
      RequireWritable(path_, target_);
    }
    keepMode_ = target.exists;
    mode_ = target.mode;
    // A hidden name of our own beside the target; O_EXCL never reuses a file
    // that is there already. Read as well as written, for a commit that
    // writes it into the file replaced.
    const std::string prefix = Directory(target_) + TemporaryPrefix(target_) + std::to_string(::getpid()) + "-";
    for (int attempt = 0; attempt < 100; ++attempt) {
      temporary_ = prefix + std::to_string(temporaryCounter++);
      fd_ = ::open(temporary_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
      if (fd_ >= 0 || errno != EEXIST) {
        break;
      }
    }
    if (fd_ < 0) {
      const int error = errno;
      temporary_.clear();
      Unwritable(path_, error);
    }
    pendingSlot_ = AddPending(temporary_);
    try {
      // Locked before the others are looked at: of two runs that start
      // together, the later to look sees the lock of the earlier.
      if (const pid_t holder = TryLockFile(fd_, temporary_); holder != 0) {
        ThrowWrittenByAnother(path_, holder);
      }
      if (target.exists) {
        KeepOwner(target.uid, target.gid);
      }
      CheckOtherTemporaries(path_, target_);
    } catch (...) {
      RemovePending(pendingSlot_);
      ::unlink(temporary_.c_str());
      ::close(fd_);
      throw;
    }
  }
  if (fd_ < 0) {
    Unwritable(path_, errno);
  }
}

// The owner and group of the file replaced, given to the temporary that
// replaces it. Only root may give a file away, and a user may give it only a
// group of their own: where the temporary cannot take them (another user's
// file that this one may write), the commit writes into the file itself, as
// the shell's `>` does, and the file keeps its owner, group and links. Where
// the temporary has them already, nothing is asked.
void OutputFile::KeepOwner(uid_t uid, gid_t gid) {
  struct stat made {};
  if (::fstat(fd_, &made) != 0) {
    ThrowSystem("reading the temporary's owner failed");
  }
  if ((made.st_uid != uid || made.st_gid != gid) && ::fchown(fd_, uid, gid) != 0) {
    inPlace_ = true;
  }
}

OutputFile::~OutputFile() {
  RemovePending(pendingSlot_);
  // Removed before it is closed: closing ends the lock, and an unlocked
  // temporary of a live process is left alone by other runs in any case.
  if (!committed_ && !temporary_.empty()) {
    ::unlink(temporary_.c_str());
  }
  if (fd_ >= 0) {
    ::close(fd_);
  }
}

void OutputFile::Append(std::string_view text) {
  if (!WriteAll(fd_, text)) {
    ThrowSystem("writing failed");
  }
}

void OutputFile::Commit(std::string_view text) {
  Append(text);
  Commit();
}

bool OutputFile::Rewind() {
  if (!isFile()) {
    return false;
  }
  if (::ftruncate(fd_, 0) != 0 || ::lseek(fd_, 0, SEEK_SET) != 0) {
    ThrowSystem("emptying the temporary file failed");
  }
  return true;
}

void OutputFile::Commit() {
  if (!temporary_.empty()) {
    if (inPlace_) {
      WriteIntoTarget();
      ::unlink(temporary_.c_str());
    } else {
      if (keepMode_ && ::fchmod(fd_, mode_) != 0) {
        ThrowSystem("keeping the permissions of the file replaced failed");
      }
      if (::fsync(fd_) != 0) {
        ThrowSystem("flushing to the disk failed");
      }
      // Renamed while still open, so still locked: no other run takes the
      // file for free before it is in place.
      if (::rename(temporary_.c_str(), target_.c_str()) != 0) {
        ThrowSystem("renaming the finished file into place failed");
      }
    }
  }
  const int fd = fd_;
  fd_ = -1;
  // A file's close after its flush to the disk has nothing left to report.
  if (::close(fd) != 0 && temporary_.empty()) {
    ThrowSystem("closing failed");
  }
  committed_ = true;
  RemovePending(pendingSlot_);
  pendingSlot_ = -1;
}

// The finished temporary copied into the file it replaces, from its first
// byte, and flushed to the disk.
void OutputFile::WriteIntoTarget() {
  const Descriptor out(::open(target_.c_str(), O_WRONLY | O_TRUNC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (out.get() < 0) {
    ThrowSystem("opening the file replaced for writing failed");
  }
  char buffer[1 << 16];
  for (off_t at = 0;;) {
    const ssize_t got = ::pread(fd_, buffer, sizeof buffer, at);
    if (got < 0 && errno == EINTR) {
      continue;
    }
    if (got < 0) {
      ThrowSystem("reading the finished temporary back failed");
    }
    if (got == 0) {
      break;
    }
    if (!WriteAll(out.get(), std::string_view(buffer, static_cast<std::size_t>(got)))) {
      ThrowSystem("writing into the file replaced failed");
    }
    at += got;
  }
  if (::fsync(out.get()) != 0) {
    ThrowSystem("flushing to the disk failed");
  }
}

void RemovePendingTemporaries() noexcept {
  for (int i = 0; i < kPendingSlots; ++i) {
    if (pendingUsed[i].load()) {
      ::unlink(pendingPath[i]);
    }
  }
}

[[noreturn]] void OutputFile::ThrowSystem(const char* what) const {
  const int error = errno;
  throw std::system_error(error, std::generic_category(), path_ + ": " + what);
}

void RefuseOutputAmongInputs(const std::string& output, const std::vector<std::string>& inputs) {
  struct stat out {};
  if (output.empty() || ::stat(output.c_str(), &out) != 0 || !S_ISREG(out.st_mode)) {
    return;
  }
  for (const std::string& input : inputs) {
    struct stat in {};
    if (!input.empty() && ::stat(input.c_str(), &in) == 0 && in.st_dev == out.st_dev && in.st_ino == out.st_ino) {
      throw InputError(output + ": the same file as the input " + input +
                       "; expected an output that is none of the files read");
    }
  }
}

}  // namespace structpf
