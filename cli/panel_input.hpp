#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "column_flags.hpp"
#include "data/firm_table.hpp"
#include "data/journal.hpp"
#include "data/shard.hpp"
#include "estimation/panel.hpp"
#include "fields.hpp"
#include "output.hpp"
#include "setting_fields.hpp"

// The input and the journal of a command over a panel's firms (estimate,
// sample): the firms of its shard, the columns a window's row carries, and
// the record of its run beside --out.

namespace structpf::cli {

// The firms of `path`: a panel with a firm column, or else the file's one
// firm (refused where a column of a firm-like name holds several, unless
// oneFirm: OneFirmFormat), as a panel of it whose firm column stands past the
// last; its rates, where it has a column of them, in `rateUnit`. With
// keepText the table's cells are kept, for the columns a window carries.
PanelFile ReadFirms(const std::string& path, const ColumnFlags& columns, RateUnit rateUnit,
                    const std::string& firmColumn, bool oneFirm, bool keepText);

// The name of the column the dates were read from, or empty for none.
std::string DateColumnRead(const CsvTable& table, const ModelColumns& columns);

// Windows of calendar months are laid out by the dates: a file without a
// column of them is refused (`window` the text of --window).
void RefuseMonthsWithoutDates(const PanelFile& file, const Windows& windows, const std::string& window);

// The dates of a part's first and last observation, first..last of `firm`
// (first_date, last_date); empty text without a part (a header) or for a part
// of no observations.
std::vector<Field> DateFields(const FirmSeries* firm, int first, int last);

// Each firm's steps by --steps and --calendar (SetStepsOfFlags) at `dt`,
// counted on every firm of the file before a shard is taken, so that a
// firm's steps do not depend on the shard it runs in; recorded in `record`.
void CountSteps(PanelFile& file, const ColumnFlags& columns, double dt, bool panel, RunRecord& record);

// Keeps the firms of the shard alone (and their rows), in order, and takes
// their series out of `file`, each warned of units that cannot be right
// (WarnOfUnits: `source` the input, `panel` whether it names its firms); the
// others are not judged at all.
std::vector<FirmSeries> TakeShard(PanelFile& file, const Shard& shard, const std::string& source, bool panel,
                                  double dt);

// One part of a panel: its firm's position and the 0-based positions of its
// first and last observation.
struct PartPlace {
  std::size_t firm;
  int first;
  int last;
};

// How the rows of a panel's results say which part they are of: the firm
// (in a panel), for windows the window's first and last observation
// (first_obs, last_obs), where the file has dates the part's first and last
// date, and for windows the input's other columns at both (first_NAME,
// last_NAME), which the file must have kept the text of. `firms` are the
// file's firms a part's position counts in (TakeShard's).
class PartColumns {
 public:
  PartColumns(const PanelFile& file, const std::vector<FirmSeries>& firms, bool panel, const Windows& windows);

  // A carried column whose row name (first_NAME, last_NAME) is one the rows
  // of `header` have already (a column date beside the dates of another,
  // first_date; a column obs, first_obs) is refused: the output would hold
  // two columns of one name.
  void RefuseClash(const std::vector<std::string>& header) const;

  // The columns of part `place` of firm `id`; with none, the names alone.
  std::vector<Field> Fields(const std::string* id, const PartPlace* place) const;

  // The same for a part's result (PanelFirmResult, PanelPosterior), or null.
  template <class Part>
  std::vector<Field> Of(const Part* r) const {
    if (r == nullptr) {
      return Fields(nullptr, nullptr);
    }
    const PartPlace place{r->firm, r->first, r->last};
    return Fields(&r->id, &place);
  }

  // The part in messages: "firm 'ID'" (in a file of one firm "the firm"),
  // with ", window at observations A to B" for a window, or for one of
  // months ", window ending DATE (observations A to B)".
  template <class Part>
  std::string Name(const Part& r) const {
    return Name(r.id, PartPlace{r.firm, r.first, r.last});
  }
  std::string Name(const std::string& id, const PartPlace& place) const;

 private:
  const PanelFile& file_;
  const std::vector<FirmSeries>& firms_;
  bool panel_;
  bool windowed_;
  bool monthly_;
  std::vector<std::size_t> carried_;  // the input's columns a window carries: not the model's, the dates or the firm
};

// The journal of a run whose rows go to `out` (Destination::OpenJournal, at
// --journal's `journalPath` or beside the output), its identity the settings
// recorded on every row, how the input was read (its columns, --rate-unit),
// then `more`.
std::unique_ptr<Journal> PanelJournal(const Destination& out, const std::string& journalPath,
                                      const std::vector<Field>& settingFields, const ColumnFlags& columns,
                                      const std::string& rateUnit, bool restart, const RunIdentity& more = {});

// The parts the firms make with `windows` (LayOutWindows), and the windows
// of months skipped for holding fewer than the minimum of observations.
struct PartCount {
  std::size_t parts = 0;
  std::size_t skipped = 0;
};
PartCount CountParts(const std::vector<FirmSeries>& firms, const Windows& windows, int minObservations);

// The panel's record in `journal` (RecordIn), told how many parts there are
// and whether they are firms or windows.
PanelRecord RecordOf(Journal* journal, const PartCount& count, const Windows& windows);

// The tally of a run's `results` parts (`unit` "firm" or "window"), `failed`
// of them failed and the others `done` ("estimated"): Tally's, or with
// skipped windows, which have no row, "48 windows: 30 estimated, 0 failed, 18
// skipped with fewer than 200 observations (--min-observations N)".
std::string PanelTally(std::size_t results, std::size_t failed, const PartCount& count, const std::string& unit,
                       const std::string& done, int minObservations);

// Where the rows go to standard output (or JSON) and no tally is printed,
// the skipped windows are told on standard error, when there are any.
void TellSkipped(std::size_t results, const PartCount& count, const std::string& unit, int minObservations);

}  // namespace structpf::cli
