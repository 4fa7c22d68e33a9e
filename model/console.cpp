/*
 * Routes output through a per-thread pointer that scopes swap and restore, with standard error as
 * the fallback.
 */
#include "console.hpp"

#include <cstdio>

namespace structpf {
namespace {

class StandardErrorConsole final : public Console {
 public:
  void Print(const char* text) override { std::fputs(text, stderr); }
  void Warn(const char* text) override { std::fprintf(stderr, "warning: %s\n", text); }
};

thread_local Console* installed = nullptr;

}  // namespace

Console& CurrentConsole() {
  static StandardErrorConsole standardError;
  return installed != nullptr ? *installed : standardError;
}

ScopedConsole::ScopedConsole(Console& console) : previous_(installed) { installed = &console; }

// Nested scopes must end in reverse order, or a stale pointer is put back.
ScopedConsole::~ScopedConsole() { installed = previous_; }

}  // namespace structpf
