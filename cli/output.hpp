#pragma once

#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "data/journal.hpp"
#include "data/output_file.hpp"
#include "estimation/panel.hpp"

namespace structpf::cli {

// Where a command's rows go: the target of --out (an OutputFile, made at
// once, so that a path that is refused or cannot be written is refused before
// any work), or standard output when no path is given. The rows are appended
// as they are made and the output committed at the end.
class Destination {
 public:
  // `inputs`: every file the command reads (empty names are skipped); an
  // output, or a journal, that is one of them is refused.
  Destination(const std::string& path, const std::vector<std::string>& inputs);

  // Whether --out was given (a file or a stream), rather than standard output.
  bool isFile() const { return file_ != nullptr; }
  // The output given by --out, for a writer that takes one (one that may
  // start it again); needs isFile().
  OutputFile& file() { return *file_; }

  void Append(const std::string& text);
  void Commit();
  // Append(text), then Commit().
  void Write(const std::string& text);

  // The journal of a panel run whose rows go here: at `journalPath` where
  // given (--journal), else beside a regular output file as OUT.journal. A
  // run to a stream or to standard output without --journal keeps none; one
  // whose --out names a stream says so on standard error, as it cannot
  // resume. A journal of another identity is refused unless `restart`,
  // which discards it; so is a journal that is one of the inputs or the
  // output itself.
  std::unique_ptr<Journal> OpenJournal(const std::string& journalPath, const RunIdentity& identity,
                                       bool restart) const;

 private:
  std::string path_;
  std::vector<std::string> inputs_;
  std::unique_ptr<OutputFile> file_;
};

// A panel's record kept in `journal`: the parts it recovered, and each part
// appended as it finishes. Without a journal, nothing is recovered or kept.
// A resumed run says so on standard error: "resumed 20 of 40 windows from
// OUT.journal", of the run's `parts`, each a `unit`.
PanelRecord RecordIn(Journal* journal, std::size_t parts, const std::string& unit);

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

// The outcome of a run of many parts: "4 firms: 2 estimated, 2 failed", the
// unit counted with `total`, `done` the verb of those that went well.
std::string Tally(std::size_t total, const std::string& unit, const std::string& done, std::size_t failed);

}  // namespace structpf::cli
