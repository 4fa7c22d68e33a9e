#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <stdexcept>

namespace structpf_test {

// Another process that runs `hold` (which keeps what it makes: a file
// written, a journal open) and then waits to be killed. Returns once `hold`
// has returned, with the process's id; throws when `hold` failed there.
inline pid_t HeldByAnotherProcess(const std::function<void()>& hold) {
  int ready[2];
  if (::pipe(ready) != 0) {
    throw std::runtime_error("pipe failed");
  }
  const pid_t child = ::fork();
  if (child < 0) {
    throw std::runtime_error("fork failed");
  }
  if (child == 0) {
    ::close(ready[0]);
    char done = 'n';
    try {
      hold();
      done = 'y';
    } catch (...) {
    }
    if (::write(ready[1], &done, 1) != 1 || done != 'y') {
      ::_exit(1);
    }
    for (;;) {
      ::pause();
    }
  }
  ::close(ready[1]);
  char done = 'n';
  const bool told = ::read(ready[0], &done, 1) == 1;
  ::close(ready[0]);
  if (!told || done != 'y') {
    ::waitpid(child, nullptr, 0);
    throw std::runtime_error("the other process failed");
  }
  return child;
}

// Ends it as a kill ends a run: at once, by SIGKILL.
inline void Kill(pid_t process) {
  ::kill(process, SIGKILL);
  ::waitpid(process, nullptr, 0);
}

}  // namespace structpf_test
