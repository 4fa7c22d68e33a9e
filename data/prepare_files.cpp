#include "prepare_files.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <exception>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "csv.hpp"
#include "dates.hpp"
#include "input_error.hpp"
#include "number_text.hpp"

namespace structpf {
namespace {

bool Blank(std::string_view text) { return text.find_first_not_of(" \t") == std::string_view::npos; }

// The header's columns as a table for NamedColumn.
CsvTable HeaderOf(const CsvReader& reader) {
  CsvTable table;
  table.path = reader.path();
  table.header = reader.header();
  return table;
}

// "PATH: line L, column C (NAME)" for a column found by its name.
std::string CellOf(const std::string& path, const std::vector<std::string>& header, std::size_t line,
                   const std::string& name) {
  const auto at = std::find(header.begin(), header.end(), name);
  return CellPlace(path, static_cast<int>(line), static_cast<std::size_t>(at - header.begin()) + 1, name);
}

// A cell of numbers: NaN when empty, else a finite number.
double NumberCell(const CsvReader& reader, const CsvRecordView& record, std::size_t column, const char* expected) {
  const std::string_view text = record.fields[column];
  double x = 0.0;
  if (FiniteNumberFault(text, x) == nullptr) {
    return x;
  }
  if (Blank(text)) {
    return std::nan("");
  }
  throw InputError(CellPlace(reader.path(), record.line, column + 1, reader.header()[column]) + ": '" +
                   std::string(text) + "' " + FiniteNumberFault(text, x) + "; expected " + expected +
                   ", or an empty cell");
}

Date DateOf(const CsvReader& reader, const CsvRecordView& record, std::size_t column) {
  Date date;
  if (DateFault(record.fields[column], date) == nullptr) {
    return date;
  }
  return DateCell(record.fields[column], CellPlace(reader.path(), record.line, column + 1, reader.header()[column]));
}

std::string FirmOf(const CsvReader& reader, const CsvRecordView& record, std::size_t column) {
  const std::string_view id = record.fields[column];
  if (Blank(id)) {
    throw InputError(CellPlace(reader.path(), record.line, column + 1, reader.header()[column]) +
                     ": the cell is empty; expected the firm's identifier");
  }
  return std::string(id);
}

std::string FirmName(const std::string& id) { return "firm '" + id + "'"; }

PrepareSource SourceOf(const PrepareFiles& files, const std::vector<std::string>& equityHeader,
                       const std::vector<std::string>& sheetHeader, const std::vector<std::string>& rateHeader) {
  PrepareSource source;
  source.equityCell = [&files, &equityHeader](std::size_t line, const std::string& name) {
    return CellOf(files.equity, equityHeader, line, name);
  };
  source.sheetCell = [&files, &sheetHeader](std::size_t line, const std::string& name) {
    return CellOf(files.balanceSheet, sheetHeader, line, name);
  };
  source.rateCell = [&files, &rateHeader](std::size_t line, const std::string& name) {
    return CellOf(files.rates, rateHeader, line, name);
  };
  source.equityRow = source.sheetRow = source.rateRow = [](std::size_t line) {
    return "line " + std::to_string(line);
  };
  source.equityPrefix = files.equity + ": ";
  source.sheetPrefix = files.balanceSheet + ": ";
  source.ratePrefix = files.rates + ": ";
  source.equity = files.equityValue.name;
  source.price = files.price.name;
  source.shares = files.shares.name;
  source.shortDebt = files.shortDebt.name;
  source.longDebt = files.longDebt.name;
  source.rate = files.rate.name;
  source.percentBy = files.percentBy;
  return source;
}

// Every firm's balance sheets, by identifier.
struct Sheets {
  std::unordered_map<std::string, std::size_t> index;
  std::vector<SheetHistory> histories;
  std::vector<char> matched;  // a firm of the equity file has them
};

Sheets ReadSheets(const PrepareFiles& files, const PrepareSettings& settings, const PrepareSource& source,
                  std::vector<std::string>& header) {
  CsvReader reader(files.balanceSheet);
  header = reader.header();
  const CsvTable table = HeaderOf(reader);
  const std::size_t firm = NamedColumn(table, files.firm);
  const std::size_t date = NamedColumn(table, files.sheetDate);
  const std::size_t shortDebt = NamedColumn(table, files.shortDebt);
  const std::size_t longDebt = NamedColumn(table, files.longDebt);
  Sheets sheets;
  std::vector<std::string> ids;
  std::vector<std::vector<BalanceSheetRow>> rows;
  CsvRecordView record;
  while (reader.Next(record)) {
    const auto [it, added] = sheets.index.try_emplace(FirmOf(reader, record, firm), ids.size());
    if (added) {
      ids.push_back(it->first);
      rows.emplace_back();
    }
    rows[it->second].push_back(BalanceSheetRow{DateOf(reader, record, date),
                                               NumberCell(reader, record, shortDebt, "a debt of 0 or more"),
                                               NumberCell(reader, record, longDebt, "a debt of 0 or more"),
                                               static_cast<std::size_t>(record.line)});
  }
  for (std::size_t f = 0; f < rows.size(); ++f) {
    sheets.histories.push_back(MakeSheetHistory(std::move(rows[f]), settings, source, FirmName(ids[f])));
  }
  sheets.matched.assign(ids.size(), 0);
  return sheets;
}

RateHistory ReadRates(const PrepareFiles& files, const PrepareSettings& settings, const PrepareSource& source,
                      std::vector<std::string>& header) {
  CsvReader reader(files.rates);
  header = reader.header();
  const CsvTable table = HeaderOf(reader);
  const std::size_t date = NamedColumn(table, files.rateDate);
  const std::size_t rate = NamedColumn(table, files.rate);
  std::vector<RateRow> rows;
  CsvRecordView record;
  while (reader.Next(record)) {
    const double r = NumberCell(reader, record, rate, "a rate");
    // A date without a rate (a holiday of the rate's market) is no rate.
    if (!std::isnan(r)) {
      rows.push_back(RateRow{DateOf(reader, record, date), r, static_cast<std::size_t>(record.line)});
    }
  }
  return MakeRateHistory(std::move(rows), settings, source);
}

// One firm's equity rows, read; seq counts the firms from 0.
struct Job {
  std::size_t seq;
  std::string id;
  std::vector<EquityRow> rows;
  const SheetHistory* sheets;
};

// A firm joined: its rows as CSV, and its counts for the summary.
struct Result {
  std::string text;
  std::size_t written = 0;
  std::array<std::size_t, kDropReasons> dropped{};
  std::exception_ptr error;
};

// The panel's CSV rows of one firm.
void AppendRows(std::string& text, const std::string& id, const PreparedFirm& firm, double maturity) {
  const std::string firmField = CsvField(id) + ",";
  const std::string maturityField = "," + FormatNumber(maturity);
  text.reserve(text.size() + firm.dates.size() * (firmField.size() + 64));
  // Debt and rate stay for months: their text is made once per change.
  std::string debtField, rateField;
  for (std::size_t k = 0; k < firm.dates.size(); ++k) {
    text += firmField;
    text += FormatDate(firm.dates[k]);
    text += ',';
    AppendNumber(text, firm.equity[k]);
    if (k == 0 || firm.debt[k] != firm.debt[k - 1]) {
      debtField = ",";
      AppendNumber(debtField, firm.debt[k]);
    }
    text += debtField;
    text += maturityField;
    if (!firm.rate.empty()) {
      // Bit for bit, so that a change of sign of a zero rate is written.
      if (k == 0 || std::memcmp(&firm.rate[k], &firm.rate[k - 1], sizeof(double)) != 0) {
        rateField = ",";
        AppendNumber(rateField, firm.rate[k]);
      }
      text += rateField;
    }
    text += '\n';
  }
}

// Firms joined on worker threads and written in their order by a writer
// thread, with at most `limit` firms read and not yet written, so that
// memory holds a few firms whatever the file's size. A firm that fails
// stops the run; the failure reported is the first in the order of the
// firms, as on one thread.
class Pipeline {
 public:
  Pipeline(int threads, std::size_t limit, const RateHistory* rates, const PrepareSettings& settings,
           const PrepareSource& source, OutputFile& out, PrepareOutcome& outcome)
      : limit_(limit), rates_(rates), settings_(settings), source_(source), out_(out), outcome_(outcome) {
    try {
      for (int t = 0; t < threads; ++t) {
        workers_.emplace_back([this] { Work(); });
      }
      writer_ = std::thread([this] { Write(); });
    } catch (...) {
      Stop();
      throw;
    }
  }

