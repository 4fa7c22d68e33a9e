#pragma once

#include <string>
#include <vector>

#include "model/console.hpp"

namespace structpf_test {

// A console that keeps everything the core printed or warned, one entry per
// call, for tests to read back. Install it for a scope with
//   CaptureConsole console;
//   structpf::ScopedConsole installed(console);
// The installation is per thread, like the core's console.
class CaptureConsole final : public structpf::Console {
 public:
  void Print(const char* text) override { prints.emplace_back(text); }
  void Warn(const char* text) override { warnings.emplace_back(text); }

  std::vector<std::string> prints;
  std::vector<std::string> warnings;
};

// Counts the calls without storing anything, for tests that must not allocate
// while the core runs (see counting_new.hpp).
class CountingConsole final : public structpf::Console {
 public:
  void Print(const char*) override { ++printCount; }
  void Warn(const char*) override { ++warnCount; }

  long printCount = 0;
  long warnCount = 0;
};

}  // namespace structpf_test
