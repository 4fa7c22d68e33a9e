// The CSV reader and the firm-file checks: the record splitting that real
// files need (quotes, CRLF, a byte order mark), and the place of every fault
// in the message. The command-line tests check the same faults end to end
// with their exit codes.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "data/csv.hpp"
#include "data/csv_rows.hpp"
#include "data/firm_table.hpp"
#include "data/input_error.hpp"
#include "data/test_dir.hpp"

namespace {

using structpf::InputError;

std::string MessageOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const InputError& e) {
    return e.what();
  }
  return "(no error)";
}

TEST(Csv, SplitsQuotedFieldsLineEndsAndByteOrderMark) {
  structpf_test::TestDir dir;
  const std::string path = dir.Write(
      "q.csv",
      "\xEF\xBB\xBF" "date , equity,note\r\n"
      "2020-01-02,24.5,\"a, b\"\r\n"
      "2020-01-03,24.6,\"say \"\"hi\"\"\"\n"
      "2020-01-06,24.7,\"two\nlines\"\n"
      "2020-01-07,24.8,\n"
      "\n\n");
  const structpf::CsvTable t = structpf::ReadCsv(path);
  EXPECT_EQ(t.header, (std::vector<std::string>{"date", "equity", "note"}));
  ASSERT_EQ(t.rows.size(), 4u);
  EXPECT_EQ(t.rows[0].fields, (std::vector<std::string>{"2020-01-02", "24.5", "a, b"}));
  EXPECT_EQ(t.rows[1].fields[2], "say \"hi\"");
  EXPECT_EQ(t.rows[2].fields[2], "two\nlines");
  EXPECT_EQ(t.rows[3].fields[2], "");
  // Lines as in the file: the quoted line end makes the record after it start on line 6.
  EXPECT_EQ(t.rows[0].line, 2);
  EXPECT_EQ(t.rows[2].line, 4);
  EXPECT_EQ(t.rows[3].line, 6);
}

// The reader takes a file a block at a time: a record cut anywhere by the
// end of a block (inside quotes, between '\r' and '\n', in a byte order
// mark) reads the same, and so does a fault.
TEST(Csv, ReadsTheSameRecordsWhereverABlockEnds) {
  structpf_test::TestDir dir;
  const auto records = [](const std::string& path, std::size_t block) {
    std::vector<std::vector<std::string>> out;
    try {
      structpf::CsvReader reader(path, {}, block);
      out.push_back(reader.header());
      structpf::CsvRecordView record;
      while (reader.Next(record)) {
        out.emplace_back(record.fields.begin(), record.fields.end());
        out.back().push_back(std::to_string(record.line));
      }
      out.push_back({reader.Sha256Hex()});
    } catch (const InputError& e) {
      out.push_back({e.what()});
    }
    return out;
  };
  const std::string contents[] = {
      "\xEF\xBB\xBF" "date , equity,note\r\n2020-01-02,24.5,\"a, b\"\r\n2020-01-03,24.6,\"say \"\"hi\"\"\"\r\n"
      "2020-01-06,24.7,\"two\r\nlines\"\n2020-01-07,24.8,\n\n\n",
      "equity\n1\n\n\n2\n\n",
      "a,b\n1,\"2\"x\n",
      "a,b\n1,\"2\n",
      "a,b\n1,2\n\n3,4",
      "a,b\r1,2\r",
  };
  for (const std::string& content : contents) {
    const std::string path = dir.Write("b.csv", content);
    const auto whole = records(path, content.size() + 1);
    for (std::size_t block = 1; block <= content.size(); ++block) {
      ASSERT_EQ(records(path, block), whole) << content << " in blocks of " << block;
    }
  }
  // Lines that end with CR alone are refused, not read as one line.
  const std::string crOnly = dir.Write("b.csv", contents[5]);
  EXPECT_EQ(records(crOnly, 3), (std::vector<std::vector<std::string>>{
                                    {crOnly + ": lines end with CR only; expected lines that end with LF or CR LF "
                                              "(tr '\\r' '\\n' converts such a file)"}}));
}

