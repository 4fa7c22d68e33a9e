#pragma once

#include <sys/types.h>

#include <string>

// Exclusive locks of whole files between processes, so that two runs never
// write one output or one journal at once. They are POSIX record locks
// (fcntl): the kernel drops a lock when its holder ends, however it ends, so
// a run that was killed leaves no lock behind; and a lock names its holder,
// so that a run refused can say which process it met. A process's lock also
// ends when it closes any descriptor of the file, so a locked file is opened
// by its holder once, and held open for as long as the lock is wanted. The
// locks of one process never exclude each other: they guard against other
// processes only.

namespace structpf {

// The process holding a lock on the file open at `fd` that excludes this
// one, -1 for one whose id this process cannot see, or 0 when none does.
pid_t LockHolder(int fd);

// Locks the whole file open at `fd` (for writing) for this process, without
// waiting: 0 when locked (or where the file system keeps no locks), else the
// process that holds it, -1 for one whose id this process cannot see. Throws
// std::system_error when locking fails otherwise.
pid_t TryLockFile(int fd, const std::string& path);

// The refusal of a run that meets another: "another run is writing NAME
// (process N)", an InputError.
[[noreturn]] void ThrowWrittenByAnother(const std::string& name, pid_t holder);

}  // namespace structpf
