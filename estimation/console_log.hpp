#pragma once

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "model/console.hpp"

namespace structpf {

// A console that keeps what the core printed, in order, and counts each
// distinct warning instead of repeating it: an estimation runs the filter
// hundreds of times and would otherwise repeat the same warning as often.
class ConsoleLog final : public Console {
 public:
  void Print(const char* text) override;
  void Warn(const char* text) override;

  // The prints in order, then one line per distinct warning,
  // "warning: TEXT" with " (N times)" when it came more than once.
  std::string Text() const;
  bool empty() const { return printed_.empty() && warnings_.empty(); }

 private:
  std::string printed_;
  std::vector<std::pair<std::string, std::size_t>> warnings_;  // text, count; in order of first appearance
};

// A console that keeps every print and warning in order, to be passed on
// later to another: what a run on a helper thread said, told on the calling
// thread's console in the order the runs would have come one after another.
class ConsoleRecord final : public Console {
 public:
  void Print(const char* text) override { lines_.emplace_back(false, text); }
  void Warn(const char* text) override { lines_.emplace_back(true, text); }

  void TellTo(Console& console) const;

 private:
  std::vector<std::pair<bool, std::string>> lines_;  // is a warning, text
};

}  // namespace structpf
