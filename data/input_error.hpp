#pragma once

#include <stdexcept>
#include <string>

namespace structpf {

// Input from outside that cannot be used: a file that cannot be read, or a
// cell, row or header that breaks the input format. The message names the
// file, the line and the column where that applies, what was found and what
// was expected.
class InputError : public std::runtime_error {
 public:
  explicit InputError(const std::string& message) : std::runtime_error(message) {}
};

}  // namespace structpf
