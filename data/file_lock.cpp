#include "file_lock.hpp"

#include <fcntl.h>

#include <cerrno>
#include <system_error>

#include "input_error.hpp"

namespace structpf {
namespace {

struct flock WholeFile(short type) {
  struct flock lock {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  lock.l_start = 0;
  lock.l_len = 0;  // to the end, however far the file grows
  return lock;
}

}  // namespace

pid_t LockHolder(int fd) {
  struct flock lock = WholeFile(F_WRLCK);
  if (::fcntl(fd, F_GETLK, &lock) != 0 || lock.l_type == F_UNLCK) {
    return 0;
  }
  // A holder outside this process's view of the process ids (another
  // container) is reported as 0 by the kernel; it holds the lock all the same.
  return lock.l_pid > 0 ? lock.l_pid : -1;
}

pid_t TryLockFile(int fd, const std::string& path) {
  // The holder may let go between the refused lock and the question who
  // holds it: then the lock is tried again.
  for (;;) {
    struct flock lock = WholeFile(F_WRLCK);
    if (::fcntl(fd, F_SETLK, &lock) == 0) {
      return 0;
    }
    if (errno == EINTR) {
      continue;
    }
    if (errno == ENOLCK) {
      return 0;  // a file system without locks (an NFS mount without its lock service): the run goes unguarded
    }
    if (errno != EACCES && errno != EAGAIN) {
      throw std::system_error(errno, std::generic_category(), path + ": cannot be locked against another run");
    }
    if (const pid_t holder = LockHolder(fd); holder != 0) {
      return holder;
    }
  }
}

void ThrowWrittenByAnother(const std::string& name, pid_t holder) {
  throw InputError("another run is writing " + name +
                   (holder > 0 ? " (process " + std::to_string(holder) + ")"
                               : std::string(" (a process of another process-id namespace)")));
}

}  // namespace structpf
