/*
 * Sends progress, warnings and failure reports to standard error, which leaves standard output to
 * the results. Progress checks once, at construction, whether standard error is a terminal; if
 * not, Show returns early, shown_ stays false, and Clear therefore writes nothing either.
 */
#include "terminal.hpp"

#include <unistd.h>

#include <cstdio>

#include "data/firm_checks.hpp"

namespace structpf::cli {

Progress::Progress() : enabled_(::isatty(STDERR_FILENO) == 1) {}

Progress::~Progress() { Clear(); }

void Progress::Show(const std::string& text) {
  if (!enabled_) {
    return;
  }
  // Back to the start of the line, the text, then erase what is left of an
  // earlier, longer text.
  std::fprintf(stderr, "\r%s\033[K", text.c_str());
  // The line has no newline at its end, so it is flushed explicitly to appear at once.
  std::fflush(stderr);
  shown_ = true;
}

void Progress::Clear() {
  if (shown_) {
    std::fputs("\r\033[K", stderr);
    std::fflush(stderr);
    shown_ = false;
  }
}

void StandardErrorConsole::Print(const char* text) { std::fputs(text, stderr); }

void StandardErrorConsole::Warn(const char* text) { std::fprintf(stderr, "warning: %s\n", text); }

void WriteStderr(const std::string& text) { std::fputs(text.c_str(), stderr); }

void ReportPart(const std::string& part, const std::string& console, bool failed, const std::string& error) {
  // The collected console text comes before the error, and is printed for parts that succeeded as
  // well.
  if (!console.empty()) {
    WriteStderr(part + ":\n" + console);
  }
  if (failed) {
    WriteStderr("structpf: " + part + " failed: " + error + "\n");
  }
}

void WarnOfUnits(const std::string& source, const FirmSeries& firm, bool panel, double dt) {
  if (firm.equity.empty()) {
    return;
  }
  for (const std::string& warning : UnitWarnings(firm.View(), dt)) {
    WriteStderr("structpf: warning: " + source + ": " + (panel ? "firm '" + firm.id + "': " : std::string()) +
                warning + "\n");
  }
}

}  // namespace structpf::cli
