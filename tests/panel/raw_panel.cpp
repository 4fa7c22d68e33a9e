// structpf_raw_panel: raw files shaped like those researchers start from,
// drawn from the model with a known truth, for the tests of every front end
// (and, large, for the benchmark of prepare).
//
//   structpf_raw_panel --out-dir DIR [--firms N] [--years Y] [--seed S] [--no-assets]
//
// writes into DIR (made when it is not there)
//   equity.csv         firm,date,price,shares: daily rows on the trading
//                      calendar; shares in thousands, so that
//                      |price| x shares x 0.001 is the equity value in
//                      millions; a negative price marks a midpoint of bid
//                      and ask (one row in twenty)
//   balance_sheet.csv  firm,date,short_debt,long_debt: one sheet per quarter
//                      end, in millions
//   rates.csv          date,rate: one rate a month, in percent, moving
//                      between 0.5 and 5
//   calendar.csv       date: the trading days, weekdays less the holidays
//   truth.csv          firm,sigma,mu,delta,asset_value0,first_date,
//                      last_date,rows,halt_first,halt_last
//   assets.csv         firm,date,asset_value,observed: the true asset value
//                      on every trading day from the firm's first (unless
//                      --no-assets)
//
// The model, on the trading calendar with dt = 1/250 a trading day: ln V
// moves by (mu - sigma^2/2) dt + sigma sqrt(dt) Z every trading day, rows or
// not; a row's equity value is CallValue(ln V, K, T = 1, r, sigma) exp(delta
// Z'), with K = short + 0.5 long of the latest balance sheet 90 days old and
// r the latest monthly rate / 100: the panel prepare makes with its defaults
// and --equity-scale 0.001 --rate-unit percent is the model's own data.
// Firms F00003 and F00006 are halted for ten trading days (no rows, the
// assets moving on); the eighth firm lists late, its first balance sheet
// the quarter's before, so that its first rows wait for one; firm F00001
// has one row without a price and F00002 one with a price of 0; F00004 has
// one quarter without its long-term debt.

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "data/dates.hpp"
#include "data/number_text.hpp"
#include "model/call_value.hpp"
#include "model/random.hpp"

namespace {

using structpf::Date;

constexpr double kDt = 1.0 / 250.0;
constexpr double kMaturity = 1.0;
constexpr int kLagDays = 90;
constexpr double kLongWeight = 0.5;
const double kPi = std::acos(-1.0);

[[noreturn]] void Usage(const char* why) {
  std::fprintf(stderr, "structpf_raw_panel: %s\nusage: structpf_raw_panel --out-dir DIR [--firms N] [--years Y] "
                       "[--seed S] [--no-assets]\n", why);
  std::exit(2);
}

// The n-th (1-based) weekday `weekday` (0 Monday) of a month, or its last
// with n = 0.
Date NthWeekday(int year, int month, int weekday, int n) {
  if (n == 0) {
    Date d = Date::FromCivil({year, month, 1}).MonthEnd();
    while (d.Weekday() != weekday) {
      d = d - 1;
    }
    return d;
  }
  Date d = Date::FromCivil({year, month, 1});
  while (d.Weekday() != weekday) {
    d = d + 1;
  }
  return d + 7 * (n - 1);
}

bool Holiday(Date d) {
  const structpf::CivilDate c = d.Civil();
  return (c.month == 1 && c.day == 1) || (c.month == 7 && c.day == 4) || (c.month == 12 && c.day == 25) ||
         d == NthWeekday(c.year, 5, 0, 0) || d == NthWeekday(c.year, 11, 3, 4) || d == NthWeekday(c.year, 9, 0, 1);
}

class Out {
 public:
  explicit Out(const std::string& path) : file_(std::fopen(path.c_str(), "wb")), path_(path) {
    if (file_ == nullptr) {
      Usage(("cannot write " + path).c_str());
    }
  }
  ~Out() {
    Flush();
    if (std::fclose(file_) != 0) {
      std::fprintf(stderr, "structpf_raw_panel: writing %s failed\n", path_.c_str());
      std::exit(1);
    }
  }
  std::string& text() { return text_; }
  void Line() {
    text_ += '\n';
    if (text_.size() > (1u << 20)) {
      Flush();
    }
  }

