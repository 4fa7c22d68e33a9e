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

}  // namespace structpf
