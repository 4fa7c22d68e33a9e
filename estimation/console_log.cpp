/*
 * Gathers console output in memory, either folding repeated warnings into counts or keeping the
 * exact sequence for replay.
 */
#include "console_log.hpp"

namespace structpf {

void ConsoleLog::Print(const char* text) { printed_ += text; }

void ConsoleLog::Warn(const char* text) {
  // Texts are compared by content, not by pointer, so equal messages from different buffers share
  // one count.
  for (auto& [known, count] : warnings_) {
    if (known == text) {
      ++count;
      return;
    }
  }
  warnings_.emplace_back(text, 1);
}

std::string ConsoleLog::Text() const {
  std::string text = printed_;
  for (const auto& [warning, count] : warnings_) {
    text += "warning: " + warning;
    if (count > 1) {
      text += " (" + std::to_string(count) + " times)";
    }
    text += '\n';
  }
  return text;
}

void ConsoleRecord::TellTo(Console& console) const {
  for (const auto& [warning, text] : lines_) {
    if (warning) {
      console.Warn(text.c_str());
    } else {
      console.Print(text.c_str());
    }
  }
}

}  // namespace structpf
