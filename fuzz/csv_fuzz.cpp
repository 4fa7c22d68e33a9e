// libFuzzer target: the command-line program's readers of input files, on a
// file holding the fuzzer's bytes.
//
// Each reader (the CSV table, a firm's file, a panel, a particle file) must
// either return data that meets its format's promises or refuse with an
// InputError whose message names the file; any other exception, a crash, a
// sanitizer report or a leak is a finding. A table that was read must also
// come back unchanged when written out with AppendCsvRecord and read again,
// a firm's records kept as text (CsvRows) must give back the table's fields,
// and every number that ParseNumber accepts must come back to the same bits
// from the text FormatNumber makes of it.

#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "data/csv.hpp"
#include "data/firm_table.hpp"
#include "data/input_error.hpp"
#include "data/number_text.hpp"

namespace {

[[noreturn]] void Fail(const char* what, const std::string& detail = {}) {
  std::fprintf(stderr, "csv_fuzz: %s%s%s\n", what, detail.empty() ? "" : ": ", detail.c_str());
  std::abort();
}

// A folder of this process's own for the input files, removed at exit.
class ScratchFolder {
 public:
  ScratchFolder() {
    const char* base = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
    std::string pattern = std::string(base) + "/structpf-csv-fuzz-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) {
      Fail("cannot make a scratch folder", pattern);
    }
    folder_ = pattern;
    input_ = folder_ + "/input.csv";
    again_ = folder_ + "/again.csv";
  }
  ~ScratchFolder() {
    std::remove(input_.c_str());
    std::remove(again_.c_str());
    rmdir(folder_.c_str());
  }
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;

  const std::string& input() const { return input_; }
  const std::string& again() const { return again_; }

 private:
  std::string folder_;
  std::string input_;
  std::string again_;
};

void Write(const std::string& path, const void* data, std::size_t size) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr || std::fwrite(data, 1, size, f) != size || std::fclose(f) != 0) {
    Fail("cannot write the input file", path);
  }
}

// Runs one reader; an InputError is a refusal and must name the file.
template <typename Read>
bool Refused(const std::string& path, Read read) {
  try {
    read();
    return false;
  } catch (const structpf::InputError& e) {
    if (std::string_view(e.what()).substr(0, path.size()) != path) {
      Fail("a refusal that does not name the file", e.what());
    }
    return true;
  } catch (const std::exception& e) {
    Fail("an exception other than InputError", e.what());
  }
}

bool Blank(char c) { return c == ' ' || c == '\t'; }

void CheckTable(const structpf::CsvTable& table, const ScratchFolder& scratch) {
  const std::size_t columns = table.header.size();
  if (columns == 0) {
    Fail("a table without columns");
  }
  for (std::size_t c = 0; c < columns; ++c) {
    const std::string& name = table.header[c];
    if (name.empty() || Blank(name.front()) || Blank(name.back())) {
      Fail("a header name empty or with blanks around it", name);
    }
    for (std::size_t d = 0; d < c; ++d) {
      if (table.header[d] == name) {
        Fail("a header name twice", name);
      }
    }
  }
  int line = 1;
  for (const structpf::CsvRecord& row : table.rows) {
    if (row.fields.size() != columns) {
      Fail("a row with another number of fields than the header");
    }
    if (row.line <= line) {
      Fail("row lines not ascending");
    }
    line = row.line;
  }

  std::string text;
  structpf::AppendCsvRecord(text, table.header);
  for (const structpf::CsvRecord& row : table.rows) {
    structpf::AppendCsvRecord(text, row.fields);
  }
  Write(scratch.again(), text.data(), text.size());
  structpf::CsvTable again;
  if (Refused(scratch.again(), [&] { again = structpf::ReadCsv(scratch.again()); })) {
    Fail("a table written out is refused when read again", text);
  }
  if (again.header != table.header || again.rows.size() != table.rows.size()) {
    Fail("a table written out reads back with another header or row count", text);
  }
  for (std::size_t r = 0; r < table.rows.size(); ++r) {
    if (again.rows[r].fields != table.rows[r].fields) {
      Fail("a table written out reads back with other fields", text);
    }
  }
}