  ~Pipeline() { Stop(); }
  Pipeline(const Pipeline&) = delete;
  Pipeline& operator=(const Pipeline&) = delete;

  // Queues a firm; waits while `limit` firms are under way. False once the
  // run has failed: the caller stops reading.
  bool Push(Job job) {
    std::unique_lock<std::mutex> lock(mutex_);
    room_.wait(lock, [&] { return pushed_ - written_ < limit_ || failed_; });
    if (failed_) {
      return false;
    }
    ++pushed_;
    jobs_.push_back(std::move(job));
    work_.notify_one();
    return true;
  }

  // Waits for every firm queued to be written; rethrows the failure.
  void Finish() {
    Stop();
    if (error_) {
      std::rethrow_exception(error_);
    }
  }

 private:
  void Stop() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      closed_ = true;
    }
    work_.notify_all();
    done_.notify_all();
    for (std::thread& t : workers_) {
      if (t.joinable()) {
        t.join();
      }
    }
    if (writer_.joinable()) {
      writer_.join();
    }
  }

  void Work() {
    for (;;) {
      Job job;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        work_.wait(lock, [&] { return !jobs_.empty() || closed_ || failed_; });
        if (jobs_.empty() || failed_) {
          return;
        }
        job = std::move(jobs_.front());
        jobs_.pop_front();
      }
      Result result;
      try {
        const PreparedFirm firm =
            PrepareFirm(std::move(job.rows), job.sheets, rates_, settings_, source_, FirmName(job.id));
        AppendRows(result.text, job.id, firm, settings_.maturity);
        result.written = firm.dates.size();
        result.dropped = firm.dropped;
      } catch (...) {
        result.error = std::current_exception();
      }
      std::lock_guard<std::mutex> lock(mutex_);
      results_.emplace(job.seq, std::make_pair(std::move(job.id), std::move(result)));
      done_.notify_all();
    }
  }

  void Write() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      done_.wait(lock, [&] { return results_.count(written_) > 0 || (closed_ && written_ == pushed_) || failed_; });
      const auto next = results_.find(written_);
      if (failed_ || next == results_.end()) {
        return;
      }
      auto [id, result] = std::move(next->second);
      results_.erase(next);
      if (result.error) {
        Fail(result.error);
        return;
      }
      lock.unlock();
      std::exception_ptr error;
      try {
        out_.Append(result.text);
      } catch (...) {
        error = std::current_exception();
      }
      lock.lock();
      if (error) {
        Fail(error);
        return;
      }
      outcome_.firms.push_back(PrepareOutcome::Firm{FirmName(id), result.written, result.dropped});
      ++written_;
      room_.notify_all();
    }
  }

  // Under the lock.
  void Fail(std::exception_ptr error) {
    error_ = error;
    failed_ = true;
    room_.notify_all();
    work_.notify_all();
  }

  const std::size_t limit_;
  const RateHistory* const rates_;
  const PrepareSettings& settings_;
  const PrepareSource& source_;
  OutputFile& out_;
  PrepareOutcome& outcome_;
  std::mutex mutex_;
  std::condition_variable work_, done_, room_;
  std::deque<Job> jobs_;
  std::map<std::size_t, std::pair<std::string, Result>> results_;
  std::size_t pushed_ = 0;
  std::size_t written_ = 0;
  bool closed_ = false;
  bool failed_ = false;
  std::exception_ptr error_;
  std::vector<std::thread> workers_;
  std::thread writer_;
};

