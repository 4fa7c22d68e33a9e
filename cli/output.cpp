/*
 * Sends a command's rows to a file or to standard output, opens the journal that lets a panel run
 * resume, and formats small pieces of text and JSON. A null file_ stands for standard output
 * throughout Destination, and its methods branch on it. RecordIn connects an opened journal to the
 * panel run, handing over what was recovered and a callback for new parts.
 */
#include "output.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cmath>
#include <cstdio>
#include <system_error>

#include "data/input_error.hpp"
#include "data/number_text.hpp"
#include "data/path.hpp"
#include "terminal.hpp"

namespace structpf::cli {

Destination::Destination(const std::string& path, const std::vector<std::string>& inputs)
    : path_(path), inputs_(inputs) {
  if (!path.empty()) {
    // Checked before the OutputFile is made, so a path that is also an input is refused before it
    // is opened for output.
    RefuseOutputAmongInputs(path, inputs_);
    file_ = std::make_unique<OutputFile>(path);
  }
}

void Destination::Append(const std::string& text) {
  if (file_) {
    file_->Append(text);
  } else {
    WriteStdout(text);
  }
}

// Does nothing for standard output, not even a flush; FlushStdout is there for that.
void Destination::Commit() {
  if (file_) {
    file_->Commit();
  }
}

void Destination::Write(const std::string& text) {
  Append(text);
  Commit();
}

namespace {

// The journal's path with its folder's links followed, as OutputFile::target
// names the output; the journal itself is never a link.
std::string Resolved(const std::string& path) {
  // The folder is resolved rather than the whole path, since realpath fails on a journal that does
  // not exist yet. Given a null buffer, realpath allocates the result, which free must release.
  const std::unique_ptr<char, decltype(&std::free)> dir(::realpath(Directory(path).c_str(), nullptr), &std::free);
  if (dir == nullptr) {
    return path;
  }
  const std::string folder = dir.get();
  // The root is dropped to avoid a double slash: folder "/" and name "a.journal" give
  // "/a.journal".
  return (folder == "/" ? "" : folder) + "/" + BaseName(path);
}

// Compares device and inode, so two hard links to one file count as the same. False when either
// path cannot be examined, for instance because it does not exist yet.
bool SameFile(const std::string& a, const std::string& b) {
  struct stat x {};
  struct stat y {};
  return ::stat(a.c_str(), &x) == 0 && ::stat(b.c_str(), &y) == 0 && x.st_dev == y.st_dev && x.st_ino == y.st_ino;
}

}  // namespace

std::unique_ptr<Journal> Destination::OpenJournal(const std::string& journalPath, const RunIdentity& identity,
                                                  bool restart) const {
  std::string path = journalPath;
  if (path.empty()) {
    if (file_ == nullptr) {
      return nullptr;
    }
    if (!file_->isFile()) {
      WriteStderr("structpf: warning: " + path_ + " is not a regular file, so this run keeps no journal and cannot " +
                  "resume after an interruption; add --journal FILE to keep one\n");
      return nullptr;
    }
    path = path_ + ".journal";
  }
  RefuseOutputAmongInputs(path, inputs_);
  // Both tests are needed: the names catch a clash while the output does not exist yet, the inodes
  // catch one existing file under two names.
  if (file_ != nullptr && file_->isFile() && (Resolved(path) == file_->target() || SameFile(path, file_->target()))) {
    throw InputError(path + ": the output " + path_ + " too; expected a journal apart from the output");
  }
  return std::make_unique<Journal>(path, identity, restart, "add --restart");
}

PanelRecord RecordIn(Journal* journal, std::size_t parts, const std::string& unit) {
  PanelRecord record;
  if (journal != nullptr) {
    record.recovered = journal->recovered();
    // The count is capped at the run's parts: 45 recovered records in a run of 40 are told as 40
    // of 40.
    if (!record.recovered.empty()) {
      // On standard error whatever it is, so that a log says the run was
      // not made in one go.
      WriteStderr("structpf: resumed " + std::to_string(std::min(record.recovered.size(), parts)) + " of " +
                  Counted(parts, unit) + " from " + journal->path() + "\n");
    }
    // Holds the bare pointer, so the journal must outlive the record.
    record.append = [journal](const std::string& payload) { journal->Append(payload); };
  }
  return record;
}

void WriteStdout(const std::string& text) {
  // stdout is buffered, so a full disk may show only at a later write or at FlushStdout.
  if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size()) {
    throw std::system_error(errno, std::generic_category(), "writing to standard output failed");
  }
}

void FlushStdout() {
  // ferror also catches an earlier failed write, which a flush with nothing left to send would not
  // report.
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
  // Text that fills the width still gets one space, so that neighbouring columns stay apart: at
  // width 4, "ab" becomes "ab" and two spaces, "abcd" becomes "abcd" and one.
  return text.size() >= width ? text + " " : text + std::string(width - text.size(), ' ');
}

// `failed` must not exceed `total`: the subtraction is unsigned and would wrap to a huge count.
std::string Tally(std::size_t total, const std::string& unit, const std::string& done, std::size_t failed) {
  return Counted(total, unit) + ": " + std::to_string(total - failed) + " " + done + ", " + std::to_string(failed) +
         " failed";
}

}  // namespace structpf::cli
