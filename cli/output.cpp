#include "output.hpp"

#include <cmath>
#include <cstdio>
#include <stdexcept>

#include "data/number_text.hpp"

namespace structpf::cli {

Destination::Destination(const std::string& path) {
  if (!path.empty()) {
    file_ = std::make_unique<AtomicFile>(path);
  }
}

void Destination::Write(const std::string& text) {
  if (file_) {
    file_->Commit(text);
  } else {
    WriteStdout(text);
  }
}

void WriteStdout(const std::string& text) {
  if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size()) {
    throw std::runtime_error("writing to standard output failed");
  }
}

void FlushStdout() {
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
    throw std::runtime_error("writing to standard output failed");
  }
}

Json JsonNumber(double x) {
  if (std::isfinite(x)) {
    return x;
  }
  return FormatNumber(x);
}

std::string Short(double x, int digits) {
  if (!std::isfinite(x)) {
    return FormatNumber(x);
  }
  char text[64];
  std::snprintf(text, sizeof text, "%.*g", digits, x);
  return text;
}

std::string Pad(const std::string& text, std::size_t width) {
  return text.size() >= width ? text + " " : text + std::string(width - text.size(), ' ');
}

}  // namespace structpf::cli
