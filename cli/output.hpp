#pragma once

#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "data/journal.hpp"
#include "data/output_file.hpp"
#include "estimation/panel.hpp"

namespace structpf::cli {

// Where a command's rows go: the target of --out (an OutputFile, made at
// once, so that a path that is refused or cannot be written is refused before
// any work), or standard output when no path is given.
class Destination {
 public:
  explicit Destination(const std::string& path);
  bool isFile() const { return file_ != nullptr; }
  // The whole output at once: Append(text), then Finish().
  void Write(const std::string& text);
  // Part of the output, after the parts before: a file shows none of it
  // before Finish, a stream gets it now.
  void Append(const std::string& text);
  // The end of the output: a file is put in place (OutputFile::Commit).
  void Finish();

 private:
  std::unique_ptr<OutputFile> file_;
};

// The journal of a panel run whose rows go to `out`, beside it as
// OUT.journal: only where `out` names a file (not a terminal, a pipe or a
// descriptor); null otherwise. A journal of another identity is refused
// unless `restart`, which discards it.
std::unique_ptr<Journal> JournalBeside(const std::string& out, const RunIdentity& identity, bool restart);

// A panel's record kept in `journal`: the parts it recovered, and each part
// appended as it finishes. Without a journal, nothing is recovered or kept.
PanelRecord RecordIn(Journal* journal);

// Writes to standard output; throws std::system_error when that fails (a
// closed pipe, a full disk), so that a lost result is not reported as success.
void WriteStdout(const std::string& text);
void FlushStdout();

// JSON objects keep their fields in the order written, as the tables do.
using Json = nlohmann::ordered_json;

// A number for JSON: itself when finite (nlohmann-json writes the shortest
// text that reads back exactly), else the text "inf", "-inf" or "nan", which
// JSON has no number for.
Json JsonNumber(double x);

// Pads to `width` characters on the right.
std::string Pad(const std::string& text, std::size_t width);

}  // namespace structpf::cli
