// Every refused input and every failed run, from one table: the exit code,
// the message (with the file, line and column of a bad cell, or the flag and
// what it expects), and no output file left behind, nor a temporary beside it.

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "data/test_dir.hpp"
#include "run_program.hpp"

namespace {

using Files = std::vector<std::pair<std::string, std::string>>;
using Args = std::vector<std::string>;

// Expected exit codes are written out here as plain numbers, so a change of code in the program
// shows up as a failing test. 2 stands for whatever is refused: a malformed command line, a flag
// out of range, an unreadable file, a missing column, a bad cell, or an output path that cannot be
// written.
constexpr int kBadInput = 2;
// 1 stands for a run whose input was accepted but which gave no result: the first inversion
// failing in filter or estimate, and a prepare in which no row could be completed.
constexpr int kFailedRun = 1;

const char kGood[] =
    "date,equity,debt,maturity\n"
    "2020-01-02,24.62,80,1\n"
    "2020-01-03,23.15,80,0.996\n"
    "2020-01-06,23.90,80,0.992\n"
    "2020-01-07,24.05,80,0.988\n";

// The same with a rate per observation.
const char kRates[] =
    "date,equity,debt,maturity,rate\n"
    "2020-01-02,24.62,80,1,0.03\n"
    "2020-01-03,23.15,80,0.996,0.031\n"
    "2020-01-06,23.90,80,0.992,0.031\n"
    "2020-01-07,24.05,80,0.988,0.032\n";

// Its first debt due in 800 years.
const char kOverflowing[] =
    "date,equity,debt,maturity\n"
    "2020-01-02,24.62,80,800\n"
    "2020-01-03,23.15,80,0.996\n"
    "2020-01-06,23.90,80,0.992\n";

// Valid model parameters, shared by filter and simulate. Their text reaches some messages: the
// sigma of 1e308 is refused with "--mu 0.08, --dt 0.004", and the standard deviation quoted there
// is 1e308 x sqrt(0.004) = 6.32456e+306, while sigma squared overflows and makes the drift -inf.
// Changing mu or dt here means working those numbers out again.
const Args kModel{"--sigma", "0.25", "--r", "0.03", "--mu", "0.08", "--dt", "0.004", "--delta", "0.01"};

// Builds a filter command that is valid when extra is empty, so that the one thing a case adds or
// replaces is what gets refused. The paths keep the {d} placeholder, because the directory does
// not exist yet when the table is built; the tests put it in through Replace just before the run.
Args Filter(Args extra) {
  Args a{"filter", "{d}/data.csv"};
  a.insert(a.end(), kModel.begin(), kModel.end());
  // The 50 is quoted by the cases of --x0: a file of two values is refused as "2 values for
  // --particles 50". Changing the count here changes those messages as well.
  a.insert(a.end(), {"--particles", "50", "--seed", "7", "--out", "{d}/out.csv"});
  // Extras are appended and replace nothing, so a flag that is already in the command ends up in
  // it twice. The case "a flag given twice" relies on this: Filter({"--seed", "8"}) holds --seed 7
  // and --seed 8 and is refused with "given 2 times". To change a value that is already there, go
  // through With or FilterWith.
  a.insert(a.end(), extra.begin(), extra.end());
  return a;
}

// The arguments with the value of one flag replaced.
Args With(Args a, const std::string& flag, const std::string& value) {
  // The bound i + 1 < a.size() keeps a[i + 1] inside the vector, even when the flag is the last
  // argument, and does not wrap around for an empty vector as a.size() - 1 would. The scan does
  // not stop at the first match, so a flag that is there twice gets the new value in both places.
  for (std::size_t i = 0; i + 1 < a.size(); ++i) {
    if (a[i] == flag) {
      a[i + 1] = value;
    }
  }
  // A flag that is not in the arguments leaves them as they were, without any error here. A case
  // with a misspelt flag would then run the valid command and fail on its exit code and message,
  // so the flag has to be one the base command already holds.
  return a;
}

// Used for a bad value of a flag that Filter sets itself. FilterWith("--r", "0,03") turns the pair
// --r 0.03 into --r 0,03 and leaves every other argument valid, so the flag is still given once
// and the refusal is about its value rather than about a repeated flag.
Args FilterWith(const std::string& flag, const std::string& value) { return With(Filter({}), flag, value); }

// Filtering at the estimates of est.csv, one firm's.
Args FilterParams(Args extra = {}) {
  // The model's flags are left out on purpose: beside --params they are refused ("--sigma: not
  // with --params, which gives each firm's sigma"), and that would hide the refusal a case is
  // after. Each case that uses this command has to write est.csv itself, next to data.csv.
  Args a{"filter", "{d}/data.csv", "--params", "{d}/est.csv", "--particles", "50", "--seed", "7", "--out",
         "{d}/out.csv"};
  a.insert(a.end(), extra.begin(), extra.end());
  return a;
}

std::string kEstimates(const std::string& sigma) {
  // There is no firm column, hence the empty name in "firm ''", and there are no covariance
  // columns, which is what the case with --draws 5 is refused for. Sigma has to stay the first
  // column, since a message gives its position.
  return "sigma,mu,delta,status,r,dt\n" + sigma + ",0.08,0.01,ok,0.03,0.004\n";
}

// Builds an estimate command without --min-observations, so the default minimum of 50 applies and
// the four rows of kGood are too few for it. A case that has to get beyond the length check passes
// --min-observations 3, as the calendar case and the failed inversion do. Extras are appended as
// in Filter, so the rate, which is already set, is changed through With.
Args Estimate(Args extra) {
  Args a{"estimate", "{d}/data.csv", "--r", "0.03", "--dt", "0.004", "--particles", "20", "--seed", "7",
         "--out", "{d}/out.csv"};
  a.insert(a.end(), extra.begin(), extra.end());
  return a;
}

// Leaves out --price-column and --shares-column, so with the files of raw, which hold a price and
// shares but no equity, the bare command is itself refused for the missing column 'equity'. Cases
// about other flags add theirs on top, and their expected messages show that the flags are
// reported instead.
Args Prepare(Args extra) {
  Args a{"prepare", "--equity", "{d}/e.csv", "--balance-sheet", "{d}/b.csv", "--out", "{d}/out.csv"};
  a.insert(a.end(), extra.begin(), extra.end());
  return a;
}

// Simulate reads no input file, so its cases write none and the directory has to be empty after
// the run as well. Every value set here is valid, which leaves the one replaced through
// SimulateWith as the reason for the refusal.
Args Simulate(Args extra) {
  Args a{"simulate"};
  a.insert(a.end(), kModel.begin(), kModel.end());
  a.insert(a.end(), {"--asset-value", "100", "--debt", "80", "--maturity", "1", "--observations", "10",
                     "--seed", "1", "--out", "{d}/out.csv"});
  a.insert(a.end(), extra.begin(), extra.end());
  return a;
}

// Works for the flags that Simulate already sets, since With changes nothing for others.
// SimulateWith("--observations", "0") puts 0 in place of 10, for example.
Args SimulateWith(const std::string& flag, const std::string& value) { return With(Simulate({}), flag, value); }

// Replaces every {d}, since one text may hold several: the message of the calendar case names both
// {d}/data.csv and {d}/c.csv. Arguments and expected messages go through this same function with
// the same directory, so a path in a message can be compared character by character.
std::string Replace(std::string text, const std::string& dir) {
  // The search starts from the beginning again after each replacement and ends when no placeholder
  // is left, so dir must not contain {d} itself. A text without a placeholder skips the loop and
  // comes back unchanged.
  for (std::size_t at = text.find("{d}"); at != std::string::npos; at = text.find("{d}")) {
    // 3 is the length of "{d}". The slash that follows stays in the text, which is why the
    // directory is passed without one at its end.
    text.replace(at, 3, dir);
  }
  return text;
}

// One row of the table. The rows are brace-initialised by position, so the order of the fields
// must stay as it is, and a field added in the middle would shift all the rows.
struct Case {
  // Shown by the trace when a check fails. It need not be unique: "no threads" stands once for
  // filter and once for estimate, and there the program's error output, printed with the failure,
  // tells them apart.
  const char* what;
  // These names are also the full list of what may be in the directory after the run. A file that
  // a command names but a case does not write is missing on purpose: two cases pass --calendar
  // {d}/c.csv without writing it, and their messages show that the conflict is reported rather
  // than the missing file.
  Files files;  // data.csv and others, written into the fresh directory
  Args args;    // {d} stands for the directory
  int exitCode;
  // Compared in full, punctuation and quoting included, so a change of wording in the program has
  // to be made here too. Further lines on standard error do not make the case fail.
  std::string message;  // a whole line of standard error; {d} as above
};

// Builds the whole table at each call. No case depends on another or on its place in the table,
// because each one runs in a directory of its own, so rows can be added, moved or removed freely.
std::vector<Case> Cases() {
  // Where a case uses these rows unchanged, what is refused comes from its arguments: a flag's
  // value, a column that is named but not there, or a minimum above four observations.
  const Files good{{"data.csv", kGood}};
  // Valid input for prepare with one firm, one price and one balance sheet. The case "no row
  // completed" turns on the dates: 2019-09-30 plus a reporting lag of 999 days falls in June 2022,
  // long after the only price, of 2020-01-02. r.csv is written in every case that uses raw, though
  // a single one names it with --rates.
  const Files raw{{"e.csv", "firm,date,price,shares\nA,2020-01-02,10,5\n"},
                  {"b.csv", "firm,date,short_debt,long_debt\nA,2019-09-30,5,4\n"},
                  {"r.csv", "date,rate\n2019-12-01,0.01\n"}};
  const auto data = [](const std::string& content) { return Files{{"data.csv", content}}; };
  // To add a row, start from a command that is accepted and make one thing wrong in it. With two
  // faults the expected message would also depend on the order in which the program checks them.
  return {
      // The input file: its columns, then every cell of equity, debt and maturity.
      {"no such file", {}, Filter({}), kBadInput,
       "structpf: {d}/data.csv: cannot be opened (No such file or directory); expected a readable file"},
      {"a missing column", data("equity,debt\n24,80\n"), Filter({}), kBadInput,
       "structpf: {d}/data.csv: line 1: no column named 'maturity'; the columns are equity, debt; expected a column "
       "'maturity', or another column named by --maturity-column NAME"},
      {"a column that differs in case", data("Date,Equity,debt,maturity\n2020-01-02,24,80,1\n"), Filter({}), kBadInput,
       "structpf: {d}/data.csv: line 1: no column named 'equity'; the columns are Date, Equity, debt, maturity, of "
       "which 'Equity' differs only in case (names are matched exactly); expected a column 'equity', or another "
       "column named by --equity-column NAME"},
      {"a header separated by semicolons", data("date;equity;debt;maturity\n2020-01-02;24;80;1\n"), Filter({}),
       kBadInput,
       "structpf: {d}/data.csv: line 1: the header is one field when separated by ',' but 4 when separated by ';'; "
       "expected fields separated by ',', or --delimiter ';' for this file"},
      {"a header separated by tabs", data("equity\tdebt\tmaturity\n24\t80\t1\n"),
       Estimate({"--delimiter", ";"}), kBadInput,
       "structpf: {d}/data.csv: line 1: the header is one field when separated by ';' but 3 when separated by tab; "
       "expected fields separated by ';', or --delimiter tab for this file"},
      {"a renamed column that is not there", good, Filter({"--debt-column", "Debt"}), kBadInput,
       "structpf: {d}/data.csv: line 1: no column named 'Debt'; the columns are date, equity, debt, maturity, of "
       "which 'debt' differs only in case (names are matched exactly); expected a column 'Debt', or another "
       "column named by --debt-column NAME"},
      {"no observations", data("equity,debt,maturity\n"), Filter({}), kBadInput,
       "structpf: {d}/data.csv: no observations below the header; expected at least one row"},
      {"an empty cell", data("equity,debt,maturity\n24,80,1\n,80,1\n"), Filter({}), kBadInput,
       "structpf: {d}/data.csv: line 3, column 1 (equity): the cell is empty; expected a positive finite number"},
      {"a non-numeric cell", data("maturity,equity,debt\n1,24,eighty\n"), Filter({}), kBadInput,
       "structpf: {d}/data.csv: line 2, column 3 (debt): 'eighty' is not a number; expected a positive finite "
       "number"},
      {"an infinite cell", data("equity,debt,maturity\n24,80,1\n24,inf,1\n"), Filter({}), kBadInput,
       "structpf: {d}/data.csv: line 3, column 2 (debt): 'inf' is not finite; expected a positive finite number"},
      {"a not-a-number cell", data("equity,debt,maturity\nnan,80,1\n"), Filter({}), kBadInput,
       "structpf: {d}/data.csv: line 2, column 1 (equity): 'nan' is not finite; expected a positive finite number"},
      {"a zero equity", data("equity,debt,maturity\n0,80,1\n"), Filter({}), kBadInput,
       "structpf: {d}/data.csv: line 2, column 1 (equity): '0' is not positive; expected a positive finite number"},
      {"a negative debt", data("equity,debt,maturity\n24,-80,1\n"), Filter({}), kBadInput,
       "structpf: {d}/data.csv: line 2, column 2 (debt): '-80' is not positive; expected a positive finite number"},
      {"a negative maturity", data("id,equity,debt,maturity\nA,24,80,1\nA,24,80,-0.004\n"), Filter({}), kBadInput,
       "structpf: {d}/data.csv: line 3, column 4 (maturity): '-0.004' is not positive; expected a positive finite "
       "number"},
      {"a cell beyond a double", data("equity,debt,maturity\n1e309,80,1\n"), Filter({}), kBadInput,
       "structpf: {d}/data.csv: line 2, column 1 (equity): '1e309' is too large for a double; expected a positive "
       "finite number"},
      {"lines that end with CR only", data("date,equity,debt,maturity\r2020-01-02,24.62,80,1\r"), Filter({}),
       kBadInput,
       "structpf: {d}/data.csv: lines end with CR only; expected lines that end with LF or CR LF (tr '\\r' '\\n' "
       "converts such a file)"},
      {"initial particles with CR only", Files{{"data.csv", kGood}, {"x0.txt", "4.6\r4.61\r"}},
       Filter({"--x0", "{d}/x0.txt"}), kBadInput,
       "structpf: {d}/x0.txt: lines end with CR only; expected lines that end with LF or CR LF (tr '\\r' '\\n' "
       "converts such a file)"},
      {"a short row", data("equity,debt,maturity\n24,80\n"), Filter({}), kBadInput,
       "structpf: {d}/data.csv: line 2: 2 fields; expected 3 as in the header"},
      {"an output column's name", data("loglik,equity,debt,maturity\n1,24,80,1\n"), Filter({}), kBadInput,
       "structpf: {d}/data.csv: line 1, column 1 (loglik): the name is taken by an output column; expected "
       "another name for this column"},
      {"initial particles not one per particle", Files{{"data.csv", kGood}, {"x0.txt", "4.6\n4.61\n"}},
       Filter({"--x0", "{d}/x0.txt"}), kBadInput,
       "structpf: {d}/x0.txt: 2 values for --particles 50; expected one value per particle"},
      {"a single initial particle for many", Files{{"data.csv", kGood}, {"x0.txt", "4.6\n"}},
       Filter({"--x0", "{d}/x0.txt"}), kBadInput,
       "structpf: {d}/x0.txt: 1 value for --particles 50; expected one value per particle"},
      {"an initial particle not a number", Files{{"data.csv", kGood}, {"x0.txt", "4.6\nfour\n"}},
       Filter({"--x0", "{d}/x0.txt"}), kBadInput,
       "structpf: {d}/x0.txt: line 2: 'four' is not a number; expected one finite log asset value per line"},
      {"a missing firm column", good, Estimate({"--firm-column", "firm"}), kBadInput,
       "structpf: {d}/data.csv: line 1: no column named 'firm'; the columns are date, equity, debt, maturity; "
       "expected a column 'firm', or another column named by --firm-column NAME"},
      {"a single firm too short to estimate", data("equity,debt,maturity\n24,80,1\n"), Estimate({}), kBadInput,
       "structpf: {d}/data.csv: 1 observation, fewer than the minimum of 50 for an estimation; --min-observations N "
       "lowers it, down to 3"},
      {"a single firm below a minimum given", good, Estimate({"--min-observations", "5"}), kBadInput,
       "structpf: {d}/data.csv: 4 observations, fewer than the minimum of 5 for an estimation; --min-observations N "
       "lowers it, down to 3"},
      {"a minimum below what start values need", good, Estimate({"--min-observations", "2"}), kBadInput,
       "structpf: --min-observations: '2' is below 3; expected a whole number of observations from 3 to 2147483647"},
      {"draws below none", good, Estimate({"--draws", "-1"}), kBadInput,
       "structpf: --draws: '-1' is below 0; expected a whole number of draws from 0 to 100000"},
      {"windows shorter than the minimum", good, Estimate({"--firm-column", "date", "--window", "30", "--step", "5"}),
       kBadInput,
       "structpf: --window: 30 observations, fewer than the minimum of 50 for an estimation; expected a longer "
       "window, or --min-observations 30"},
      {"a window neither observations nor months", good, Estimate({"--window", "12mo", "--step", "1m"}),
       kBadInput,
       "structpf: --window: '12mo' is not a count of observations or months; expected N observations (a whole "
       "number from 3 to 2147483647) or Nm calendar months (1m to 119988m), e.g. 250 or 12m"},
      {"a step of no months", good, Estimate({"--window", "12m", "--step", "0m"}), kBadInput,
       "structpf: --step: '0m' is below 1m; expected N observations (a whole number from 1 to 2147483647) or Nm "
       "calendar months (1m to 119988m), e.g. 21 or 1m"},
      {"a window of months stepped in observations", good, Estimate({"--window", "12m", "--step", "21"}),
       kBadInput,
       "structpf: --step: '21' counts observations and --window '12m' calendar months; expected both in one "
       "unit, e.g. --window 250 --step 21 or --window 12m --step 1m"},
      {"windows of months without dates", data("equity,debt,maturity\n24,80,1\n25,80,1\n26,80,1\n"),
       Estimate({"--window", "12m", "--step", "1m"}), kBadInput,
       "structpf: {d}/data.csv: no column of dates, which windows of calendar months (--window 12m) need; "
       "expected a column 'date', or another named by --date-column NAME"},
      // A panel read as one firm, and a panel's firm in two runs of rows.
      {"a panel filtered as one firm", data("Ticker,equity,debt,maturity\nA,24,80,1\nA,25,80,1\nB,30,80,1\n"),
       Filter({}), kBadInput,
       "structpf: {d}/data.csv: the column 'Ticker' holds 2 firms, which would be taken as one firm's series, one "
       "after the other; expected --firm-column Ticker to take each firm on its own, or --one-firm if the rows are "
       "one firm's"},
      {"a panel estimated as one firm", data("id,equity,debt,maturity\nA,24,80,1\nB,25,80,1\nC,30,80,1\n"),
       Estimate({"--min-observations", "3"}), kBadInput,
       "structpf: {d}/data.csv: the column 'id' holds 3 firms, which would be taken as one firm's series, one "
       "after the other; expected --firm-column id to take each firm on its own, or --one-firm if the rows are "
       "one firm's"},
      {"windows of a panel read as one firm", data("id,equity,debt,maturity\nA,24,80,1\nB,25,80,1\nC,30,80,1\n"),
       Estimate({"--window", "3", "--step", "1", "--min-observations", "3"}), kBadInput,
       "structpf: {d}/data.csv: the column 'id' holds 3 firms, which would be taken as one firm's series, one "
       "after the other; expected --firm-column id to take each firm on its own, or --one-firm if the rows are "
       "one firm's"},
      {"one firm beside a firm column", good, Estimate({"--firm-column", "date", "--one-firm"}), kBadInput,
       "structpf: --one-firm: not with --firm-column, which names each row's firm"},
      {"a firm split in two runs", data("firm,equity,debt,maturity\nA,24,80,1\nB,25,80,1\nA,30,80,1\n"),
       Filter({"--firm-column", "firm"}), kBadInput,
       "structpf: {d}/data.csv: firm 'A' has rows at line 2 and again at line 4, which would be taken as one series "
       "in row order; expected each firm's rows together, in time order (sort by firm, keeping each firm's rows in "
       "time order)"},
      {"a decimal comma in a flag", good, FilterWith("--r", "0,03"), kBadInput,
       "structpf: --r: '0,03' is not a number (decimal commas are not read: use a point); expected a finite number"},

      // Flags out of range or malformed, refused with what was expected.
      {"too few particles", good, FilterWith("--particles", "2"), kBadInput,
       "structpf: --particles: '2' is below 3; expected a whole number of particles from 3 to 2147483647"},
      {"a fractional particle count", good, FilterWith("--particles", "50.5"), kBadInput,
       "structpf: --particles: '50.5' is not a whole number; expected a whole number of particles from 3 to "
       "2147483647"},
      {"a negative delta", good, FilterWith("--delta", "-0.01"), kBadInput,
       "structpf: --delta: '-0.01' is negative; expected a finite number of at least 0"},
      {"a zero sigma", good, FilterWith("--sigma", "0"), kBadInput,
       "structpf: --sigma: '0' is not positive; expected a positive finite number"},
      {"a non-numeric rate", good, FilterWith("--r", "3%"), kBadInput,
       "structpf: --r: '3%' is not a number; expected a finite number"},
      {"an infinite dt", good, FilterWith("--dt", "inf"), kBadInput,
       "structpf: --dt: 'inf' is not finite; expected a positive finite number"},
      {"a seed beyond 32 bits", good, FilterWith("--seed", "4294967296"), kBadInput,
       "structpf: --seed: '4294967296' is out of range; expected a whole number from -2147483648 to 4294967295"},
      {"a seed beyond 64 bits", good, FilterWith("--seed", "18446744073709551615"), kBadInput,
       "structpf: --seed: '18446744073709551615' is out of range; expected a whole number from -2147483648 to "
       "4294967295"},
      {"a particle count beyond 64 bits", good, FilterWith("--particles", "99999999999999999999"), kBadInput,
       "structpf: --particles: '99999999999999999999' is above 2147483647; expected a whole number of particles "
       "from 3 to 2147483647"},
      {"a sigma beyond a double", good, FilterWith("--sigma", "1e309"), kBadInput,
       "structpf: --sigma: '1e309' is too large for a double; expected a positive finite number"},
      {"a delta below a double", good, FilterWith("--delta", "1e-400"), kBadInput,
       "structpf: --delta: '1e-400' is too small for a double; expected a finite number of at least 0"},
      {"a sigma whose square is beyond a double", good, FilterWith("--sigma", "1e308"), kBadInput,
       "structpf: --sigma 1e308, --mu 0.08, --dt 0.004: the step of the log asset value between two observations "
       "is not finite (drift (mu - sigma^2/2) dt -inf, standard deviation sigma sqrt(dt) 6.32456e+306); expected "
       "a sigma, mu and dt that give a finite step"},
      // The estimates of --params are held to the flags' rules.
      {"a negative sigma in the estimates", Files{{"data.csv", kGood}, {"est.csv", kEstimates("-0.2")}},
       FilterParams(), kBadInput,
       "structpf: {d}/est.csv: line 2, column 1 (sigma): '-0.2' is not positive; expected a positive finite "
       "number"},
      {"a sigma in the estimates whose step is not finite",
       Files{{"data.csv", kGood}, {"est.csv", kEstimates("1e308")}}, FilterParams(), kBadInput,
       "structpf: {d}/est.csv: line 2: firm '' at sigma 1e+308, mu 0.08, dt 0.004: the step of the log asset value "
       "between two observations is not finite (drift (mu - sigma^2/2) dt -inf, standard deviation sigma sqrt(dt) "
       "6.32456e+306); expected a sigma, mu and dt that give a finite step"},
      {"a rate in the estimates that looks like a percent",
       Files{{"data.csv", kGood}, {"est.csv", "sigma,mu,delta,status,r,dt\n0.2,0.08,0.01,ok,3,0.004\n"}},
       FilterParams(), kBadInput,
       "structpf: {d}/est.csv: line 2, column 5 (r): '3' looks like a percent: divide by 100 or pass --r RATE to "
       "filter at another rate"},
      // The draws of the intervals of V and pd, from the estimates' covariance.
      {"draws without estimates", good, Filter({"--draws", "5"}), kBadInput,
       "structpf: --draws: needs --params FILE, whose estimates' covariance the parameters are drawn from"},
      {"draws from estimates without a covariance", Files{{"data.csv", kGood}, {"est.csv", kEstimates("0.2")}},
       FilterParams({"--draws", "5"}), kBadInput,
       "structpf: {d}/est.csv: no covariance of the estimates (columns cov_lnsigma_lnsigma, ...), which --draws 5 "
       "draws the parameters from; re-run structpf estimate to record it, or pass --draws 0"},
      {"more draws than any use", Files{{"data.csv", kGood}, {"est.csv", kEstimates("0.2")}},
       FilterParams({"--draws", "100001"}), kBadInput,
       "structpf: --draws: '100001' is above 100000; expected a whole number of draws from 0 to 100000"},
      {"a seed with two signs", good, FilterWith("--seed", "+-5"), kBadInput,
       "structpf: --seed: '+-5' is not a whole number; expected a whole number from -2147483648 to 4294967295"},
      {"no threads", good, Filter({"--threads", "0"}), kBadInput,
       "structpf: --threads: '0' is below 1; expected a whole number of threads from 1 to 256"},
      {"more threads than a run takes", good, Filter({"--threads", "257"}), kBadInput,
       "structpf: --threads: '257' is above 256; expected a whole number of threads from 1 to 256"},
      {"a start without '='", good, Estimate({"--start", "sigma0.3"}), kBadInput,
       "structpf: --start: 'sigma0.3' has 'sigma0.3', which is not name=value; expected name=value pairs "
       "separated by commas, names sigma, mu and delta, e.g. sigma=0.25,mu=0.05,delta=0.01"},
      {"a start of an unknown name", good, Estimate({"--start", "sigma=0.3,vol=1"}), kBadInput,
       "structpf: --start: 'sigma=0.3,vol=1' names 'vol'; expected name=value pairs separated by commas, names "
       "sigma, mu and delta, e.g. sigma=0.25,mu=0.05,delta=0.01"},
      {"a start given twice", good, Estimate({"--start", "mu=0,mu=0.1"}), kBadInput,
       "structpf: --start: 'mu=0,mu=0.1' gives mu twice; expected name=value pairs separated by commas, names "
       "sigma, mu and delta, e.g. sigma=0.25,mu=0.05,delta=0.01"},
      {"a start that is not a number", good, Estimate({"--start", "delta=small"}), kBadInput,
       "structpf: --start: 'delta=small' gives delta the value 'small', which is not a finite number; expected "
       "name=value pairs separated by commas, names sigma, mu and delta, e.g. sigma=0.25,mu=0.05,delta=0.01"},
      {"a start outside the box", good, Estimate({"--start", "delta=0"}), kBadInput,
       "structpf: --start: delta = 0 is outside the search box; expected a value from 1e-06 to 1"},
      // One range of threads for every command, a panel's as a single run's.
      {"no threads", good, Estimate({"--threads", "0"}), kBadInput,
       "structpf: --threads: '0' is below 1; expected a whole number of threads from 1 to 256"},
      {"more threads than a panel takes", good, Estimate({"--firm-column", "date", "--threads", "257"}), kBadInput,
       "structpf: --threads: '257' is above 256; expected a whole number of threads from 1 to 256"},
      {"more threads than a study takes", {}, Args{"study", "--threads", "4096", "--out", "{d}/out.csv"},
       kBadInput, "structpf: --threads: '4096' is above 256; expected a whole number of threads from 1 to 256"},
      {"a shard beyond its count", good, Estimate({"--firm-column", "date", "--shard", "2/2"}), kBadInput,
       "structpf: --shard: '2/2' is not a shard; expected I/N with whole numbers 0 <= I < N, e.g. 0/4"},
      {"a shard of a single firm", good, Estimate({"--shard", "0/2"}), kBadInput,
       "structpf: --shard: needs --firm-column; a file without a firm column holds one firm"},
      {"a journal of a single firm's estimate", good, Estimate({"--journal", "{d}/j"}), kBadInput,
       "structpf: --journal: needs --firm-column or --window; a single firm's estimate keeps no journal"},
      {"two roles for one column", good, Filter({"--debt-column", "equity"}), kBadInput,
       "structpf: --debt-column: 'equity' is the column of --equity-column too; expected a column of its own"},
      {"the firm column as a model column", good, Estimate({"--firm-column", "maturity"}), kBadInput,
       "structpf: --firm-column: 'maturity' is the column of --maturity-column too; expected a column of its own"},
      {"an unknown delimiter", good, Filter({"--delimiter", "|"}), kBadInput,
       "structpf: --delimiter: '|' is not a delimiter; expected ',', ';' or tab (written 'tab', '\\t' or as a tab "
       "character)"},
      {"no observations to simulate", {}, SimulateWith("--observations", "0"), kBadInput,
       "structpf: --observations: '0' is below 1; expected a whole number of observations from 1 to 2147483647"},
      {"a horizon of 0", good, Filter({"--horizon", "0"}), kBadInput,
       "structpf: --horizon: '0' is not positive; expected a positive finite number"},
      {"a horizon that is no number", good, Estimate({"--horizon", "soon"}), kBadInput,
       "structpf: --horizon: 'soon' is not a number; expected a positive finite number"},
      {"a negative asset value", {}, SimulateWith("--asset-value", "-100"), kBadInput,
       "structpf: --asset-value: '-100' is not positive; expected a positive finite number"},
      {"a study too short to estimate", {}, Args{"study", "--observations", "2", "--out", "{d}/out.csv"}, kBadInput,
       "structpf: --observations: 2 observations, fewer than the minimum of 50 for an estimation; expected more, or "
       "--min-observations 2"},
      {"a study of no firms", {}, Args{"study", "--firms", "0", "--out", "{d}/out.csv"}, kBadInput,
       "structpf: --firms: '0' is below 1; expected a whole number of firms from 1 to 1000000"},
      {"an output in a missing directory", good, FilterWith("--out", "{d}/no-such-dir/out.csv"), kBadInput,
       "structpf: {d}/no-such-dir/out.csv: cannot be written (No such file or directory); expected a path in a "
       "writable directory"},
      // The command line itself, with the program's prefix like every other
      // message; exit code 2 as well.
      {"a missing required flag", good, Args{"filter", "{d}/data.csv", "--sigma", "0.25"}, kBadInput,
       "structpf: --particles is required"},
      {"a missing model parameter", good,
       Args{"filter", "{d}/data.csv", "--sigma", "0.25", "--particles", "50", "--seed", "1"}, kBadInput,
       "structpf: --r: required; expected the model's parameters as flags, or each firm's estimates from --params "
       "FILE"},
      {"a parameter given beside --params", good, Filter({"--params", "{d}/data.csv"}), kBadInput,
       "structpf: --sigma: not with --params, which gives each firm's sigma"},
      {"initial particles for a panel", good, Filter({"--firm-column", "date", "--x0", "{d}/data.csv"}), kBadInput,
       "structpf: --x0: for a single firm only; with --firm-column each firm starts at the inversion of its first "
       "observation"},
      {"an unknown flag", good, Filter({"--sigmaa", "1"}), kBadInput,
       "structpf: --sigmaa: not a flag of filter; did you mean --sigma?"},
      // The typo of a required flag is named, not the flag it stood for.
      {"a mistyped required flag", good, Args{"filter", "{d}/data.csv", "--partciles", "300", "--seed", "7"},
       kBadInput, "structpf: --partciles: not a flag of filter; did you mean --particles?"},
      {"the start of a flag's name", good, Estimate({"--min-obs=3"}), kBadInput,
       "structpf: --min-obs: not a flag of estimate; did you mean --min-observations?"},
      {"a flag like none", good, Estimate({"--xyzzy", "3"}), kBadInput, "structpf: --xyzzy: not a flag of estimate"},
      {"an unknown scale of pd", {}, Args{"demo", "--output-dir", "{d}", "--pd-scale", "logit"}, kBadInput,
       "structpf: --pd-scale: logit not in {linear,log}"},
      {"a flag given twice", good, Filter({"--seed", "8"}), kBadInput,
       "structpf: --seed: given 2 times; expected it once"},
      // The dates: each a day of the calendar, increasing within a firm.
      {"a date that is not one", data("date,equity,debt,maturity\n2020-01-02,24,80,1\n02/01/2020,24,80,1\n"),
       Filter({}), kBadInput,
       "structpf: {d}/data.csv: line 3, column 1 (date): '02/01/2020' is not a date; expected a date as YYYY-MM-DD "
       "or YYYYMMDD"},
      {"a file sorted newest first",
       data("date,equity,debt,maturity\n2020-01-06,24,80,1\n2020-01-03,23,80,1\n2020-01-02,25,80,1\n"),
       Estimate({}), kBadInput,
       "structpf: {d}/data.csv: the file is sorted newest first: line 2 (2020-01-06) is followed by line 3 "
       "(2020-01-03); expected each firm's dates to increase (oldest first), or --sort to sort each firm by date"},
      {"a firm's date twice",
       data("firm,date,equity,debt,maturity\nA,2020-01-02,24,80,1\nB,2020-01-02,24,80,1\nA,2020-01-02,25,80,1\n"),
       Filter({"--firm-column", "firm", "--sort"}), kBadInput,
       "structpf: {d}/data.csv: firm 'A': line 2 and line 4 have the same date 2020-01-02; expected one row per firm "
       "and date"},
      {"a date column that is not there", good, Estimate({"--date-column", "day"}), kBadInput,
       "structpf: {d}/data.csv: line 1: no column named 'day'; the columns are date, equity, debt, maturity; "
       "expected a column 'day', or another column named by --date-column NAME"},
      {"sorting without dates", data("equity,debt,maturity\n24,80,1\n"), Filter({"--sort"}), kBadInput,
       "structpf: {d}/data.csv: line 1: no column named 'date'; the columns are equity, debt, maturity; expected a "
       "column 'date', or another column named by --date-column NAME"},
      // The steps between dates, and the calendar they are counted on.
      {"a rule of steps that is none", good, Estimate({"--steps", "weekly"}), kBadInput,
       "structpf: --steps: 'weekly' is not a rule of steps; expected rows, trading or weekdays"},
      {"a calendar for weekdays", good, Filter({"--steps", "weekdays", "--calendar", "{d}/c.csv"}), kBadInput,
       "structpf: --calendar: for --steps trading, not with --steps weekdays, which counts no trading days"},
      {"steps of dates without dates", data("equity,debt,maturity\n24,80,1\n"), Filter({"--steps", "weekdays"}),
       kBadInput,
       "structpf: {d}/data.csv: no column of dates, which --steps weekdays needs; expected a column 'date', or "
       "another named by --date-column NAME, or --steps rows"},
      {"a calendar without dates", data("equity,debt,maturity\n24,80,1\n"), Filter({"--calendar", "{d}/c.csv"}),
       kBadInput,
       "structpf: {d}/data.csv: no column of dates, which --calendar needs; expected a column 'date', or another "
       "named by --date-column NAME, or no --calendar"},
      {"a date the calendar lacks", Files{{"data.csv", kGood}, {"c.csv", "date\n2020-01-02\n2020-01-06\n"}},
       Estimate({"--calendar", "{d}/c.csv", "--min-observations", "3"}), kBadInput,
       "structpf: {d}/data.csv: line 3: 2020-01-03 is not a trading day of the calendar {d}/c.csv; expected every "
       "date of the input among the calendar's days, or --steps weekdays"},
      {"a date on a Saturday", data("date,equity,debt,maturity\n2020-01-03,24,80,1\n2020-01-04,24,80,1\n"),
       Filter({"--steps", "weekdays"}), kBadInput,
       "structpf: {d}/data.csv: line 3: 2020-01-04 is a Saturday, which --steps weekdays does not count; expected "
       "dates from Monday to Friday, or --steps trading"},
      // prepare: its flags, and a file without the columns named.
      {"a price without shares", raw, Prepare({"--price-column", "price"}), kBadInput,
       "structpf: --price-column: needs --shares-column NAME; equity is |price| x shares"},
      {"a rate unit that is none", raw, Prepare({"--rates", "{d}/r.csv", "--rate-unit", "basis"}), kBadInput,
       "structpf: --rate-unit: 'basis' is not a unit; expected decimal or percent"},
      {"a rate column without rates", raw, Prepare({"--rate-column", "yield"}), kBadInput,
       "structpf: --rate-column: needs --rates FILE"},
      {"a reporting lag below 0", raw, Prepare({"--reporting-lag", "-1"}), kBadInput,
       "structpf: --reporting-lag: '-1' is below 0; expected a whole number of days from 0 to 3660"},
      {"an equity file without equity", raw, Prepare({}), kBadInput,
       "structpf: {d}/e.csv: line 1: no column named 'equity'; the columns are firm, date, price, shares; expected "
       "a column 'equity', or another column named by --equity-column NAME, or --price-column NAME with "
       "--shares-column NAME"},
      {"no row completed", raw,
       Prepare({"--price-column", "price", "--shares-column", "shares", "--reporting-lag", "999"}),
       kFailedRun, "structpf: prepare: no row could be completed; {d}/out.csv not written"},
      {"no subcommand", {}, Args{}, kBadInput,
       "structpf: no subcommand given; expected one of filter, simulate, estimate, sample, prepare, merge, study, "
       "demo, help"},
      {"an unknown subcommand", good, Args{"estimat", "{d}/data.csv"}, kBadInput,
       "structpf: 'estimat' is not a subcommand; expected one of filter, simulate, estimate, sample, prepare, merge, "
       "study, demo, help"},
      {"help on an unknown subcommand", {}, Args{"help", "estimat"}, kBadInput,
       "structpf: help: 'estimat' is not a subcommand; expected one of filter, simulate, estimate, sample, prepare, "
       "merge, study, demo, help"},
      // An empty value, as an unset shell variable gives, is not taken for
      // a flag left out (rows on standard output, the default column).
      {"an empty output path", good, FilterWith("--out", ""), kBadInput,
       "structpf: --out: given an empty value; expected FILE"},
      {"an empty column name", good, Estimate({"--equity-column", ""}), kBadInput,
       "structpf: --equity-column: given an empty value; expected NAME"},
      {"an empty horizon", good, Filter({"--horizon", ""}), kBadInput,
       "structpf: --horizon: given an empty value; expected NUMBER"},

      // Rates: a decimal beyond 1 is a percent not divided; one rate or a
      // column of them; each cell of the column a rate.
      {"a rate that looks like a percent", good, FilterWith("--r", "3"), kBadInput,
       "structpf: --r: '3' looks like a percent: divide by 100 or pass --rate-unit percent"},
      {"a negative rate that looks like a percent", good, With(Estimate({}), "--r", "-1.5"), kBadInput,
       "structpf: --r: '-1.5' looks like a percent: divide by 100 or pass --rate-unit percent"},
      {"a percent beyond 100", good, With(Filter({"--rate-unit", "percent"}), "--r", "150"), kBadInput,
       "structpf: --r: '150' is beyond 100 % in absolute value; expected a rate in percent"},
      {"an unknown rate unit", good, Estimate({"--rate-unit", "basis-points"}), kBadInput,
       "structpf: --rate-unit: 'basis-points' is not a unit; expected decimal or percent"},
      {"a rate and a column of rates", data(kRates), Filter({"--r-column", "rate"}),
       kBadInput,
       "structpf: --r-column: not with --r; expected one rate for the whole series (--r) or the column of each "
       "observation's rate (--r-column)"},
      {"no rate", good,
       Args{"estimate", "{d}/data.csv", "--dt", "0.004", "--particles", "20", "--seed", "7"}, kBadInput,
       "structpf: --r: required; expected the riskless rate, or --r-column NAME, the column of each "
       "observation's rate"},
      {"no column of rates", good,
       Args{"estimate", "{d}/data.csv", "--r-column", "rate", "--dt", "0.004", "--particles", "20", "--seed", "7"},
       kBadInput,
       "structpf: {d}/data.csv: line 1: no column named 'rate'; the columns are date, equity, debt, maturity; "
       "expected a column 'rate', or another column named by --r-column NAME"},
      {"a rate cell that looks like a percent", data("date,equity,debt,maturity,rate\n2020-01-02,24.62,80,1,0.03\n2020-01-03,23.15,80,0.996,3.1\n"),
       Args{"estimate", "{d}/data.csv", "--r-column", "rate", "--dt", "0.004", "--particles", "20", "--seed", "7"},
       kBadInput, "structpf: {d}/data.csv: line 3, column 5 (rate): '3.1' looks like a percent: divide by 100 or "
                  "pass --rate-unit percent"},
      {"an empty rate cell", data("date,equity,debt,maturity,rate\n2020-01-02,24.62,80,1,0.03\n2020-01-03,23.15,80,0.996,\n"),
       Args{"estimate", "{d}/data.csv", "--r-column", "rate", "--dt", "0.004", "--particles", "20", "--seed", "7"},
       kBadInput,
       "structpf: {d}/data.csv: line 3, column 5 (rate): the cell is empty; expected the observation's riskless "
       "rate"},
      // Failed runs: exp(-r T) overflows at r = -1 and a maturity of 800,
      // the call value at the top of the bracket is not a number and the
      // first inversion fails. The three values come first, as the module
      // prints them.
      {"a failed inversion in filter", data(kOverflowing), FilterWith("--r", "-1"), kFailedRun,
       "structpf: bracketing is not done in GetlnV_center"},
      {"a failed inversion in estimate", data(kOverflowing), With(Estimate({"--min-observations", "3"}), "--r", "-1"),
       kFailedRun,
       "structpf: bracketing is not done in GetlnV_center"},
  };
}

// Looks for line as one complete line of text. A match on part of a line would let a message pass
// that has lost its end or gained extra words, such as a second hint after the expected one.
bool HasLine(const std::string& text, const std::string& line) {
  std::size_t start = 0;
  // A final newline leaves start equal to the size, so nothing after it is taken for an empty last
  // line, and an empty text gives false without a single comparison.
  while (start < text.size()) {
    // With "a\nbc" and the line "bc", the first round compares "a" from 0 to 1, then start becomes
    // 2. No further newline is found, so end becomes 4, the size of the text, and "bc" matches
    // although no newline ends it.
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) {
      end = text.size();
    }
    // The compare gives 0 only if the lengths agree too, so neither a prefix of the line nor a
    // longer line that begins with it counts as found.
    if (text.compare(start, end - start, line) == 0) {
      return true;
    }
    start = end + 1;
  }
  return false;
}

