/*
 * Adds the prepare subcommand to the command line and runs it: raw equity, balance-sheet and rate
 * files become one panel CSV. Parsing fills a PrepareOptions, in which an empty text means that
 * the flag was not given. SettingsOf turns the texts into numbers and refuses flags that
 * contradict each other; RunPrepareCommand then names the columns, leaves the reading and joining
 * to PrepareFromFiles and reports the outcome on standard error. The output is committed last, and
 * only when some row was written.
 */
#include <cmath>
#include <stdexcept>

#include "commands.hpp"
#include "data/input_error.hpp"
#include "data/prepare.hpp"
#include "data/prepare_files.hpp"
#include "flags.hpp"
#include "output.hpp"
#include "terminal.hpp"

namespace structpf::cli {
namespace {

// Falls back on the usual name when the flag was left empty, and keeps the flag's own spelling
// beside the name, such as "--firm-column NAME", so that a message about the column can say how to
// choose another one.
ColumnName Column(const std::string& given, const char* usual, const char* flag) {
  return ColumnName{given.empty() ? usual : given, std::string(flag) + " NAME"};
}

// Checks how the flags fit together before any file is touched, and throws UsageError at the first
// conflict. A number whose text is empty is not parsed, so it keeps the default that
// PrepareSettings gives it.
PrepareSettings SettingsOf(const PrepareOptions& o) {
  PrepareSettings s;
  // Tested before the pairing of price and shares, so that a price column beside an equity column
  // is reported as a conflict and not as a missing --shares-column.
  if (!o.equityColumn.empty() && !o.priceColumn.empty()) {
    throw UsageError("--price-column: not with --equity-column; expected the equity column, or the price and the "
                     "shares");
  }
  // The two emptiness tests differ exactly when one flag of the pair is given without the other;
  // the message then opens with the flag that was given and asks for its partner.
  if (o.priceColumn.empty() != o.sharesColumn.empty()) {
    throw UsageError(std::string(o.priceColumn.empty() ? "--shares-column: needs --price-column NAME"
                                                       : "--price-column: needs --shares-column NAME") +
                     "; equity is |price| x shares");
  }
  // After the two checks above, a price column implies a shares column and no equity column, so
  // this one flag is enough for the rest of the command to tell the two sources of equity apart.
  s.fromPrice = !o.priceColumn.empty();
  if (!o.equityScale.empty()) {
    s.equityScale = PositiveFlag("--equity-scale", o.equityScale);
  }
  if (!o.debtScale.empty()) {
    s.debtScale = PositiveFlag("--debt-scale", o.debtScale);
  }
  if (!o.longDebtWeight.empty()) {
    s.longDebtWeight = NonNegativeFlag("--long-debt-weight", o.longDebtWeight);
  }
  if (!o.reportingLag.empty()) {
    s.reportingLag = WholeFlag("--reporting-lag", o.reportingLag, 0, 3660, "days");
  }
  if (!o.maturity.empty()) {
    s.maturity = PositiveFlag("--maturity", o.maturity);
  }
  // The unit is handed over even when its text is empty, so the default unit is RateUnitFlag's
  // choice and not made here.
  s.rateUnit = RateUnitFlag(o.rateUnit);
  if (o.rates.empty()) {
    // The pairs refer to the strings inside o and copy none of them. The first flag in this order
    // that has a text is the one named: --rate-unit percent alone gives "--rate-unit: needs
    // --rates FILE".
    for (const auto& [flag, text] : {std::pair<const char*, const std::string&>{"--rate-column", o.rateColumn},
                                     {"--rate-date-column", o.rateDateColumn},
                                     {"--rate-unit", o.rateUnit}}) {
      if (!text.empty()) {
        throw UsageError(std::string(flag) + ": needs --rates FILE");
      }
    }
  }
  return s;
}

}  // namespace

// Each option is bound to a member of o by reference, so o must outlive the parsing of the command
// line; RunPrepareCommand reads the same object afterwards.
CLI::App* AddPrepareCommand(CLI::App& app, PrepareOptions& o) {
  CLI::App* cmd = app.add_subcommand(
      "prepare", "Make the panel estimate reads from raw files: daily equity, balance sheets, rates");
  cmd->add_option("--equity", o.equity, "CSV file of daily rows: firm, date and the equity value (or price and shares)")
      ->type_name("FILE")
      ->required();
  cmd->add_option("--balance-sheet", o.balanceSheet, "CSV file of balance sheets: firm, date, short and long-term debt")
      ->type_name("FILE")
      ->required();
  cmd->add_option("--rates", o.rates, "CSV file of riskless rates: date and rate (default: no r column)")
      ->type_name("FILE");
  cmd->add_option("--out", o.out, "write the panel to this CSV file")->type_name("FILE")->required();
  // The defaults in these help texts are written out by hand, while the names really used come
  // from the kPrepare constants and the numbers from PrepareSettings. A change to either has to be
  // repeated here and in the footer.
  cmd->add_option("--firm-column", o.firmColumn, "the firm's column of both files (default: firm)")->type_name("NAME");
  cmd->add_option("--date-column", o.dateColumn, "the equity file's dates, YYYY-MM-DD or YYYYMMDD (default: date)")
      ->type_name("NAME");
  cmd->add_option("--equity-column", o.equityColumn, "the equity file's market values (default: equity)")
      ->type_name("NAME");
  cmd->add_option("--price-column", o.priceColumn,
                  "the equity file's prices, with --shares-column: equity = |price| x shares (a negative price "
                  "marks a midpoint of bid and ask)")
      ->type_name("NAME");
  cmd->add_option("--shares-column", o.sharesColumn, "the equity file's shares outstanding, with --price-column")
      ->type_name("NAME");
  cmd->add_option("--equity-scale", o.equityScale, "a factor on every equity value, > 0 (default: 1)")
      ->type_name("X");
  cmd->add_option("--balance-date-column", o.balanceDateColumn, "the balance sheets' dates (default: date)")
      ->type_name("NAME");
  cmd->add_option("--short-debt-column", o.shortDebtColumn, "the short-term debt (default: short_debt)")
      ->type_name("NAME");
  cmd->add_option("--long-debt-column", o.longDebtColumn, "the long-term debt (default: long_debt)")
      ->type_name("NAME");
  cmd->add_option("--long-debt-weight", o.longDebtWeight,
                  "the share of long-term debt in the default point, >= 0 (default: 0.5)")
      ->type_name("W");
  cmd->add_option("--debt-scale", o.debtScale,
                  "a factor on every debt, > 0, so that equity and debt end in one unit (default: 1)")
      ->type_name("X");
  cmd->add_option("--reporting-lag", o.reportingLag,
                  "days from a balance sheet's date to the day it is used, 0 to 3660 (default: 90)")
      ->type_name("DAYS");
  cmd->add_option("--rate-date-column", o.rateDateColumn, "the rates' dates (default: date)")->type_name("NAME");
  cmd->add_option("--rate-column", o.rateColumn, "the rates (default: rate)")->type_name("NAME");
  cmd->add_option("--rate-unit", o.rateUnit, "percent or decimal (default: decimal)")->type_name("UNIT");
  cmd->add_option("--maturity", o.maturity, "the maturity of the debt of every row, in years, > 0 (default: 1)")
      ->type_name("YEARS");
  cmd->footer(
      "Each equity row gets the latest balance sheet known on its date (a sheet dated D is\n"
      "known from D + --reporting-lag days on) and the latest rate dated on or before it.\n"
      "equity = |price| x shares x equity scale (or the equity column x equity scale); debt,\n"
      "the default point, = (short-term + W x long-term debt) x debt scale; r is the rate as\n"
      "a decimal per year, continuously compounded (a percent divided by 100).\n\n"
      "The output, firm,date,equity,debt,maturity,r (no r without --rates), holds the firms\n"
      "in the order of the equity file, each by date. Rows that cannot be completed (no\n"
      "balance sheet known yet, no rate yet, a missing or zero price or shares, a missing\n"
      "debt cell, zero debt) are dropped and counted, per firm and reason, on standard\n"
      "error; a firm left with nothing is named. An empty number cell is missing; any other\n"
      "text that is not a number or a date is refused, with its file, line and column. Each\n"
      "file's rows may come in any order; a firm's date twice (in either file) or a rate's\n"
      "is refused. The equity file is read firm by firm, in bounded memory, when each firm's\n"
      "rows stand together; otherwise it is read again with every row held.\n\n"
      "Example:\n"
      "  structpf prepare --equity daily.csv --price-column close --shares-column shares \\\n"
      "      --equity-scale 0.001 --balance-sheet quarterly.csv --short-debt-column current_debt \\\n"
      "      --long-debt-column long_term_debt --rates rates.csv --rate-unit percent \\\n"
      "      --out panel.csv");
  return cmd;
}

// Returns 0 when the panel was committed and 1 when no row could be completed. Bad flags leave as
// the UsageError thrown by SettingsOf, before the destination is opened.
int RunPrepareCommand(const PrepareOptions& o) {
  const PrepareSettings settings = SettingsOf(o);
  PrepareFiles files;
  files.equity = o.equity;
  files.balanceSheet = o.balanceSheet;
  files.rates = o.rates;
  files.firm = Column(o.firmColumn, kPrepareFirmColumn, "--firm-column");
  files.date = Column(o.dateColumn, kPrepareDateColumn, "--date-column");
  files.equityValue = Column(o.equityColumn, kPrepareEquityColumn, "--equity-column");
  if (settings.fromPrice) {
    // The empty usual name is never taken here, because fromPrice is set only when both columns
    // were given.
    files.price = Column(o.priceColumn, "", "--price-column");
    files.shares = Column(o.sharesColumn, "", "--shares-column");
  } else {
    // Without prices the equity column is the one that may be missing from the file, so its hint
    // also offers the other way to supply equity.
    files.equityValue.otherBy += ", or --price-column NAME with --shares-column NAME";
  }
  // Falls back on the usual date name and not on --date-column, which renames the date of the
  // equity file alone. The firm column, in contrast, is set once for both files.
  files.sheetDate = Column(o.balanceDateColumn, kPrepareDateColumn, "--balance-date-column");
  files.shortDebt = Column(o.shortDebtColumn, kPrepareShortDebtColumn, "--short-debt-column");
  files.longDebt = Column(o.longDebtColumn, kPrepareLongDebtColumn, "--long-debt-column");
  files.rateDate = Column(o.rateDateColumn, kPrepareDateColumn, "--rate-date-column");
  files.rate = Column(o.rateColumn, kPrepareRateColumn, "--rate-column");
  files.percentBy = "--rate-unit percent";

  // PrepareFromFiles writes its rows into this destination while it reads. They become the output
  // only through Commit, so any return or exception before that call leaves the panel unwritten.
  Destination out(o.out, {o.equity, o.balanceSheet, o.rates});
  const PrepareOutcome outcome = PrepareFromFiles(files, settings, out.file());
  // Adds up the rows over the firms, since a single firm left with nothing is no failure: 250 and
  // 0 rows give 250 and a commit, while 0 and 0 end in exit status 1.
  std::size_t written = 0;
  for (const PrepareOutcome::Firm& firm : outcome.firms) {
    written += firm.written;
  }
  WriteStderr("structpf: prepare: " + PrepareSummary(outcome, settings));
  if (written == 0) {
    WriteStderr("structpf: prepare: no row could be completed; " + o.out + " not written\n");
    return 1;
  }
  out.Commit();
  return 0;
}

}  // namespace structpf::cli