TEST(Csv, WritesFieldsThatReadBackTheSame) {
  structpf_test::TestDir dir;
  const std::vector<std::string> fields{"plain", "a,b", "say \"hi\"", "two\nlines", "", "cr\r"};
  std::string text;
  // A first name that begins with a byte order mark keeps it: written
  // unquoted, the reader would take it for the file's own mark.
  const std::string marked = "\xEF\xBB\xBF #";
  structpf::AppendCsvRecord(text, {marked, "b", "c", "d", "e", "f"});
  structpf::AppendCsvRecord(text, fields);
  const structpf::CsvTable t = structpf::ReadCsv(dir.Write("w.csv", text));
  EXPECT_EQ(t.header[0], marked);
  ASSERT_EQ(t.rows.size(), 1u);
  EXPECT_EQ(t.rows[0].fields, fields);
}

// Records kept as text: each is the text the writer gives its fields, and
// gives them back, a field at a time too (a record of one empty field, and
// one ending in an empty field, included).
TEST(CsvRows, KeepEachRecordAsTheWritersTextAndGiveItsFieldsBack) {
  const std::vector<std::vector<std::string>> records{
      {"plain", "a,b", "say \"hi\"", "two\nlines", "", "cr\r"}, {""}, {"\"", ",", ""}, {"\xEF\xBB\xBF x", "y"}};
  structpf::CsvRows rows;
  for (const auto& fields : records) {
    rows.Append(fields);
  }
  ASSERT_EQ(rows.size(), records.size());
  for (std::size_t i = 0; i < records.size(); ++i) {
    std::string written;
    structpf::AppendCsvRecord(written, records[i]);
    EXPECT_EQ(std::string(rows.Text(i)) + "\n", written) << i;
    EXPECT_EQ(rows.Fields(i), records[i]) << i;
    for (std::size_t c = 0; c < records[i].size(); ++c) {
      EXPECT_EQ(rows.Field(i, c), records[i][c]) << i << ", " << c;
    }
  }
}

TEST(Csv, RefusesBrokenRecordsWithTheirLine) {
  struct Case {
    const char* content;
    const char* message;
  };
  const Case cases[] = {
      {"", ": the file is empty; expected a header row naming the columns"},
      {"a,,c\n1,2,3\n", ": line 1, column 2: the header has an empty name; expected a name for every column"},
      {"a,b,a\n", ": line 1: the column name 'a' appears twice (columns 1 and 3); expected each name once"},
      {"a,b\n1,2\n1,2,3\n", ": line 3: 3 fields; expected 2 as in the header"},
      {"a,b\n1,2\n1\n", ": line 3: 1 field; expected 2 as in the header"},
      {"a,b\n1,2\n\n1,2\n", ": line 3: the line is blank; expected 2 fields as in the header"},
      {"a,b\n1,\"2\n", ": line 2: a quoted field is not closed; expected a closing '\"'"},
      {"a,b\n1,\"2\"x\n", ": line 2: text after the closing quote of field 2; expected ',' or the end of the line"},
  };
  structpf_test::TestDir dir;
  for (const Case& c : cases) {
    const std::string path = dir.Write("f.csv", c.content);
    EXPECT_EQ(MessageOf([&] { structpf::ReadCsv(path); }), path + c.message) << c.content;
  }
  EXPECT_NE(MessageOf([&] { structpf::ReadCsv(dir.Path("missing.csv")); }).find("cannot be opened"),
            std::string::npos);
}