// Runs the real program once for each row of the table. The checks are EXPECT and not ASSERT, so
// one wrong message does not keep the remaining rows from being run and reported.
TEST(Refusals, EachWithItsMessageAndExitCodeAndNoOutputLeftBehind) {
  for (const Case& c : Cases()) {
    // Adds the name of the case to each failure reported in this round of the loop; the checks
    // below would otherwise all point at the same few lines.
    SCOPED_TRACE(c.what);
    // Declared inside the loop, so a file left by one case cannot be counted against the next.
    structpf_test::TestDir dir;
    // The last character of Path("") is cut off because the table writes its own slash after {d}.
    // With two slashes in a row, the paths would no longer be written the way the expected
    // messages are meant to show them.
    const std::string d = dir.Path("").substr(0, dir.Path("").size() - 1);
    std::vector<std::string> before;
    for (const auto& [name, content] : c.files) {
      dir.Write(name, content);
      before.push_back(name);
    }
    // Names() is compared as an ordered list, so the names are sorted here and a case may list its
    // files in any order: raw gives e.csv, b.csv, r.csv and becomes b.csv, e.csv, r.csv.
    std::sort(before.begin(), before.end());
    Args args;
    for (const std::string& a : c.args) {
      args.push_back(Replace(a, d));
    }
    const structpf_test::ProgramResult r = structpf_test::RunStructpf(args);
    EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
    // Looks for the message among the lines instead of comparing the whole error output, because
    // the failed inversions print three values before it. The test below checks those values.
    EXPECT_TRUE(HasLine(r.err, Replace(c.message, d))) << r.err;
    // Comparing the complete list of names catches any extra file, not just out.csv: a temporary
    // under whatever name, a journal at {d}/j, or the files of a demo that was given {d} as its
    // output directory. It also catches an input file that has gone missing.
    EXPECT_EQ(dir.Names(), before);
    // Several cases give no --out, such as "no rate", and for them rows would go to standard
    // output. A refused run must not have written part of a result there, where a pipeline would
    // read it.
    EXPECT_EQ(r.out, "");
  }
}