// Where the equity file's columns stand.
struct EquityColumns {
  std::size_t firm, date, value, shares;
};

// A firm whose rows come back after another firm's: where it was before.
struct SplitFirm {
  std::string id;
  int line;          // where it comes back
  int before;        // the last line of its earlier rows
};

// Reads the equity file in its order (its header into `header`), handing
// each firm to `emit` as soon as its rows end. With `grouped` false every
// row is held and the firms are handed over at the end of the file, in the
// order of their first rows. Returns a firm whose rows come back, when
// `grouped` (nothing is then handed over after it).
template <class Emit>
std::optional<SplitFirm> ReadEquity(const PrepareFiles& files, const PrepareSettings& settings, bool grouped,
                                    std::vector<std::string>& header, const Emit& emit) {
  CsvReader reader(files.equity);
  header = reader.header();
  const CsvTable table = HeaderOf(reader);
  EquityColumns c{NamedColumn(table, files.firm), NamedColumn(table, files.date),
                  NamedColumn(table, settings.fromPrice ? files.price : files.equityValue), 0};
  if (settings.fromPrice) {
    c.shares = NamedColumn(table, files.shares);
  }
  const char* const valueExpected = settings.fromPrice ? "a price" : "an equity value";
  // Each firm read so far: its place in the order, and its last line.
  std::unordered_map<std::string, std::pair<std::size_t, int>> seen;
  std::vector<std::string> ids;
  std::vector<std::vector<EquityRow>> held(grouped ? 1 : 0);
  std::pair<std::size_t, int>* current = nullptr;
  std::string currentId;
  const auto close = [&] {
    if (current != nullptr) {
      // The next firm most likely has about as many rows.
      const std::size_t size = held[0].size();
      emit(currentId, std::move(held[0]));
      held[0] = {};
      held[0].reserve(size);
    }
  };
  CsvRecordView record;
  while (reader.Next(record)) {
    std::vector<EquityRow>* rows = nullptr;
    if (!grouped || current == nullptr || record.fields[c.firm] != currentId) {
      std::string id = FirmOf(reader, record, c.firm);
      const auto [it, added] = seen.try_emplace(std::move(id), ids.size(), 0);
      if (added) {
        ids.push_back(it->first);
        if (!grouped) {
          held.emplace_back();
        }
      } else if (grouped) {
        return SplitFirm{it->first, record.line, it->second.second};
      }
      if (grouped) {
        close();
        currentId = it->first;
      }
      current = &it->second;
    }
    rows = &held[grouped ? 0 : current->first];
    rows->push_back(EquityRow{DateOf(reader, record, c.date), NumberCell(reader, record, c.value, valueExpected),
                              settings.fromPrice ? NumberCell(reader, record, c.shares, "a number of shares")
                                                 : std::nan(""),
                              static_cast<std::size_t>(record.line)});
    current->second = record.line;
  }
  if (grouped) {
    close();
  } else {
    for (std::size_t f = 0; f < ids.size(); ++f) {
      emit(ids[f], std::move(held[f]));
      held[f] = {};
    }
  }
  return std::nullopt;
}