 private:
  void Flush() {
    if (std::fwrite(text_.data(), 1, text_.size(), file_) != text_.size()) {
      std::fprintf(stderr, "structpf_raw_panel: writing %s failed\n", path_.c_str());
      std::exit(1);
    }
    text_.clear();
  }
  std::FILE* file_;
  std::string path_;
  std::string text_;
};

std::string Fixed(double x, int decimals) {
  char text[64];
  std::snprintf(text, sizeof text, "%.*f", decimals, x);
  return text;
}

struct Sheet {
  Date date;
  double shortDebt, longDebt;
  bool longMissing;
};

}  // namespace

int main(int argc, char** argv) {
  std::string dir;
  int firms = 8;
  int years = 3;
  unsigned seed = 1;
  bool assets = true;
  for (int i = 1; i < argc; ++i) {
    const std::string flag = argv[i];
    const auto value = [&]() -> std::string {
      if (i + 1 >= argc) {
        Usage((flag + " needs a value").c_str());
      }
      return argv[++i];
    };
    if (flag == "--out-dir") {
      dir = value();
    } else if (flag == "--firms") {
      firms = std::atoi(value().c_str());
    } else if (flag == "--years") {
      years = std::atoi(value().c_str());
    } else if (flag == "--seed") {
      seed = static_cast<unsigned>(std::atol(value().c_str()));
    } else if (flag == "--no-assets") {
      assets = false;
    } else {
      Usage(("unknown flag " + flag).c_str());
    }
  }
  if (dir.empty() || firms < 1 || firms > 99999 || years < 1 || years > 50) {
    Usage("expected --out-dir DIR, 1 to 99999 firms and 1 to 50 years");
  }

  std::error_code made;
  std::filesystem::create_directories(dir, made);
  if (made) {
    Usage(("cannot make " + dir + ": " + made.message()).c_str());
  }

  const Date start = Date::FromCivil({2016, 1, 1});
  const Date end = Date::FromCivil({2016 + years, 1, 1});
  std::vector<Date> calendar;
  {
    Out out(dir + "/calendar.csv");
    out.text() += "date";
    out.Line();
    for (Date d = start; d < end; d = d + 1) {
      if (!d.IsWeekend() && !Holiday(d)) {
        calendar.push_back(d);
        out.text() += structpf::FormatDate(d);
        out.Line();
      }
    }
  }

  // Monthly rates from the month before the first day, as written (percent
  // with three decimals) and as read back.
  std::vector<Date> rateDates;
  std::vector<double> rates;
  {
    Out out(dir + "/rates.csv");
    out.text() += "date,rate";
    out.Line();
    for (int m = start.MonthNumber() - 1; m < end.MonthNumber(); ++m) {
      const double percent = 2.75 + 2.25 * std::sin(2.0 * kPi * (m - start.MonthNumber()) / 40.0 + 0.3);
      const std::string text = Fixed(percent, 3);
      rateDates.push_back(structpf::MonthStartOf(m));
      rates.push_back(std::strtod(text.c_str(), nullptr) / 100.0);
      out.text() += structpf::FormatDate(rateDates.back()) + "," + text;
      out.Line();
    }
  }

  Out equity(dir + "/equity.csv");
  equity.text() += "firm,date,price,shares";
  equity.Line();
  Out sheetsOut(dir + "/balance_sheet.csv");
  sheetsOut.text() += "firm,date,short_debt,long_debt";
  sheetsOut.Line();
  Out truth(dir + "/truth.csv");
  truth.text() += "firm,sigma,mu,delta,asset_value0,first_date,last_date,rows,halt_first,halt_last";
  truth.Line();
  std::unique_ptr<Out> assetsOut;
  if (assets) {
    assetsOut = std::make_unique<Out>(dir + "/assets.csv");
    assetsOut->text() += "firm,date,asset_value,observed";
    assetsOut->Line();
  }

  const int nDays = static_cast<int>(calendar.size());
  for (int f = 0; f < firms; ++f) {
    structpf::RandSeed(seed * 100003u + static_cast<unsigned>(f));
    char idText[16];
    std::snprintf(idText, sizeof idText, "F%05d", f + 1);
    const std::string id = idText;
    const double sigma = 0.2 + 0.2 * structpf::RandUniform();
    const double mu = -0.05 + 0.15 * structpf::RandUniform();
    const double delta = 0.005 + 0.015 * structpf::RandUniform();
    const double v0 = 100.0 + 100.0 * structpf::RandUniform();
    const double leverage = 0.3 + 0.4 * structpf::RandUniform();
    const bool halted = f == 2 || f == 5;
    const bool late = f == 7;
    const int first = late ? nDays * 5 / (12 * years) + nDays / 3 : 0;
    const int haltFirst = halted ? nDays / 2 + 7 * f : -1;
    const int haltLast = halted ? haltFirst + 9 : -1;

    // Quarterly sheets from the quarter end before the first row's (two
    // before for a firm listed from the start, so that its first rows have
    // one known); the default point K0 = short + 0.5 long at the start.
    std::vector<Sheet> sheets;
    const Date firstDay = calendar[static_cast<std::size_t>(first)];
    int quarter = (firstDay.MonthNumber() / 3) * 3 - (late ? 1 : 4);
    double shortDebt = 0.6 * leverage * v0;
    double longDebt = 0.8 * leverage * v0;
    for (; structpf::MonthStartOf(quarter + 1) - 1 < end; quarter += 3) {
      const Date date = structpf::MonthStartOf(quarter + 1) - 1;
      sheets.push_back(Sheet{date, shortDebt, longDebt, f == 3 && sheets.size() == 4});
      sheetsOut.text() += id + "," + structpf::FormatDate(date) + "," + Fixed(shortDebt, 3) + "," +
                          (sheets.back().longMissing ? std::string() : Fixed(longDebt, 3));
      sheetsOut.Line();
      sheets.back().shortDebt = std::strtod(Fixed(shortDebt, 3).c_str(), nullptr);
      sheets.back().longDebt = std::strtod(Fixed(longDebt, 3).c_str(), nullptr);
      shortDebt *= std::exp(0.05 * structpf::RandNormal());
      longDebt *= std::exp(0.05 * structpf::RandNormal());
    }

    double lnV = std::log(v0);
    double shares = 2000.0;
    std::size_t sheet = 0, rate = 0;
    int rows = 0;
    Date lastDate;
    for (int t = first; t < nDays; ++t) {
      const Date d = calendar[static_cast<std::size_t>(t)];
      while (sheet + 1 < sheets.size() && sheets[sheet + 1].date + kLagDays <= d) {
        ++sheet;
      }
      while (rate + 1 < rateDates.size() && rateDates[rate + 1] <= d) {
        ++rate;
      }
      // The debt in force; a row whose sheet lacks a cell keeps the one before.
      std::size_t inForce = sheet;
      if (sheets[inForce].longMissing && inForce > 0) {
        --inForce;
      }
      const double K = sheets[inForce].shortDebt + kLongWeight * sheets[inForce].longDebt;
      if (d.Civil().day <= 7 && d.Civil().month % 3 == 1 && t > 0 &&
          calendar[static_cast<std::size_t>(t - 1)].MonthNumber() != d.MonthNumber()) {
        shares = std::round(shares * std::exp(0.02 * structpf::RandNormal()));
      }
      const double noise = structpf::RandNormal();
      const double midpoint = structpf::RandUniform();
      const bool observed = !(t >= haltFirst && t <= haltLast);
      if (observed) {
        const double value = structpf::CallValue(lnV, K, kMaturity, rates[rate], sigma) * std::exp(delta * noise);
        const double price = value * 1000.0 / shares;
        std::string priceText = Fixed(price, 4);
        if (midpoint < 0.05) {
          priceText = "-" + priceText;
        }
        if (f == 0 && t == first + 20) {
          priceText.clear();
        }
        if (f == 1 && t == first + 30) {
          priceText = "0";
        }
        equity.text() += id + "," + structpf::FormatDate(d) + "," + priceText + "," + Fixed(shares, 0);
        equity.Line();
        ++rows;
        lastDate = d;
      }
      if (assetsOut) {
        assetsOut->text() += id + "," + structpf::FormatDate(d) + ",";
        structpf::AppendNumber(assetsOut->text(), std::exp(lnV));
        assetsOut->text() += observed ? ",1" : ",0";
        assetsOut->Line();
      }
      lnV += (mu - 0.5 * sigma * sigma) * kDt + sigma * std::sqrt(kDt) * structpf::RandNormal();
    }
    truth.text() += id + "," + structpf::FormatNumber(sigma) + "," + structpf::FormatNumber(mu) + "," +
                    structpf::FormatNumber(delta) + "," + structpf::FormatNumber(v0) + "," +
                    structpf::FormatDate(firstDay) + "," + structpf::FormatDate(lastDate) + "," +
                    std::to_string(rows) + "," +
                    (halted ? structpf::FormatDate(calendar[static_cast<std::size_t>(haltFirst)]) : "") + "," +
                    (halted ? structpf::FormatDate(calendar[static_cast<std::size_t>(haltLast)]) : "");
    truth.Line();
  }
  return 0;
}
