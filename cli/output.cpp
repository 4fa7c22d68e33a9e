#include "output.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <system_error>

#include "data/number_text.hpp"
#include "terminal.hpp"

namespace structpf::cli {

Destination::Destination(const std::string& path) {
  if (!path.empty()) {
    file_ = std::make_unique<OutputFile>(path);
  }
}

void Destination::Write(const std::string& text) {
  if (file_) {
    file_->Commit(text);
  } else {
    WriteStdout(text);
  }
}

std::unique_ptr<Journal> JournalBeside(const std::string& out, const RunIdentity& identity, bool restart) {
  struct stat info {};
  if (out.empty() || (::stat(out.c_str(), &info) == 0 && !S_ISREG(info.st_mode))) {
    return nullptr;
  }
  return std::make_unique<Journal>(out + ".journal", identity, restart, "add --restart");
}

PanelRecord RecordIn(Journal* journal, std::size_t parts, const std::string& unit) {
  PanelRecord record;
  if (journal != nullptr) {
    record.recovered = journal->recovered();
    if (!record.recovered.empty()) {
      // On standard error whatever it is, so that a log says the run was
      // not made in one go.
      WriteStderr("structpf: resumed " + std::to_string(std::min(record.recovered.size(), parts)) + " of " +
                  Counted(parts, unit) + " from " + journal->path() + "\n");
    }
    record.append = [journal](const std::string& payload) { journal->Append(payload); };
  }
  return record;
}

void WriteStdout(const std::string& text) {
  if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size()) {
    throw std::system_error(errno, std::generic_category(), "writing to standard output failed");
  }
}

void FlushStdout() {
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
    throw std::system_error(errno, std::generic_category(), "writing to standard output failed");
  }
}

Json JsonNumber(double x) {
  if (std::isfinite(x)) {
    return x;
  }
  return FormatNumber(x);
}

std::string Pad(const std::string& text, std::size_t width) {
  return text.size() >= width ? text + " " : text + std::string(width - text.size(), ' ');
}

std::string Tally(std::size_t total, const std::string& unit, const std::string& done, std::size_t failed) {
  return Counted(total, unit) + ": " + std::to_string(total - failed) + " " + done + ", " + std::to_string(failed) +
         " failed";
}

}  // namespace structpf::cli
