/*
 * Reads the firms a panel command works on, picks out those of its shard, and describes each part
 * of the result in columns, messages and tallies. A file of one firm is put into the same
 * PanelFile form as a panel, so later steps need not tell them apart. The order matters:
 * ReadFirms, then CountSteps on all the firms, then TakeShard, which empties the file's list of
 * firms; PartColumns then pairs the firms taken with the rows left in the file by position.
 * CountParts and RecordOf supply the journal's progress message, and the tallies account for
 * skipped windows.
 */
#include "panel_input.hpp"

#include <algorithm>

#include "data/dates.hpp"
#include "data/input_error.hpp"
#include "data/number_text.hpp"
#include "data/run_settings.hpp"
#include "estimation/result_columns.hpp"
#include "output.hpp"
#include "terminal.hpp"

namespace structpf::cli {

PanelFile ReadFirms(const std::string& path, const ColumnFlags& columns, RateUnit rateUnit,
                    const std::string& firmColumn, bool oneFirm, bool keepText) {
  if (!firmColumn.empty()) {
    return ReadPanelTable(path, ColumnFlagValues(columns, firmColumn, rateUnit),
                          ColumnName{firmColumn, "--firm-column NAME"}, {}, keepText);
  }
  FirmFile one = ReadFirmFile(path, OneFirmFormat(ColumnFlagValues(columns, "", rateUnit), oneFirm));
  PanelFile file;
  file.columns = one.columns;
  // Must be read before the table is moved out of `one` below. Being one past the last column, it
  // equals no real index, so PartColumns does not mistake a column of the file for the firm's.
  file.firmColumn = one.table.header.size();
  file.rows.push_back(std::move(one.rows));
  file.table = std::move(one.table);
  file.cells = std::move(one.cells);
  file.firms.push_back(std::move(one.series));
  return file;
}

std::string DateColumnRead(const CsvTable& table, const ModelColumns& columns) {
  return columns.date != kNoColumn ? table.header[columns.date] : std::string();
}

void RefuseMonthsWithoutDates(const PanelFile& file, const Windows& windows, const std::string& window) {
  if (windows.length > 0 && windows.unit == WindowUnit::kMonths && file.columns.date == kNoColumn) {
    throw InputError(file.table.path + ": no column of dates, which windows of calendar months (--window " + window +
                     ") need; expected a column 'date', or another named by --date-column NAME");
  }
}

// Both fields are returned in either case, so a header and its rows have the same columns. The
// check in the lambda also keeps an empty part, whose last lies before its first, from indexing
// the dates.
std::vector<Field> DateFields(const FirmSeries* firm, int first, int last) {
  const auto date = [&](int k) {
    return firm != nullptr && first <= last ? FormatDate(firm->dates[static_cast<std::size_t>(k)]) : std::string();
  };
  return {Text(kFirstDateColumn, date(first)), Text(kLastDateColumn, date(last))};
}

void CountSteps(PanelFile& file, const ColumnFlags& columns, double dt, bool panel, RunRecord& record) {
  // Sets the steps inside file.firms, so it has to run before TakeShard moves the series away.
  const StepChoice steps =
      SetStepsOfFlags(columns, file.firms, file.columns.date != kNoColumn, dt, file.table.path, panel);
  record.RecordSteps(steps.rule, steps.calendar ? &*steps.calendar : nullptr);
}

std::vector<FirmSeries> TakeShard(PanelFile& file, const Shard& shard, const std::string& source, bool panel,
                                  double dt) {
  std::vector<FirmSeries> firms;
  std::vector<std::vector<std::size_t>> rows;
  // Series and rows are moved in step, so that position i means the same firm in the returned
  // vector and in file.rows. PartColumns::Fields relies on this when it looks up a cell.
  for (const std::size_t i : ShardMembers(file.firms.size(), shard)) {
    firms.push_back(std::move(file.firms[i]));
    rows.push_back(std::move(file.rows[i]));
  }
  // Drops the moved-from series together with the firms of other shards; from here on the returned
  // vector is the one to use.
  file.firms.clear();
  file.rows = std::move(rows);
  for (const FirmSeries& firm : firms) {
    WarnOfUnits(source, firm, panel, dt);
  }
  return firms;
}

// Keeps references to `file` and `firms`, so both must outlive this object and keep their order.
PartColumns::PartColumns(const PanelFile& file, const std::vector<FirmSeries>& firms, bool panel,
                         const Windows& windows)
    : file_(file),
      firms_(firms),
      panel_(panel),
      windowed_(windows.length > 0),
      monthly_(windows.length > 0 && windows.unit == WindowUnit::kMonths) {
  // Without windows the loop ends at once and carried_ stays empty, which leaves Fields and
  // RefuseClash no columns to add or check.
  for (std::size_t c = 0; windowed_ && c < file.table.header.size(); ++c) {
    if (!file.columns.Reads(c) && c != file.columns.date && c != file.firmColumn) {
      carried_.push_back(c);
    }
  }
}

void PartColumns::RefuseClash(const std::vector<std::string>& header) const {
  for (const std::size_t c : carried_) {
    for (const char* end : {"first_", "last_"}) {
      const std::string name = end + file_.table.header[c];
      // `header` already holds the carried names, so one occurrence is expected and a second is
      // the clash. A carried column "obs" makes first_obs, which the window's own first_obs has
      // taken: the count is 2.
      if (std::count(header.begin(), header.end(), name) > 1) {
        throw InputError(CellPlace(file_.table.path, 1, c + 1, file_.table.header[c]) +
                         ": a window's row carries it as " + name + ", a column the rows have already; expected "
                         "another name for this column");
      }
    }
  }
}

// Which fields appear, and in what order, depends on the file and the settings but not on `place`,
// so the header made with a null place lines up with the rows.
std::vector<Field> PartColumns::Fields(const std::string* id, const PartPlace* place) const {
  std::vector<Field> fields;
  if (panel_) {
    fields.push_back(Text(kResultFirm, id != nullptr ? *id : ""));
  }
  if (windowed_) {
    // Positions are 0-based inside and 1-based in the output: a window over 0 to 199 is written as
    // 1 and 200.
    fields.push_back(Int(kResultFirstObs, place != nullptr ? place->first + 1 : 0));
    fields.push_back(Int(kResultLastObs, place != nullptr ? place->last + 1 : 0));
  }
  if (file_.columns.date != kNoColumn) {
    const std::vector<Field> dates = place != nullptr ? DateFields(&firms_[place->firm], place->first, place->last)
                                                      : DateFields(nullptr, 0, -1);
    fields.insert(fields.end(), dates.begin(), dates.end());
  }
  // The columns come grouped by end, not by name: carried columns a and b give first_a, first_b,
  // last_a, last_b.
  for (const char* end : {"first_", "last_"}) {
    for (const std::size_t c : carried_) {
      std::string text;
      if (place != nullptr && place->last >= place->first) {
        const int k = end[0] == 'f' ? place->first : place->last;
        // k counts the firm's observations; file_.rows translates it into the row of the table
        // where the cell's text is kept.
        text = file_.cells.Field(file_.rows[place->firm][static_cast<std::size_t>(k)], c);
      }
      fields.push_back(Text(end + file_.table.header[c], text));
    }
  }
  return fields;
}

// Positions 0 to 249 of firm A in a panel read "firm 'A', window at observations 1 to 250".
// Without windows the span is left out.
std::string PartColumns::Name(const std::string& id, const PartPlace& place) const {
  std::string name = panel_ ? "firm '" + id + "'" : "the firm";
  const std::string span = "observations " + std::to_string(place.first + 1) + " to " + std::to_string(place.last + 1);
  if (monthly_) {
    name += ", window ending " + FormatDate(firms_[place.firm].dates[static_cast<std::size_t>(place.last)]) + " (" +
            span + ")";
  } else if (windowed_) {
    name += ", window at " + span;
  }
  return name;
}

// Anything that should keep a run from resuming another's journal must enter the identity here or
// through `more`. The column flags go in as the user gave them. The result is null where
// OpenJournal keeps no journal.
std::unique_ptr<Journal> PanelJournal(const Destination& out, const std::string& journalPath,
                                      const std::vector<Field>& settingFields, const ColumnFlags& columns,
                                      const std::string& rateUnit, bool restart, const RunIdentity& more) {
  RunIdentity identity;
  for (const Field& f : settingFields) {
    identity.emplace_back(f.name, f.text);
  }
  identity.emplace_back("equity_column", columns.equity);
  identity.emplace_back("debt_column", columns.debt);
  identity.emplace_back("maturity_column", columns.maturity);
  identity.emplace_back("delimiter", columns.delimiter);
  identity.emplace_back("rate_unit", rateUnit);
  identity.insert(identity.end(), more.begin(), more.end());
  return out.OpenJournal(journalPath, identity, restart);
}

// Must be given the same firms, windows and minimum as the run itself, or the progress and the
// tally would count different parts.
PartCount CountParts(const std::vector<FirmSeries>& firms, const Windows& windows, int minObservations) {
  PartCount count;
  for (const FirmSeries& firm : firms) {
    const WindowLayout layout = LayOutWindows(firm, windows, minObservations);
    count.parts += layout.parts.size();
    count.skipped += layout.skipped;
  }
  return count;
}

PanelRecord RecordOf(Journal* journal, const PartCount& count, const Windows& windows) {
  return RecordIn(journal, count.parts, windows.length > 0 ? "window" : "firm");
}

namespace {

std::string SkippedText(const PartCount& count, int minObservations) {
  // The larger of the two minimums is named, so an N below kMinEstimationObservations is not
  // reported as the limit.
  return ", " + std::to_string(count.skipped) + " skipped with fewer than " +
         std::to_string(std::max(minObservations, kMinEstimationObservations)) + " observations (--min-observations N)";
}

}  // namespace

// `results` leaves out the skipped windows, so they are added back for the total: 20 results, 2 of
// them failed, and 5 skipped read "25 windows: 18 estimated, 2 failed, 5 skipped ...".
std::string PanelTally(std::size_t results, std::size_t failed, const PartCount& count, const std::string& unit,
                       const std::string& done, int minObservations) {
  if (count.skipped == 0) {
    return Tally(results, unit, done, failed);
  }
  return Counted(results + count.skipped, unit) + ": " + std::to_string(results - failed) + " " + done + ", " +
         std::to_string(failed) + " failed" + SkippedText(count, minObservations);
}

// "With a row" covers all the results, failed ones included, as this function is not told how many
// failed.
void TellSkipped(std::size_t results, const PartCount& count, const std::string& unit, int minObservations) {
  if (count.skipped > 0) {
    WriteStderr("structpf: " + Counted(results + count.skipped, unit) + ": " + std::to_string(results) +
                " with a row" + SkippedText(count, minObservations) + "\n");
  }
}

}  // namespace structpf::cli
