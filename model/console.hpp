#pragma once

// The core's only way to the outside world's console. The core never knows
// which host it runs in: each front end (the MEX gateway, the command-line
// tool, the tests) installs a Console for the calls it makes, and the core
// writes through CurrentConsole().

namespace structpf {

class Console {
 public:
  virtual ~Console() = default;
  // Text as the host's printf-style print shows it (already formatted).
  virtual void Print(const char* text) = 0;
  // A warning: shown, and the computation goes on.
  virtual void Warn(const char* text) = 0;
};

// The console installed on this thread, or one that writes to standard error
// when none is installed.
Console& CurrentConsole();

// Installs `console` on the calling thread for the lifetime of this object and
// restores the previous one afterwards. Installation is per thread, so filters
// running on several threads can each report to their own console.
class ScopedConsole {
 public:
  explicit ScopedConsole(Console& console);
  ~ScopedConsole();
  ScopedConsole(const ScopedConsole&) = delete;
  ScopedConsole& operator=(const ScopedConsole&) = delete;

 private:
  Console* previous_;
};

}  // namespace structpf