// Adds what the table leaves open. There out.csv does not exist before the run, and the lines
// ahead of the message go unchecked; here an older out.csv is in place, and the error output is
// checked line by line.
TEST(Refusals, AFailedRunPrintsTheThreeBracketValuesAndKeepsAnOlderOutput) {
  structpf_test::TestDir dir;
  // The first row alone has the maturity of 800, so the run fails at its first observation. With r
  // = -1 the discount factor is exp(800), and a double already overflows a little above exp(709).
  dir.Write("data.csv", kOverflowing);
  dir.Write("out.csv", "an older result\n");
  const std::string d = dir.Path("").substr(0, dir.Path("").size() - 1);
  Args args;
  for (const std::string& a : FilterWith("--r", "-1")) {
    args.push_back(Replace(a, d));
  }
  const structpf_test::ProgramResult r = structpf_test::RunStructpf(args);
  EXPECT_EQ(r.exitCode, kFailedRun);
  // CallValue at the top of the bracket (not a number, printed with its sign
  // bit as the C library shows it), the equity value of the first observation
  // and CallValue at the bottom (not a number either), each "%f \n".
  const auto notANumber = [](const std::string& line) { return line == "nan " || line == "-nan "; };
  // The lines are kept without their newline but with the blank before it, which is why the values
  // compared below end in a space.
  std::vector<std::string> lines;
  for (std::size_t start = 0, end; start < r.err.size(); start = end + 1) {
    end = r.err.find('\n', start);
    lines.push_back(r.err.substr(start, end - start));
  }
  // ASSERT and not EXPECT, because the lines are indexed below and a shorter output would be read
  // past its end. Exactly four also means that nothing else was printed, such as a second attempt
  // at the inversion.
  ASSERT_EQ(lines.size(), 4u) << r.err;
  EXPECT_TRUE(notANumber(lines[0])) << lines[0];
  EXPECT_EQ(lines[1], "24.620000 ");
  EXPECT_TRUE(notANumber(lines[2])) << lines[2];
  EXPECT_EQ(lines[3], "structpf: bracketing is not done in GetlnV_center");
  // The parentheses around the vector are needed: the preprocessor does not treat braces as
  // grouping, so the comma between the two names would split the macro's argument.
  EXPECT_EQ(dir.Names(), (std::vector<std::string>{"data.csv", "out.csv"}));
  // The list of names cannot show whether out.csv was emptied or rewritten, so its content is
  // compared as well. A run that fails must leave the result of an earlier one as it was.
  EXPECT_EQ(structpf_test::ReadFile(dir.Path("out.csv")), "an older result\n");
}

