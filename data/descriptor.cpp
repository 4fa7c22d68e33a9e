/*
 * Closes an owned descriptor at most once, by resetting fd_ to -1, and writes a text in full by
 * looping over partial writes.
 */
#include "descriptor.hpp"

#include <unistd.h>

#include <cerrno>

namespace structpf {

void Descriptor::Close() {
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
}

bool WriteAll(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t wrote = ::write(fd, text.data(), text.size());
    if (wrote < 0) {
      if (errno == EINTR) {
        continue;
      }
      return false;
    }
    text.remove_prefix(static_cast<std::size_t>(wrote));
  }
  return true;
}

}  // namespace structpf
