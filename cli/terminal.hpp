#pragma once

#include <string>

#include "data/firm.hpp"
#include "estimation/console_log.hpp"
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

// Reports one part of a panel run (a firm, a window), named by `part`, on
// standard error: the core's console it printed, then its error if it failed.
void ReportPart(const std::string& part, const std::string& console, bool failed, const std::string& error);

// The warnings of UnitWarnings for one firm of `source` at the step dt, on
// standard error, the firm named in a panel.
void WarnOfUnits(const std::string& source, const FirmSeries& firm, bool panel, double dt);

// Runs `work` with the core's console collected in a ConsoleLog (an
// estimation repeats the same warning hundreds of times), and on every way
// out clears the progress line and writes the log on standard error, so
// that a failed inversion's three values are seen.
template <typename Work>
void RunWithConsoleLog(Progress& progress, Work&& work) {
  ConsoleLog log;
  {
    const ScopedConsole installed(log);
    try {
      work();
    } catch (...) {
      progress.Clear();
      WriteStderr(log.Text());
      throw;
    }
  }
  progress.Clear();
  WriteStderr(log.Text());
}

}  // namespace structpf::cli