TEST(Csv, ReadsSemicolonsAndTabsAndSaysWhenTheHeaderIsSeparatedByAnother) {
  structpf_test::TestDir dir;
  const structpf::CsvFormat semicolon{';', ""};
  const structpf::CsvTable s = structpf::ReadCsv(dir.Write("s.csv", "date;note\n2020;\"a;b\"\n"), semicolon);
  EXPECT_EQ(s.header, (std::vector<std::string>{"date", "note"}));
  EXPECT_EQ(s.rows[0].fields, (std::vector<std::string>{"2020", "a;b"}));
  const structpf::CsvTable t = structpf::ReadCsv(dir.Write("t.csv", "a\tb,c\n1\t2,3\n"), {'\t', ""});
  EXPECT_EQ(t.rows[0].fields, (std::vector<std::string>{"1", "2,3"}));

  struct Case {
    const char* content;
    structpf::CsvFormat format;
    std::string message;
  };
  const Case cases[] = {
      {"date;equity;debt\n", {',', "--delimiter"},
       ": line 1: the header is one field when separated by ',' but 3 when separated by ';'; expected fields "
       "separated by ',', or --delimiter ';' for this file"},
      {"date\tequity\n", {',', ""},
       ": line 1: the header is one field when separated by ',' but 2 when separated by tab; expected fields "
       "separated by ','"},
      {"date,equity\n", {';', "--delimiter"},
       ": line 1: the header is one field when separated by ';' but 2 when separated by ','; expected fields "
       "separated by ';', or --delimiter ',' for this file"},
      {"a;b\n1;\"2\"x\n", {';', ""},
       ": line 2: text after the closing quote of field 2; expected ';' or the end of the line"},
  };
  for (const Case& c : cases) {
    const std::string path = dir.Write("f.csv", c.content);
    EXPECT_EQ(MessageOf([&] { structpf::ReadCsv(path, c.format); }), path + c.message) << c.content;
  }
  // A header of one field and no other delimiter in it is a table of one column.
  EXPECT_EQ(structpf::ReadCsv(dir.Write("one.csv", "equity\n1\n")).header, std::vector<std::string>{"equity"});
}

TEST(FirmTable, ReadsTheModelColumnsByNameAndKeepsEveryColumn) {
  structpf_test::TestDir dir;
  const std::string path = dir.Write("firm.csv",
                                     "maturity,id,equity,date,debt\n"
                                     "1,A,24.5,2020-01-02,80\n"
                                     "0.996,A,24.25,2020-01-03,80.5\n");
  const structpf::FirmFile f = structpf::ReadFirmFile(path);
  EXPECT_EQ(f.series.equity, (std::vector<double>{24.5, 24.25}));
  EXPECT_EQ(f.series.debt, (std::vector<double>{80.0, 80.5}));
  EXPECT_EQ(f.series.maturity, (std::vector<double>{1.0, 0.996}));
  EXPECT_EQ(f.table.header, (std::vector<std::string>{"maturity", "id", "equity", "date", "debt"}));
  EXPECT_EQ(f.cells.Fields(1), (std::vector<std::string>{"0.996", "A", "24.25", "2020-01-03", "80.5"}));
  EXPECT_EQ(f.columns.equity, 2u);
  EXPECT_EQ(f.columns.debt, 4u);
  EXPECT_EQ(f.columns.maturity, 0u);
}

TEST(FirmTable, ReadsColumnsOfOtherNamesAndPointsAtANearMatch) {
  structpf_test::TestDir dir;
  const std::string path = dir.Write("firm.csv",
                                     "Date;Equity;Debt;T\n"
                                     "2020-01-02;24.5;80;1\n");
  structpf::FirmFormat format;
  format.csv.delimiter = ';';
  format.equity = {"Equity", "--equity-column NAME"};
  format.debt = {"Debt", "--debt-column NAME"};
  format.maturity = {"T", "--maturity-column NAME"};
  const structpf::FirmFile f = structpf::ReadFirmFile(path, format);
  EXPECT_EQ(f.series.equity, std::vector<double>{24.5});
  EXPECT_EQ(f.series.maturity, std::vector<double>{1.0});

  format.equity = {"equity", "--equity-column NAME"};
  EXPECT_EQ(MessageOf([&] { structpf::ReadFirmFile(path, format); }),
            path + ": line 1: no column named 'equity'; the columns are Date, Equity, Debt, T, of which 'Equity' "
                   "differs only in case (names are matched exactly); expected a column 'equity', or another "
                   "column named by --equity-column NAME");
  format.equity = {"Equity", ""};
  format.maturity = {"maturity", ""};
  EXPECT_EQ(MessageOf([&] { structpf::ReadFirmFile(path, format); }),
            path + ": line 1: no column named 'maturity'; the columns are Date, Equity, Debt, T; expected a column "
                   "'maturity'");
}