std::string Header(bool withRates) {
  std::vector<std::string> names(std::begin(kPreparedColumns), std::end(kPreparedColumns) - (withRates ? 0 : 1));
  std::string text;
  AppendCsvRecord(text, names);
  return text;
}

// Thrown out of the reading once the pipeline has failed.
struct Stopped {};

bool IsRegularFile(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

}  // namespace

PrepareOutcome PrepareFromFiles(const PrepareFiles& files, const PrepareSettings& settings, OutputFile& out,
                                int threads) {
  std::vector<std::string> equityHeader, sheetHeader, rateHeader;
  const PrepareSource source = SourceOf(files, equityHeader, sheetHeader, rateHeader);
  Sheets sheets = ReadSheets(files, settings, source, sheetHeader);
  const bool withRates = !files.rates.empty();
  RateHistory rates;
  if (withRates) {
    rates = ReadRates(files, settings, source, rateHeader);
  }
  // Beside the reader and the writer, which are one each, four joining and
  // formatting firms keep up with them; more only wait.
  const int workers =
      threads > 0 ? threads : std::clamp(static_cast<int>(std::thread::hardware_concurrency()) - 2, 1, 4);

  for (const bool grouped : {true, false}) {
    PrepareOutcome outcome;
    std::fill(sheets.matched.begin(), sheets.matched.end(), 0);
    out.Append(Header(withRates));
    Pipeline pipeline(workers, 4 * static_cast<std::size_t>(workers), withRates ? &rates : nullptr, settings,
                      source, out, outcome);
    std::size_t seq = 0;
    std::optional<SplitFirm> split;
    try {
      const auto emit = [&](const std::string& id, std::vector<EquityRow>&& rows) {
        const auto it = sheets.index.find(id);
        const SheetHistory* history = nullptr;
        if (it != sheets.index.end()) {
          history = &sheets.histories[it->second];
          sheets.matched[it->second] = 1;
        }
        if (!pipeline.Push(Job{seq++, id, std::move(rows), history})) {
          throw Stopped{};
        }
      };
      split = ReadEquity(files, settings, grouped, equityHeader, emit);
    } catch (const Stopped&) {
      pipeline.Finish();  // rethrows the firm's failure
    } catch (...) {
      // A firm read earlier that failed comes first.
      pipeline.Finish();
      throw;
    }
    pipeline.Finish();
    if (!split) {
      outcome.unmatchedSheetFirms =
          static_cast<std::size_t>(std::count(sheets.matched.begin(), sheets.matched.end(), 0));
      return outcome;
    }
    if (!IsRegularFile(files.equity) || !out.Rewind()) {
      throw InputError(files.equity + ": line " + std::to_string(split->line) + ": firm '" + split->id +
                       "' again after other firms' rows (its rows before end at line " +
                       std::to_string(split->before) + "); expected each firm's rows together, as in a file " +
                       "sorted by firm, when the equity file or the output is not a regular file");
    }
  }
  return {};
}

}  // namespace structpf
