#include "output.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <system_error>

#include "data/number_text.hpp"

namespace structpf::cli {

Destination::Destination(const std::string& path) {
  if (!path.empty()) {
    file_ = std::make_unique<OutputFile>(path);
  }
}

void Destination::Write(const std::string& text) {
  Append(text);
  Finish();
}

void Destination::Append(const std::string& text) {
  if (file_) {
    file_->Write(text);
  } else {
    WriteStdout(text);
  }
}

void Destination::Finish() {
  if (file_) {
    file_->Commit();
  }
}

std::unique_ptr<Journal> JournalBeside(const std::string& out, const RunIdentity& identity, bool restart) {
  struct stat info {};
  if (out.empty() || (::stat(out.c_str(), &info) == 0 && !S_ISREG(info.st_mode))) {
    return nullptr;
  }
  return std::make_unique<Journal>(out + ".journal", identity, restart, "add --restart");
}

PanelRecord RecordIn(Journal* journal) {
  PanelRecord record;
  if (journal != nullptr) {
    record.recovered = journal->recovered();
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

}  // namespace structpf::cli