void CheckSeries(const structpf::FirmSeries& series) {
  const std::size_t n = series.equity.size();
  if (series.debt.size() != n || series.maturity.size() != n) {
    Fail("series of different lengths");
  }
  for (std::size_t k = 0; k < n; ++k) {
    for (const double x : {series.equity[k], series.debt[k], series.maturity[k]}) {
      if (!(std::isfinite(x) && x > 0)) {
        Fail("a value that is not positive and finite");
      }
    }
  }
}

void CheckNumber(std::string_view text) {
  double x = 0;
  if (!structpf::ParseNumber(text, x)) {
    return;
  }
  const std::string shown = structpf::FormatNumber(x);
  double back = 0;
  if (!structpf::ParseNumber(shown, back)) {
    Fail("FormatNumber's text is refused by ParseNumber", shown);
  }
  if (std::isnan(x) ? !std::isnan(back) : std::memcmp(&x, &back, sizeof x) != 0) {
    Fail("a number does not come back to its bits", shown);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const ScratchFolder scratch;
  const std::string& path = scratch.input();
  Write(path, data, size);

  structpf::CsvTable table;
  const bool refused = Refused(path, [&] { table = structpf::ReadCsv(path); });
  if (!refused) {
    CheckTable(table, scratch);
  }
  // Read in blocks of a few bytes, every record cut somewhere: the same
  // records, or the same refusal.
  std::vector<structpf::CsvRecord> small;
  std::vector<std::string> smallHeader;
  const bool smallRefused = Refused(path, [&] {
    structpf::CsvReader reader(path, {}, 5);
    smallHeader = reader.header();
    structpf::CsvRecordView record;
    while (reader.Next(record)) {
      small.push_back({record.line, {record.fields.begin(), record.fields.end()}});
    }
  });
  if (smallRefused != refused ||
      (!refused && (smallHeader != table.header || small.size() != table.rows.size()))) {
    Fail("a file read in small blocks reads otherwise");
  }
  for (std::size_t r = 0; !refused && r < small.size(); ++r) {
    if (small[r].line != table.rows[r].line || small[r].fields != table.rows[r].fields) {
      Fail("a record read in small blocks reads otherwise");
    }
  }

  structpf::FirmFile firm;
  if (!Refused(path, [&] { firm = structpf::ReadFirmFile(path, {}, {"logLik", "meanV"}); })) {
    CheckSeries(firm.series);
    if (firm.series.equity.empty() || firm.cells.size() != firm.series.equity.size()) {
      Fail("a firm without observations, or rows that do not match them");
    }
    for (std::size_t i = 0; i < firm.cells.size(); ++i) {
      if (i >= table.rows.size() || firm.cells.Fields(i) != table.rows[i].fields) {
        Fail("a record kept as text reads back as other fields");
      }
    }
    for (const std::string& name : firm.table.header) {
      if (name == "logLik" || name == "meanV") {
        Fail("a reserved column carried through", name);
      }
    }
    if (firm.table.header[firm.columns.equity] != "equity" || firm.table.header[firm.columns.debt] != "debt" ||
        firm.table.header[firm.columns.maturity] != "maturity") {
      Fail("a model column found under another name");
    }
  }

  std::vector<structpf::FirmSeries> panel;
  if (!Refused(path, [&] { panel = structpf::ReadPanelFile(path, {}, {"firm", ""}); })) {
    std::size_t observations = 0;
    for (const structpf::FirmSeries& series : panel) {
      if (series.id.find_first_not_of(" \t") == std::string::npos || series.equity.empty()) {
        Fail("a firm of a panel without identifier or observations");
      }
      CheckSeries(series);
      observations += series.equity.size();
    }
    if (panel.empty() || observations != table.rows.size()) {
      Fail("a panel whose observations do not add up to the table's rows");
    }
  }

  std::vector<double> particles;
  if (!Refused(path, [&] { particles = structpf::ReadParticleFile(path); })) {
    if (particles.empty()) {
      Fail("no particles");
    }
    for (const double x : particles) {
      if (!std::isfinite(x)) {
        Fail("a particle that is not finite");
      }
    }
  }

  CheckNumber(std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}
