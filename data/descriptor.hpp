#pragma once

#include <string_view>

namespace structpf {

// Owns a file descriptor and closes it on every way out.
class Descriptor {
 public:
  explicit Descriptor(int fd = -1) : fd_(fd) {}
  ~Descriptor() { Close(); }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;

  int get() const { return fd_; }
  void Close();

 private:
  int fd_;
};

// Writes all of `text` to the descriptor fd, again where a signal interrupts
// a write. False when a write fails; errno says why.
bool WriteAll(int fd, std::string_view text);

}  // namespace structpf
