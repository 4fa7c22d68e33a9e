#pragma once

#include <string>

#include "model/console.hpp"

namespace structpf::cli {

// A progress line on standard error, redrawn in place, shown only when
// standard error is a terminal: a log file or a pipe gets none of it.
class Progress {
 public:
  Progress();
  ~Progress();  // clears the line
  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;

  void Show(const std::string& text);
  void Clear();

 private:
  bool enabled_;
  bool shown_ = false;
};

// The core's console for this program: prints and warnings on standard error.
class StandardErrorConsole final : public Console {
 public:
  void Print(const char* text) override;
  void Warn(const char* text) override;
};

// Writes text on standard error as it is.
void WriteStderr(const std::string& text);

}  // namespace structpf::cli