TEST(FirmTable, GroupsAPanelByFirmInOrderOfFirstRowAndRefusesAFirmSplitInTwo) {
  structpf_test::TestDir dir;
  const std::string path = dir.Write("panel.csv",
                                     "firm,equity,debt,maturity\n"
                                     "B,1,10,1\n"
                                     "B,3,30,1\n"
                                     "A,2,20,1\n");
  const std::vector<structpf::FirmSeries> firms = structpf::ReadPanelFile(path, {}, {"firm", "--firm-column NAME"});
  ASSERT_EQ(firms.size(), 2u);
  EXPECT_EQ(firms[0].id, "B");
  EXPECT_EQ(firms[0].equity, (std::vector<double>{1.0, 3.0}));
  EXPECT_EQ(firms[1].id, "A");
  EXPECT_EQ(firms[1].debt, (std::vector<double>{20.0}));
  EXPECT_EQ(MessageOf([&] { structpf::ReadPanelFile(path, {}, {"id", "--firm-column NAME"}); }),
            path + ": line 1: no column named 'id'; the columns are firm, equity, debt, maturity; expected a column "
                   "'id', or another column named by --firm-column NAME");
  // A file sorted by date, then firm: B's rows stand in two runs, which would
  // be taken as one series. Both runs are named, the second to its end.
  const std::string split = dir.Write("split.csv",
                                      "firm,equity,debt,maturity\n"
                                      "B,1,10,1\n"
                                      "A,2,20,1\n"
                                      "B,3,30,1\n"
                                      "B,4,30,1\n"
                                      "A,5,20,1\n");
  EXPECT_EQ(MessageOf([&] { structpf::ReadPanelFile(split, {}, {"firm", "--firm-column NAME"}); }),
            split + ": firm 'B' has rows at line 2 and again at lines 4 to 5, which would be taken as one series in "
                    "row order; expected each firm's rows together, in time order (sort by firm, keeping each "
                    "firm's rows in time order)");
}

// Read as one firm, a file whose firm column holds several firms is refused
// before its dates, which repeat from firm to firm and would be refused as
// repeated; said to be one firm's, its dates are one firm's.
TEST(FirmTable, RefusesAPanelReadAsOneFirmBeforeItsDates) {
  structpf_test::TestDir dir;
  const std::string path =
      dir.Write("panel.csv", "firm,date,equity,debt,maturity\nA,2020-01-02,1,10,1\nB,2020-01-02,2,20,1\n");
  structpf::FirmFormat format;
  format.firmBy = "--firm-column";
  format.oneFirmBy = "--one-firm";
  EXPECT_EQ(MessageOf([&] { structpf::ReadFirmFile(path, format); }),
            path + ": the column 'firm' holds 2 firms, which would be taken as one firm's series, one after the "
                   "other; expected --firm-column firm to take each firm on its own, or --one-firm if the rows are "
                   "one firm's");
  format.oneFirm = true;
  EXPECT_EQ(MessageOf([&] { structpf::ReadFirmFile(path, format); }),
            path + ": line 2 and line 3 have the same date 2020-01-02; expected one row per firm and date");
}

TEST(FirmTable, RefusesANumberWithADecimalCommaWithAHint) {
  structpf_test::TestDir dir;
  structpf::FirmFormat format;
  format.csv.delimiter = ';';
  format.csv.delimiterChoice = "--delimiter";
  const std::string path = dir.Write("comma.csv", "equity;debt;maturity\n51,97;100;1\n");
  EXPECT_EQ(MessageOf([&] { structpf::ReadFirmFile(path, format); }),
            path + ": line 2, column 1 (equity): '51,97' is not a number (decimal commas are not read: use a point, "
                   "or --delimiter ';' with a point); expected a positive finite number");
  // Not a decimal comma: no hint.
  const std::string other = dir.Write("other.csv", "equity;debt;maturity\n51,9,7;100;1\n");
  EXPECT_EQ(MessageOf([&] { structpf::ReadFirmFile(other, format); }),
            other + ": line 2, column 1 (equity): '51,9,7' is not a number; expected a positive finite number");
}