// Checks that an interrupt from the keyboard or a job scheduler also cleans up. The run is started
// in the background, the test waits until its temporary can be seen, then sends the signal and
// looks at how the process ended and what is left.
TEST(Refusals, AnInterruptedRunLeavesNoTemporaryBehind) {
  structpf_test::TestDir dir;
  // Long enough to be interrupted: 500 observations, 500 particles.
  std::string csv = "equity,debt,maturity\n";
  // The equity moves between 23.5 and 24.5, so each cell is positive and no row is refused, and
  // 500 rows are well above the default minimum of 50. The values come from a formula, 24.000000
  // for k = 0 and 24.049917 for k = 1, so every run of the test reads the same file.
  for (int k = 0; k < 500; ++k) {
    csv += std::to_string(24.0 + 0.5 * std::sin(0.1 * k)) + ",80,1\n";
  }
  dir.Write("data.csv", csv);
  // The program's standard output and error go to a second directory. In dir they would be counted
  // by Names(), and the wait below would end before any temporary had appeared.
  const structpf_test::TestDir capture;
  // Comes back while the program is still running, so the process has to be waited for later. The
  // paths are complete already, so no {d} has to be replaced here.
  const pid_t pid = structpf_test::StartStructpf(
      {"estimate", dir.Path("data.csv"), "--r", "0.03", "--dt", "0.004", "--particles", "500", "--seed", "7", "--out",
       dir.Path("out.csv")},
      capture.Path("out"), capture.Path("err"));
  // The temporary of out.csv appears before any work starts.
  for (int wait = 0; wait < 1000 && dir.Names().size() < 2; ++wait) {
    ::usleep(10000);
  }
  // The two names are data.csv and the temporary. The wait above gives up after 1000 rounds of 10
  // ms, about 10 seconds, and then this check fails. It is an EXPECT so that the test goes on to
  // signal the process and wait for it, instead of leaving it running.
  EXPECT_EQ(dir.Names().size(), 2u);
  ::kill(pid, SIGINT);
  // Must come before the last check, since the program removes its temporary while it is ending
  // and a look at the directory right after the signal could come too early.
  const int status = structpf_test::WaitFor(pid);
  // The process has to end by the signal itself: one that cleans up and then calls exit with some
  // code would not satisfy WIFSIGNALED, and its caller could not tell an interrupt from an
  // ordinary failure. A run that had finished before the signal arrived fails here too, as its
  // status is a normal exit.
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT) << status;
  // Neither the temporary nor a partly written out.csv may remain, just the input. The braces hold
  // a single name and so no comma, and the macro takes them without parentheses.
  EXPECT_EQ(dir.Names(), std::vector<std::string>{"data.csv"});
}

}  // namespace
