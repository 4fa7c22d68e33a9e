/*
 * Turns the text of the flags about an input file into the format and step rule used to read it,
 * and refuses contradictory ones with messages that name the flag. The order is to register the
 * flags, run CheckStepFlags on the parsed text, build the format with ColumnFlagValues and, once
 * the firms are read and it is known whether they have dates, call SetStepsOfFlags. An empty
 * string stands for a flag not given. Bad flags leave as UsageError; flags that the file cannot
 * satisfy leave as InputError.
 */
#include "column_flags.hpp"

#include <utility>
#include <vector>

#include "data/calendar_file.hpp"
#include "data/input_error.hpp"
#include "flags.hpp"

namespace structpf::cli {
namespace {

char DelimiterFlag(const std::string& text) {
  if (text.empty() || text == ",") {
    return ',';
  }
  if (text == ";") {
    return ';';
  }
  // A tab is hard to type inside quotes, so its name and its escape count too.
  if (text == "\t" || text == "\\t" || text == "tab") {
    return '\t';
  }
  throw UsageError("--delimiter: '" + text + "' is not a delimiter; expected ',', ';' or tab (written 'tab', " +
                   "'\\t' or as a tab character)");
}

// Pairs the column's name with the flag text that messages can quote. An empty `given` falls back
// to `name`: with --debt-column not given, the result holds the usual debt column and
// "--debt-column NAME".
ColumnName Column(const char* flag, const std::string& given, const char* name) {
  return ColumnName{given.empty() ? name : given, std::string(flag) + " NAME"};
}

}  // namespace

void AddColumnFlags(CLI::App& cmd, ColumnFlags& flags) {
  cmd.add_option("--equity-column", flags.equity, "the column of equity values (default: equity)")
      ->type_name("NAME");
  cmd.add_option("--debt-column", flags.debt, "the column of debt values (default: debt)")->type_name("NAME");
  cmd.add_option("--maturity-column", flags.maturity, "the column of maturities (default: maturity)")
      ->type_name("NAME");
  cmd.add_option("--r-column", flags.rate,
                 "the column of each observation's riskless rate, in place of --r (in the unit of --rate-unit)")
      ->type_name("NAME");
  cmd.add_option("--date-column", flags.date,
                 "the column of dates, YYYY-MM-DD or YYYYMMDD, increasing within each firm (default: date, "
                 "where there is one; without dates the rows' order is the order in time)")
      ->type_name("NAME");
  cmd.add_option("--delimiter", flags.delimiter, "the field delimiter of the input: ',' (default), ';' or tab")
      ->type_name("CHAR");
  cmd.add_flag("--sort", flags.sort, "sort each firm's rows by date instead of refusing rows out of order");
  cmd.add_option("--steps", flags.steps,
                 "how many steps of --dt lie between two dated observations: rows (one each), trading (the trading "
                 "days between them; default with dates) or weekdays (Monday to Friday)")
      ->type_name("RULE");
  cmd.add_option("--calendar", flags.calendar,
                 "the market's trading days for --steps trading: a CSV file of dates, one column 'date' (default: "
                 "every date of the input)")
      ->type_name("FILE");
}

void CheckStepFlags(const ColumnFlags& flags) {
  if (!flags.steps.empty() && !StepRuleNamed(flags.steps)) {
    throw UsageError("--steps: '" + flags.steps + "' is not a rule of steps; expected " + kStepRuleNames);
  }
  // The rule's name is dereferenced here without a test, which holds only because the check above
  // has already thrown for an unknown one. --calendar without --steps passes, as whether the file
  // has dates is not known yet.
  if (!flags.calendar.empty() && !flags.steps.empty() && *StepRuleNamed(flags.steps) != StepRule::kTrading) {
    throw UsageError("--calendar: for --steps trading, not with --steps " + flags.steps +
                     ", which counts no trading days");
  }
}

StepChoice StepFlagValues(const ColumnFlags& flags, bool dated, const std::string& path) {
  StepChoice choice;
  // Needs CheckStepFlags to have run: an unknown rule would dereference an empty optional here.
  choice.rule = flags.steps.empty() ? DefaultStepRule(dated) : *StepRuleNamed(flags.steps);
  // Without dates only the rule of rows with no calendar gets through. The message blames
  // --calendar first when it is given, even if --steps is at odds with the file too.
  if (!dated && (choice.rule != StepRule::kRows || !flags.calendar.empty())) {
    const bool calendar = !flags.calendar.empty();
    throw InputError(path + ": no column of dates, which " +
                     (calendar ? std::string("--calendar") : "--steps " + flags.steps) +
                     " needs; expected a column 'date', or another named by --date-column NAME, or " +
                     (calendar ? "no --calendar" : "--steps rows"));
  }
  // Read after the refusal above, so a file without dates fails before the calendar is opened.
  if (!flags.calendar.empty()) {
    choice.calendar = ReadCalendarFile(flags.calendar);
  }
  return choice;
}

FirmFormat ColumnFlagValues(const ColumnFlags& flags, const std::string& firmColumn, RateUnit rateUnit,
                            const std::string& rateColumn) {
  FirmFormat format;
  format.csv.delimiter = DelimiterFlag(flags.delimiter);
  format.csv.delimiterChoice = "--delimiter";
  format.equity = Column("--equity-column", flags.equity, kEquityColumn);
  format.debt = Column("--debt-column", flags.debt, kDebtColumn);
  format.maturity = Column("--maturity-column", flags.maturity, kMaturityColumn);
  format.rate = ColumnName{flags.rate.empty() ? rateColumn : flags.rate, "--r-column NAME"};
  format.rateUnit = rateUnit;
  format.percentBy = kPercentBy;
  // Holds pointers into `format`, so names changed later, such as a cleared date, are seen through
  // it. The order decides which flag a clash is blamed on.
  std::vector<std::pair<std::string, const ColumnName*>> columns{
      {"--equity-column", &format.equity}, {"--debt-column", &format.debt}, {"--maturity-column", &format.maturity}};
  // Rates have no usual name, so they take part in the comparison only when a column is named.
  if (!format.rate.name.empty()) {
    columns.emplace_back("--r-column", &format.rate);
  }
  // Declared at function level because `columns` keeps its address until the last loop.
  const ColumnName firm{firmColumn, ""};
  if (!firmColumn.empty()) {
    columns.emplace_back("--firm-column", &firm);
  }
  format.date = Column("--date-column", flags.date, kDateColumn);
  format.dateRequired = !flags.date.empty() || flags.sort;
  format.sortByDate = flags.sort;
  format.sortBy = "--sort";
  if (flags.date.empty()) {
    // The usual name gives way to a column named so for another role.
    for (const auto& column : columns) {
      // With --equity-column date and no --date-column, the file is read as having no dates. Under
      // --sort the name stays, since sorting needs dates, and the loop below reports the clash.
      if (column.second->name == format.date.name && !flags.sort) {
        format.date.name.clear();
      }
    }
  }
  if (!format.date.name.empty()) {
    columns.emplace_back("--date-column", &format.date);
  }
  // Compares each pair once and blames the later entry: --equity-column x with --debt-column x
  // gives "--debt-column: 'x' is the column of --equity-column too".
  for (std::size_t i = 0; i < columns.size(); ++i) {
    for (std::size_t j = 0; j < i; ++j) {
      if (columns[i].second->name == columns[j].second->name) {
        throw UsageError(columns[i].first + ": '" + columns[i].second->name + "' is the column of " +
                         columns[j].first + " too; expected a column of its own");
      }
    }
  }
  return format;
}

StepChoice SetStepsOfFlags(const ColumnFlags& flags, std::vector<FirmSeries>& firms, bool dated, double dt,
                           const std::string& path, bool panel) {
  StepChoice choice = StepFlagValues(flags, dated, path);
  // The pointer refers to the calendar inside `choice`, which outlives the call; null stands for
  // no calendar given.
  SetStepLengths(firms, choice.rule, dt, choice.calendar ? &*choice.calendar : nullptr, path, panel);
  return choice;
}

void AddFirmFlags(CLI::App& cmd, std::string& firmColumn, bool& oneFirm, const std::string& help) {
  cmd.add_option("--firm-column", firmColumn, help)->type_name("NAME");
  cmd.add_flag("--one-firm", oneFirm,
               "the file is one firm's series although a column of a firm-like name (firm, id, permno, gvkey, "
               "ticker) holds several values");
}

void CheckFirmFlags(const std::string& firmColumn, bool oneFirm) {
  if (oneFirm && !firmColumn.empty()) {
    throw UsageError("--one-firm: not with --firm-column, which names each row's firm");
  }
}

FirmFormat OneFirmFormat(FirmFormat format, bool oneFirm) {
  // `format` is a copy, so the caller's own format keeps its values. The two flag names are
  // carried along for messages, as with the delimiter's.
  format.oneFirm = oneFirm;
  format.firmBy = "--firm-column";
  format.oneFirmBy = "--one-firm";
  return format;
}

}  // namespace structpf::cli