// A file sorted by date and then by firm, as many exports come: each firm's
// rows are apart, and their dates put them in order.
TEST(FirmTable, ReadsDatesAndPutsEachFirmInDateOrder) {
  structpf_test::TestDir dir;
  const std::string path = dir.Write("panel.csv",
                                     "date,firm,equity,debt,maturity\n"
                                     "2020-01-02,A,1,10,1\n"
                                     "20200102,B,2,20,1\n"
                                     "2020-01-03,A,3,10,1\n"
                                     "2020-01-03,B,4,20,1\n");
  const structpf::ColumnName firm{"firm", "--firm-column NAME"};
  const structpf::PanelFile panel = structpf::ReadPanelTable(path, {}, firm);
  ASSERT_EQ(panel.firms.size(), 2u);
  EXPECT_EQ(panel.columns.date, 0u);
  EXPECT_EQ(panel.firms[1].equity, (std::vector<double>{2.0, 4.0}));
  EXPECT_EQ(panel.firms[1].dates, (std::vector<structpf::Date>{structpf::Date::FromCivil({2020, 1, 2}),
                                                               structpf::Date::FromCivil({2020, 1, 3})}));
  EXPECT_EQ(panel.rows[1], (std::vector<std::size_t>{1, 3}));

  // Newest first, sorted on request: series, lines and rows follow the dates.
  const std::string newest = dir.Write("newest.csv",
                                       "equity,debt,maturity,date\n"
                                       "3,10,1,2020-01-06\n"
                                       "2,10,1,2020-01-03\n"
                                       "1,10,1,2020-01-02\n");
  EXPECT_EQ(MessageOf([&] { structpf::ReadFirmFile(newest); }),
            newest + ": the file is sorted newest first: line 2 (2020-01-06) is followed by line 3 (2020-01-03); "
                     "expected each firm's dates to increase (oldest first)");
  structpf::FirmFormat sorted;
  sorted.sortByDate = true;
  const structpf::FirmFile f = structpf::ReadFirmFile(newest, sorted);
  EXPECT_EQ(f.series.equity, (std::vector<double>{1.0, 2.0, 3.0}));
  EXPECT_EQ(f.series.lines, (std::vector<int>{4, 3, 2}));
  EXPECT_EQ(f.rows, (std::vector<std::size_t>{2, 1, 0}));

  const std::string bad =
      dir.Write("bad.csv", "firm,equity,debt,maturity,date\nA,1,10,1,2020-01-02\nA,1,10,1,2020-13-01\n");
  EXPECT_EQ(MessageOf([&] { structpf::ReadPanelTable(bad, {}, firm); }),
            bad + ": line 3, column 5 (date): '2020-13-01' is not a day of the calendar; expected a date as "
                  "YYYY-MM-DD or YYYYMMDD");
  // Without a column of dates, the rows' order stands; a column named for
  // them must be there.
  const std::string undated = dir.Write("undated.csv", "day,equity,debt,maturity\n2,1,10,1\n1,2,10,1\n");
  EXPECT_TRUE(structpf::ReadFirmFile(undated).series.dates.empty());
  structpf::FirmFormat named;
  named.date = {"when", "--date-column NAME"};
  named.dateRequired = true;
  EXPECT_EQ(MessageOf([&] { structpf::ReadFirmFile(undated, named); }),
            undated + ": line 1: no column named 'when'; the columns are day, equity, debt, maturity; expected a "
                      "column 'when', or another column named by --date-column NAME");
}

TEST(FirmTable, ReadsParticlesOnePerLine) {
  structpf_test::TestDir dir;
  EXPECT_EQ(structpf::ReadParticleFile(dir.Write("x0.txt", "4.6\r\n4.61\n 4.62 \n\n")),
            (std::vector<double>{4.6, 4.61, 4.62}));
  const std::string bad = dir.Write("bad.txt", "4.6\n\n4.7\n");
  EXPECT_EQ(MessageOf([&] { structpf::ReadParticleFile(bad); }),
            bad + ": line 2: '' is not a number; expected one finite log asset value per line");
}

}  // namespace
