// The R front end: the functions the package's R code calls through .Call.
//
// The R code checks every argument first, so these take plain finite doubles.
// Each function runs the library on the calling thread (a panel on threads of
// its own; a filter, when asked, with the workers of the calling thread's
// pool) and reports back to R in a list:
//   value    what was computed, or NULL when the run failed
//   warnings the core's warnings, each distinct text once
//   bracket  NULL, or the three values of a failed inversion with its message
//   error    NULL, or the message of any other failure
// and the R code turns warnings, bracket and error into R conditions. No R
// condition is signalled from here: an R error unwinds by a long jump, which
// would skip the destructors of the library's objects. The library has its
// own generator, so R's is left alone (rng = false).

#include <Rcpp.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <cstdint>
#include <exception>
#include <iterator>
#include <new>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "data/dates.hpp"
#include "data/firm.hpp"
#include "data/firm_checks.hpp"
#include "data/input_error.hpp"
#include "data/number_text.hpp"
#include "data/prepare.hpp"
#include "data/rates.hpp"
#include "data/recorded_estimate.hpp"
#include "data/steps.hpp"
#include "estimation/estimate.hpp"
#include "estimation/fit_firm.hpp"
#include "estimation/likelihood.hpp"
#include "estimation/panel.hpp"
#include "estimation/result_columns.hpp"
#include "estimation/sample.hpp"
#include "estimation/simulate.hpp"
#include "estimation/state_intervals.hpp"
#include "filter/run_filter.hpp"
#include "filter/run_options.hpp"
#include "model/console.hpp"
#include "model/errors.hpp"
#include "model/params.hpp"
#include "model/random.hpp"

namespace {

using namespace structpf;

// The console of one call. It only collects: the core writes to it in the
// middle of a run, where no R function may be called, and the text reaches
// R once the run is over (printed text through Rprintf, warnings as R
// warnings raised by the R code).
class RConsole final : public Console {
 public:
  void Print(const char* text) override { printed_ += text; }

  // The same warning from many inversions of one call is kept once.
  void Warn(const char* text) override {
    for (const std::string& known : warnings_) {
      if (known == text) {
        return;
      }
    }
    warnings_.emplace_back(text);
  }

  void FlushPrinted() {
    if (!printed_.empty()) {
      Rprintf("%s", printed_.c_str());
      printed_.clear();
    }
  }

  const std::vector<std::string>& warnings() const { return warnings_; }

 private:
  std::string printed_;
  std::vector<std::string> warnings_;
};

// How a run ended.
struct Outcome {
  std::vector<std::string> warnings;
  std::optional<std::string> error;
  bool bracketFailed = false;
  std::string bracketMessage;
  double bracket[3] = {0.0, 0.0, 0.0};  // value upper, equity, value lower
};

// Runs `work` with an RConsole installed and catches what the library
// throws. An interrupt (Rcpp::internal::InterruptedException, which is no
// std::exception) passes through to Rcpp's own handler, after the printed
// text.
template <class Work>
Outcome RunCore(Work&& work) {
  Outcome outcome;
  RConsole console;
  try {
    const ScopedConsole installed(console);
    work();
  } catch (const BracketError& e) {
    outcome.bracketFailed = true;
    outcome.bracketMessage = e.what();
    outcome.bracket[0] = e.valueUpper();
    outcome.bracket[1] = e.equity();
    outcome.bracket[2] = e.valueLower();
  } catch (const std::bad_alloc&) {
    outcome.error = "not enough memory for the run";
  } catch (const std::exception& e) {
    outcome.error = e.what();
  } catch (...) {
    console.FlushPrinted();
    throw;
  }
  console.FlushPrinted();
  outcome.warnings = console.warnings();
  return outcome;
}

// Every R object is held by an Rcpp object until the list holds it: a bare
// SEXP is not protected, and the next allocation may collect it.
Rcpp::List Report(const Outcome& outcome, const Rcpp::RObject& value) {
  Rcpp::RObject bracket;
  if (outcome.bracketFailed) {
    bracket = Rcpp::List::create(Rcpp::Named("message") = outcome.bracketMessage,
                                 Rcpp::Named("value_upper") = outcome.bracket[0],
                                 Rcpp::Named("equity") = outcome.bracket[1],
                                 Rcpp::Named("value_lower") = outcome.bracket[2]);
  }
  Rcpp::RObject error;
  if (outcome.error) {
    error = Rcpp::CharacterVector::create(*outcome.error);
  }
  const Rcpp::CharacterVector warnings(outcome.warnings.begin(), outcome.warnings.end());
  const bool failed = outcome.bracketFailed || outcome.error;
  return Rcpp::List::create(Rcpp::Named("value") = failed ? Rcpp::RObject() : value,
                            Rcpp::Named("warnings") = warnings, Rcpp::Named("bracket") = bracket,
                            Rcpp::Named("error") = error);
}

// The R code's side of the contract, for a call that bypasses it (through
// structpf:::): refused with an ordinary R error rather than read out of
// bounds.
void Require(bool holds, const char* what) {
  if (!holds) {
    Rcpp::stop(std::string("internal call with ") + what);
  }
}

void RequireSeries(const Rcpp::NumericVector& equity, const Rcpp::NumericVector& debt,
                   const Rcpp::NumericVector& maturity) {
  Require(debt.size() == equity.size() && maturity.size() == equity.size() && equity.size() <= INT_MAX,
          "series of unequal lengths");
}

// A step or a rate per observation: none (the one of the parameters or the
// settings) for an empty vector.
const double* PerObservation(const Rcpp::NumericVector& values, R_xlen_t n) {
  Require(values.size() == 0 || values.size() == n, "a step or a rate per observation of another length");
  return values.size() == 0 ? nullptr : values.begin();
}

// The values in the order of kModelParamFields, as .model_param_fields
// gives it to the R code.
ModelParams Params(const Rcpp::NumericVector& values) {
  Require(values.size() == static_cast<R_xlen_t>(std::size(kModelParamFields)),
          "params not of one value per model parameter");
  ModelParams p{};
  for (std::size_t i = 0; i < std::size(kModelParamFields); ++i) {
    p.*kModelParamFields[i].member = values[static_cast<R_xlen_t>(i)];
  }
  return p;
}

// The truncated seed as the whole number it is (the R code has checked it
// with SeedInRange); SeedWord and SeedBits fold it to its low 32 bits.
std::int64_t WholeSeed(double truncated) {
  Require(SeedInRange(truncated) && truncated == std::trunc(truncated), "a seed out of range");
  return static_cast<std::int64_t>(truncated);
}

// The parameter draws of the intervals of V and pd, checked in R.
int Draws(int draws) {
  Require(draws >= 0 && draws <= kMaxDraws, "a count of draws outside 0 to kMaxDraws");
  return draws;
}

// A covariance of (ln sigma, mu, ln delta) as the R code passes it: its 9
// values row by row.
std::array<double, kFree * kFree> Covariance(const Rcpp::NumericVector& values) {
  Require(values.size() == kFree * kFree, "a covariance not of 3 x 3 values");
  std::array<double, kFree * kFree> c{};
  std::copy(values.begin(), values.end(), c.begin());
  return c;
}

// The horizon of the credit measures: NaN (R's NA or NaN) for each
// observation's own maturity, else positive and finite, as the R code has
// checked.
double Horizon(double horizon) {
  if (std::isnan(horizon)) {
    return kMaturityHorizon;
  }
  Require(IsHorizon(horizon), "a horizon that is not positive and finite");
  return horizon;
}

// sigma, mu and delta with NA where no start value is given.
StartOverride Start(const Rcpp::NumericVector& start) {
  Require(start.size() == 3, "start values not of length 3");
  StartOverride given;
  std::optional<double>* slots[] = {&given.sigma, &given.mu, &given.delta};
  for (int i = 0; i < 3; ++i) {
    if (!Rcpp::NumericVector::is_na(start[i])) {
      *slots[i] = start[i];
    }
  }
  return given;
}

// ---------------------------------------------------------------------------
// The estimates' columns, as EstimateRow gives them (without the firm's, which
// the R code adds with the identifiers as they were): a real number column
// as a double vector, a count as an integer vector, a text as a character
// vector.

class EstimateTable {
 public:
  // Room for n rows, allocated before any run.
  explicit EstimateTable(int n) : columns_(0) {
    const std::vector<ResultCell> shape = EstimateRow(nullptr, 0, nullptr, nullptr, nullptr, "");
    Rcpp::CharacterVector names(static_cast<R_xlen_t>(shape.size()));
    columns_ = Rcpp::List(static_cast<R_xlen_t>(shape.size()));
    for (std::size_t c = 0; c < shape.size(); ++c) {
      const auto at = static_cast<R_xlen_t>(c);
      names[at] = shape[c].name;
      if (std::holds_alternative<double>(shape[c].value)) {
        columns_[at] = Rcpp::NumericVector(n);
      } else if (std::holds_alternative<long long>(shape[c].value)) {
        columns_[at] = Rcpp::IntegerVector(n);
      } else {
        columns_[at] = Rcpp::CharacterVector(n);
      }
    }
    columns_.names() = names;
  }

  // Row i: a firm of nObs observations, its estimate and the credit measures
  // of its last observation there, or the error that ended it (e null).
  void Set(int i, int nObs, const FirmEstimate* e, const CreditValues* last, const LastIntervalValues* intervals,
           const std::string& error) {
    const std::vector<ResultCell> row = EstimateRow(nullptr, nObs, e, last, intervals, error);
    for (std::size_t c = 0; c < row.size(); ++c) {
      SEXP column = VECTOR_ELT(columns_, static_cast<R_xlen_t>(c));
      if (const double* x = std::get_if<double>(&row[c].value)) {
        REAL(column)[i] = *x;
      } else if (const long long* count = std::get_if<long long>(&row[c].value)) {
        // Counts of observations and filter runs, far below 2^31.
        INTEGER(column)[i] = static_cast<int>(*count);
      } else {
        SET_STRING_ELT(column, i, Rf_mkCharCE(std::get<std::string>(row[c].value).c_str(), CE_UTF8));
      }
    }
  }

  const Rcpp::List& List() const { return columns_; }

 private:
  Rcpp::List columns_;
};

// The panel on a thread of its own, while this one, R's, looks for an
// interrupt: an interrupt stops the panel from beginning further firms and,
// once those under way have finished, reaches R as R's own interrupt. R is
// called from this thread only.
std::vector<PanelFirmResult> RunPanel(const std::vector<FirmSeries>& firms, const PanelSettings& settings) {
  WatchedPanel watched = EstimatePanelWatched(firms, settings, [] {
    try {
      Rcpp::checkUserInterrupt();
      return false;
    } catch (const Rcpp::internal::InterruptedException&) {
      return true;
    }
  });
  if (watched.interrupted) {
    throw Rcpp::internal::InterruptedException();
  }
  return std::move(watched.results);
}

}  // namespace

// The filter over one firm (FilterFirm) with M particles, from the cloud x0
// (M values) or, when x0 is empty, with every particle at the inversion of
// the first observation; the credit measures at the horizon (NaN: each
// observation's maturity), each observation's work shared among `threads`
// threads: list(loglik, mean_asset_value, then the measures under their
// names) as value. With draws (0, the default: none), the intervals' ends
// under their names after them (kLastIntervals), at that many draws around
// params with the covariance (9 values row by row), as the R code has
// checked them.
// [[Rcpp::export(.filter_run, rng = false)]]
Rcpp::List FilterRun(Rcpp::NumericVector params, Rcpp::NumericVector x0, int particles, Rcpp::NumericVector equity,
                     Rcpp::NumericVector debt, Rcpp::NumericVector maturity, double seed, double horizon,
                     int threads, Rcpp::NumericVector dt, Rcpp::NumericVector r, int draws = 0,
                     Rcpp::Nullable<Rcpp::NumericVector> covariance = R_NilValue) {
  const ModelParams p = Params(params);
  Draws(draws);
  const FreeParams centre{p.sigma, p.mu, p.delta};
  Require(draws == 0 || covariance.isNotNull(), "draws without a covariance");
  const std::array<double, kFree * kFree> c =
      draws > 0 ? Covariance(Rcpp::NumericVector(covariance)) : std::array<double, kFree * kFree>{};
  Require(draws == 0 || (CovarianceFault(c).empty() && DrawCentreFault(centre).empty()),
          "a covariance or parameters the draws cannot take");
  RequireSeries(equity, debt, maturity);
  Require(x0.size() == 0 || x0.size() == particles, "an initial cloud of another size than the particle count");
  Require(particles >= kMinParticles, "too few particles");
  Require(x0.size() > 0 || equity.size() > 0, "no first observation to start the particles at");
  Require(IsThreadCount(threads), "a thread count out of range");
  const int word = SeedWord(WholeSeed(seed));
  const double h = Horizon(horizon);
  const int nObs = static_cast<int>(equity.size());
  // The outputs and the cloud exist before the run: nothing is allocated in
  // R afterwards.
  // FilterColumns: loglik, mean_asset_value, then the credit measures in the
  // order of kCreditMeasures; with draws, the intervals' ends after them in
  // the order of kLastIntervals.
  std::vector<std::string> names = FilterColumns();
  const std::size_t measures = names.size();
  if (draws > 0) {
    names.insert(names.end(), std::begin(kLastIntervals), std::end(kLastIntervals));
  }
  Rcpp::List columns(static_cast<R_xlen_t>(names.size()));
  for (std::size_t c = 0; c < names.size(); ++c) {
    columns[static_cast<R_xlen_t>(c)] = Rcpp::NumericVector(nObs);
  }
  columns.names() = Rcpp::CharacterVector(names.begin(), names.end());
  const std::vector<double> cloud(x0.begin(), x0.end());
  const FirmView view{equity.begin(), debt.begin(), maturity.begin(), nObs, PerObservation(dt, equity.size()),
                      PerObservation(r, equity.size())};
  const Outcome outcome = RunCore([&] {
    const FilteredSeries result =
        FilterFirm(view, p, particles, word, cloud, FilterExtras{true, h, threads});
    const auto put = [&](std::size_t c, const std::vector<double>& values) {
      std::copy(values.begin(), values.end(), REAL(VECTOR_ELT(columns, static_cast<R_xlen_t>(c))));
    };
    put(0, result.logLik);
    put(1, result.meanV);
    for (std::size_t m = 0; m < result.credit.size(); ++m) {
      put(2 + m, result.credit[m]);
    }
    if (draws == 0) {
      return;
    }
    // Every draw's run from the cloud given, or each from the first
    // inversion at its own parameters, as an estimate's.
    const StateIntervals bands =
        PooledStateIntervals(view, p.r, p.dt, particles, word,
                             ParameterDraws(EstimateForDraws(centre, c), draws, SeedBits(WholeSeed(seed))), h,
                             threads, cloud);
    const std::vector<double>* ends[] = {&bands.assetValueLower, &bands.assetValueUpper, &bands.pdLower,
                                         &bands.pdUpper,         &bands.pdRnLower,       &bands.pdRnUpper,
                                         &bands.ddLower,         &bands.ddUpper};
    static_assert(std::size(ends) == std::size(kLastIntervals), "one series per interval");
    for (std::size_t f = 0; f < std::size(ends); ++f) {
      put(measures + f, *ends[f]);
    }
  });
  return Report(outcome, columns);
}

namespace {

// A firm's row of a data frame of estimates (a list of its cells, each a
// number or a text; a column it lacks is not a number) as the estimate at
// its parameters `p`, refused as a row of an estimates file is, at its
// column after `where`.
RecordedEstimate RecordedRow(const Rcpp::List& cells, const ModelParams& p, const std::string& where) {
  std::unordered_map<std::string, std::string> texts;
  for (const std::string& name : DrawColumnNames()) {
    texts[name] = "nan";
  }
  const Rcpp::CharacterVector names = cells.names();
  for (R_xlen_t i = 0; i < cells.size(); ++i) {
    const SEXP cell = cells[i];
    std::string text = "nan";
    if (Rf_length(cell) == 1 && (Rf_isReal(cell) || Rf_isInteger(cell)) && !Rf_isFactor(cell)) {
      text = FormatNumber(Rf_asReal(cell));
    } else if (Rf_length(cell) == 1 && Rf_asChar(cell) != NA_STRING) {
      text = CHAR(Rf_asChar(cell));
    }
    texts[Rcpp::as<std::string>(names[i])] = text;
  }
  RecordedEstimate e;
  e.sigma = p.sigma;
  e.mu = p.mu;
  e.delta = p.delta;
  e.ok = true;
  ReadRecordedDraws(RecordedCells{[&](const std::string& name) -> const std::string& { return texts.at(name); },
                                  [&](const std::string& name) { return where + ", column '" + name + "'"; }},
                    RecordedRanges{NumberRange::kPositive, NumberRange::kAny, NumberRange::kNotNegative,
                                   NumberRange::kAny, NumberRange::kPositive, kMaxDraws},
                    e);
  return e;
}

}  // namespace

// Whether a data frame of estimates with these columns records the
// estimates' covariance: list(covariance, problem), problem empty unless it
// records only some of what the draws need.
// [[Rcpp::export(.draw_columns, rng = false)]]
Rcpp::List DrawColumnsRun(std::vector<std::string> names) {
  bool covariance = false;
  std::string problem;
  try {
    covariance = HasDrawColumns(
        [&](const std::string& name) { return std::find(names.begin(), names.end(), name) != names.end(); },
        "params: ");
  } catch (const InputError& e) {
    problem = e.what();
  }
  return Rcpp::List::create(Rcpp::Named("covariance") = covariance, Rcpp::Named("problem") = problem);
}

// What is wrong with a firm's row of estimates (RecordedRow) for its
// parameters' draws, or "".
// [[Rcpp::export(.recorded_draws_problem, rng = false)]]
std::string RecordedDrawsProblem(Rcpp::List cells, Rcpp::NumericVector params, std::string where) {
  try {
    RecordedRow(cells, Params(params), where);
  } catch (const InputError& e) {
    return e.what();
  }
  return "";
}

// The columns of an estimate's row that its parameters' draws take.
// [[Rcpp::export(.draw_column_names, rng = false)]]
std::vector<std::string> DrawColumnNamesRun() { return DrawColumnNames(); }

// The columns of the intervals of V, pd, pd_rn and dd, in their order.
// [[Rcpp::export(.interval_column_names, rng = false)]]
std::vector<std::string> IntervalColumnNamesRun() {
  return std::vector<std::string>(std::begin(kLastIntervals), std::end(kLastIntervals));
}

// One firm's 95 % intervals of each observation (EstimateStateIntervals) at
// `draws` parameter vectors drawn from its row of estimates `cells`
// (checked by .recorded_draws_problem), seeded as its estimation seeded
// them, up to `threads` runs side by side: the intervals under their names
// as value.
// [[Rcpp::export(.filter_intervals_run, rng = false)]]
Rcpp::List FilterIntervalsRun(Rcpp::NumericVector params, Rcpp::List cells, int particles, Rcpp::NumericVector equity,
                              Rcpp::NumericVector debt, Rcpp::NumericVector maturity, double seed, double horizon,
                              int threads, int draws, Rcpp::NumericVector dt, Rcpp::NumericVector r) {
  const ModelParams p = Params(params);
  RequireSeries(equity, debt, maturity);
  Require(particles >= kMinParticles, "too few particles");
  Require(equity.size() > 0, "no first observation to start the particles at");
  Require(IsThreadCount(threads), "a thread count out of range");
  Require(draws >= 1 && draws <= kMaxDraws, "a count of draws outside 1 to kMaxDraws");
  const int word = SeedWord(WholeSeed(seed));
  const double h = Horizon(horizon);
  const int nObs = static_cast<int>(equity.size());
  const std::vector<std::string> names = IntervalColumnNamesRun();
  Rcpp::List columns(static_cast<R_xlen_t>(names.size()));
  for (std::size_t c = 0; c < names.size(); ++c) {
    columns[static_cast<R_xlen_t>(c)] = Rcpp::NumericVector(nObs);
  }
  columns.names() = Rcpp::CharacterVector(names.begin(), names.end());
  const FirmView view{equity.begin(), debt.begin(), maturity.begin(), nObs, PerObservation(dt, equity.size()),
                      PerObservation(r, equity.size())};
  const FirmEstimate estimate = RecordedFirmEstimate(RecordedRow(cells, p, "params"));
  const Outcome outcome = RunCore([&] {
    const StateIntervals bands =
        EstimateStateIntervals(view, EstimateSettings{p.r, p.dt, particles, word, threads}, estimate, draws, h);
    std::size_t c = 0;
    for (const std::vector<double>* ends : {&bands.assetValueLower, &bands.assetValueUpper, &bands.pdLower,
                                            &bands.pdUpper, &bands.pdRnLower, &bands.pdRnUpper, &bands.ddLower,
                                            &bands.ddUpper}) {
      std::copy(ends->begin(), ends->end(), REAL(VECTOR_ELT(columns, static_cast<R_xlen_t>(c++))));
    }
  });
  return Report(outcome, columns);
}

// One firm drawn from the model: list(equity, debt, maturity, asset_value).
// [[Rcpp::export(.simulate_run, rng = false)]]
Rcpp::List SimulateRun(Rcpp::NumericVector params, double assetValue, double debt, double maturity,
                       int observations, double seed) {
  const ModelParams p = Params(params);
  const std::uint32_t bits = SeedBits(WholeSeed(seed));
  SimulatedFirm firm;
  const Outcome outcome = RunCore([&] {
    firm = SimulateFirm(p, assetValue, debt, maturity, observations, bits);
  });
  const Rcpp::NumericVector e(firm.equity.begin(), firm.equity.end());
  const Rcpp::NumericVector k(firm.debt.begin(), firm.debt.end());
  const Rcpp::NumericVector t(firm.maturity.begin(), firm.maturity.end());
  const Rcpp::NumericVector v(firm.assetValue.begin(), firm.assetValue.end());
  return Report(outcome, Rcpp::List::create(Rcpp::Named("equity") = e, Rcpp::Named("debt") = k,
                                            Rcpp::Named("maturity") = t, Rcpp::Named("asset_value") = v));
}

// The model's parameters as the core names them, in the order it takes them,
// and which of them may not be negative: list(name, not_negative).
// [[Rcpp::export(.model_param_fields, rng = false)]]
Rcpp::List ModelParamFieldsRun() {
  Rcpp::CharacterVector names;
  Rcpp::LogicalVector notNegative;
  for (const ModelParamField& field : kModelParamFields) {
    names.push_back(field.name);
    notNegative.push_back(field.notNegative);
  }
  return Rcpp::List::create(Rcpp::Named("name") = names, Rcpp::Named("not_negative") = notNegative);
}

// Rates given in `unit` ("decimal" or "percent", which the R code checked)
// as decimals: list(problem, values), problem "" or, for the first value
// that is no rate, what (what[i] = x) is wrong with it.
// [[Rcpp::export(.rates_run, rng = false)]]
Rcpp::List RatesRun(Rcpp::NumericVector values, std::string unit, std::string what) {
  const RateUnit u = unit == "percent" ? RateUnit::kPercent : RateUnit::kDecimal;
  Rcpp::NumericVector decimals(values.size());
  for (R_xlen_t i = 0; i < values.size(); ++i) {
    const std::string fault = RateFault(values[i], u, "rate_unit = \"percent\"");
    if (!fault.empty()) {
      const std::string at = values.size() == 1 ? what : what + "[" + std::to_string(i + 1) + "]";
      return Rcpp::List::create(Rcpp::Named("problem") = at + " = " + FormatNumber(values[i]) + " " + fault,
                                Rcpp::Named("values") = R_NilValue);
    }
    decimals[i] = DecimalRate(values[i], u);
  }
  return Rcpp::List::create(Rcpp::Named("problem") = "", Rcpp::Named("values") = decimals);
}

// The most threads a call takes, a filter run's or a panel's.
// [[Rcpp::export(.max_threads, rng = false)]]
int MaxThreads() { return kMaxThreads; }

// Whether the truncated seed converts to a 64-bit integer, whose low 32 bits
// seed the generator.
// [[Rcpp::export(.seed_in_range, rng = false)]]
bool SeedInRangeRun(double truncated) { return SeedInRange(truncated); }

// What is wrong with the start values (sigma, mu, delta; NA where not
// given), or "" when they lie in the optimiser's box.
// [[Rcpp::export(.start_problem, rng = false)]]
std::string StartProblem(Rcpp::NumericVector start) { return CheckStart(Start(start)); }

// The names of the columns the filter adds: loglik, mean_asset_value and the
// credit measures.
// [[Rcpp::export(.filter_column_names, rng = false)]]
std::vector<std::string> FilterColumnNamesRun() { return FilterColumns(); }

// The names of the estimates' columns, with the firm's first for a panel.
// [[Rcpp::export(.estimate_column_names, rng = false)]]
std::vector<std::string> EstimateColumnNamesRun(bool panel) { return EstimateColumns(panel); }

// One firm's estimation on the calling thread, which looks for an interrupt
// after every evaluation of the optimiser. value: list(columns, the
// estimate's columns; covariance, FirmEstimate::covarianceU row by row).
// [[Rcpp::export(.estimate_firm_run, rng = false)]]
Rcpp::List EstimateFirmRun(Rcpp::NumericVector equity, Rcpp::NumericVector debt, Rcpp::NumericVector maturity,
                           double r, double dt, int particles, double seed, Rcpp::NumericVector start,
                           double horizon, int draws, Rcpp::NumericVector dts, Rcpp::NumericVector rs) {
  RequireSeries(equity, debt, maturity);
  const EstimateSettings settings{r, dt, particles, SeedWord(WholeSeed(seed))};
  const StartOverride given = Start(start);
  const double h = Horizon(horizon);
  const FirmView view{equity.begin(), debt.begin(), maturity.begin(), static_cast<int>(equity.size()),
                      PerObservation(dts, equity.size()), PerObservation(rs, equity.size())};
  EstimateTable columns(1);
  FirmEstimate e;
  CreditValues last{};
  LastIntervalValues intervals{};
  const Outcome outcome = RunCore([&] {
    FitOptions options;
    options.horizon = h;
    options.draws = Draws(draws);
    options.onEvaluation = [](int, double) { Rcpp::checkUserInterrupt(); };
    FirmFit fit = FitFirm(view, settings, given, options);
    e = std::move(fit.estimate);
    last = *fit.lastCredit;
    intervals = fit.lastIntervals;
  });
  columns.Set(0, view.nObs, &e, &last, &intervals, "");
  // The covariance row by row, for the R code's 3 x 3 matrix.
  const Rcpp::NumericVector covariance(e.covarianceU.begin(), e.covarianceU.end());
  return Report(outcome, Rcpp::List::create(Rcpp::Named("columns") = columns.List(),
                                            Rcpp::Named("covariance") = covariance));
}

// What keeps a covariance (its 9 values row by row) from being the one
// parameter draws are made with, as CovarianceFault says it; "" for nothing.
// [[Rcpp::export(.covariance_fault, rng = false)]]
std::string CovarianceFaultOf(Rcpp::NumericVector values) { return CovarianceFault(Covariance(values)); }

// What keeps sigma, mu and delta from being the centre of parameter draws
// (DrawCentreFault); "" for nothing.
// [[Rcpp::export(.draw_centre_fault, rng = false)]]
std::string DrawCentreFaultOf(double sigma, double mu, double delta) {
  return DrawCentreFault(FreeParams{sigma, mu, delta});
}

// A panel's estimation on `threads` threads (0: one per core). Row k of the
// series belongs to firm group[k] (1-based, firms numbered in the order of
// their first row); ids name the firms. value: the estimates' columns, one
// row per firm, and the console text of each firm.
// [[Rcpp::export(.estimate_panel_run, rng = false)]]
Rcpp::List EstimatePanelRun(Rcpp::NumericVector equity, Rcpp::NumericVector debt, Rcpp::NumericVector maturity,
                            Rcpp::IntegerVector group, Rcpp::CharacterVector ids, double r, double dt,
                            int particles, double seed, Rcpp::NumericVector start, int threads, double horizon,
                            int minObservations, int draws, Rcpp::NumericVector dts, Rcpp::NumericVector rs) {
  RequireSeries(equity, debt, maturity);
  const double* const dtOf = PerObservation(dts, equity.size());
  const double* const rOf = PerObservation(rs, equity.size());
  Require(group.size() == equity.size(), "a group per row");
  for (const int g : group) {
    Require(g >= 1 && g <= ids.size(), "a group outside the firms");
  }
  std::vector<FirmSeries> firms(static_cast<std::size_t>(ids.size()));
  for (R_xlen_t i = 0; i < ids.size(); ++i) {
    firms[static_cast<std::size_t>(i)].id = Rcpp::as<std::string>(ids[i]);
  }
  for (R_xlen_t k = 0; k < equity.size(); ++k) {
    FirmSeries& firm = firms[static_cast<std::size_t>(group[k] - 1)];
    firm.equity.push_back(equity[k]);
    firm.debt.push_back(debt[k]);
    firm.maturity.push_back(maturity[k]);
    if (dtOf != nullptr) {
      firm.dt.push_back(dtOf[k]);
    }
    if (rOf != nullptr) {
      firm.r.push_back(rOf[k]);
    }
  }
  PanelSettings settings{EstimateSettings{r, dt, particles, SeedWord(WholeSeed(seed))}, Start(start), threads,
                         Windows{}, Horizon(horizon)};
  Require(minObservations >= kMinEstimationObservations, "a minimum of observations below 3");
  settings.minObservations = minObservations;
  settings.draws = Draws(draws);
  const int n = static_cast<int>(firms.size());
  EstimateTable columns(n);
  Rcpp::CharacterVector consoles(n);
  std::vector<PanelFirmResult> results;
  // Each firm's console is collected in its result on the worker threads, so
  // nothing reaches this call's console.
  const Outcome outcome = RunCore([&] { results = RunPanel(firms, settings); });
  for (std::size_t i = 0; i < results.size(); ++i) {
    const PanelFirmResult& result = results[i];
    const int row = static_cast<int>(i);
    columns.Set(row, static_cast<int>(firms[i].equity.size()), result.ok ? &result.estimate : nullptr,
                &result.lastCredit, &result.lastIntervals, result.error);
    consoles[row] = result.console;
  }
  return Report(outcome, Rcpp::List::create(Rcpp::Named("columns") = columns.List(),
                                            Rcpp::Named("console") = consoles));
}

// One firm's posterior (SampleFirm). priors: the three priors' texts, ""
// for a default. value: the kept draws' columns, the summary's, the
// warnings, the particle count and the log-likelihood's spread.
// [[Rcpp::export(.sample_firm_run, rng = false)]]
Rcpp::List SampleFirmRun(Rcpp::NumericVector equity, Rcpp::NumericVector debt, Rcpp::NumericVector maturity,
                         double r, double dt, int particles, double seed, int chains, int iterations, int burnIn,
                         int thin, Rcpp::CharacterVector priors, double horizon, int threads,
                         Rcpp::NumericVector start) {
  RequireSeries(equity, debt, maturity);
  Require(priors.size() == 3, "three priors");
  SampleSettings s{r, dt, particles, SeedBits(WholeSeed(seed))};
  s.chains = chains;
  s.iterations = iterations;
  s.burnIn = burnIn;
  s.thin = thin;
  s.threads = threads;
  s.horizon = Horizon(horizon);
  const StartOverride given = Start(start);
  const FirmView view{equity.begin(), debt.begin(), maturity.begin(), static_cast<int>(equity.size())};
  FirmPosterior p;
  const Outcome outcome = RunCore([&] {
    for (int i = 0; i < 3; ++i) {
      const std::string text = Rcpp::as<std::string>(priors[i]);
      if (!text.empty()) {
        s.priors[static_cast<std::size_t>(i)] = ParsePrior(text, i);
      }
    }
    const std::string problem = CheckSampleSettings(s);
    if (!problem.empty()) {
      throw std::invalid_argument(problem);
    }
    p = SampleFirm(view, s, given);
  });
  const auto n = static_cast<R_xlen_t>(p.draws.size());
  Rcpp::IntegerVector chain(n), iteration(n), accepted(n);
  Rcpp::NumericVector sigma(n), mu(n), delta(n), loglik(n);
  std::array<Rcpp::NumericVector, kPosteriorCreditCount> last;
  for (Rcpp::NumericVector& v : last) {
    v = Rcpp::NumericVector(n);
  }
  for (R_xlen_t d = 0; d < n; ++d) {
    const Draw& x = p.draws[static_cast<std::size_t>(d)];
    chain[d] = x.chain + 1;
    iteration[d] = x.iteration;
    sigma[d] = x.theta.sigma;
    mu[d] = x.theta.mu;
    delta[d] = x.theta.delta;
    loglik[d] = x.logLik;
    accepted[d] = x.accepted ? 1 : 0;
    for (std::size_t m = 0; m < last.size(); ++m) {
      last[m][d] = x.last[m];
    }
  }
  Rcpp::List draws = Rcpp::List::create(
      Rcpp::Named(kDrawChain) = chain, Rcpp::Named(kDrawIteration) = iteration, Rcpp::Named(kResultSigma) = sigma,
      Rcpp::Named(kResultMu) = mu, Rcpp::Named(kResultDelta) = delta, Rcpp::Named(kLogLikColumn) = loglik,
      Rcpp::Named(kDrawAccepted) = accepted);
  for (std::size_t m = 0; m < last.size(); ++m) {
    draws[LastCreditColumn(static_cast<int>(m))] = last[m];
  }
  const auto q = static_cast<R_xlen_t>(p.summary.size());
  Rcpp::CharacterVector quantity(q);
  std::array<Rcpp::NumericVector, kSummaryColumnCount> values;
  for (Rcpp::NumericVector& v : values) {
    v = Rcpp::NumericVector(q);
  }
  for (R_xlen_t i = 0; i < q; ++i) {
    const PosteriorSummary& x = p.summary[static_cast<std::size_t>(i)];
    quantity[i] = x.name;
    const std::array<double, kSummaryColumnCount> row = SummaryValues(x);
    for (std::size_t c = 0; c < values.size(); ++c) {
      values[c][i] = row[c];
    }
  }
  Rcpp::List summary = Rcpp::List::create(Rcpp::Named(kSummaryQuantity) = quantity);
  for (std::size_t c = 0; c < values.size(); ++c) {
    summary[kSummaryColumns[c]] = values[c];
  }
  const std::vector<std::string> warned = SummaryWarnings(p.summary);
  return Report(outcome, Rcpp::List::create(Rcpp::Named("draws") = draws, Rcpp::Named("summary") = summary,
                                            Rcpp::Named("warnings") = Rcpp::CharacterVector(warned.begin(), warned.end()),
                                            Rcpp::Named("particles") = p.particles,
                                            Rcpp::Named("loglik_sd") = p.logLikSd));
}

// Decimal text read as the nearest double (std::from_chars, correctly
// rounded), NA where a cell is not a number. R's own reader is not
// correctly rounded for every 17-digit text, so the tests read the
// command-line program's output with this to compare bits.
// [[Rcpp::export(.parse_numbers, rng = false)]]
Rcpp::NumericVector ParseNumbers(Rcpp::CharacterVector text) {
  Rcpp::NumericVector values(text.size());
  for (R_xlen_t i = 0; i < text.size(); ++i) {
    double x = 0.0;
    values[i] = text[i] != NA_STRING && ParseNumber(Rcpp::as<std::string>(text[i]), x) ? x : NA_REAL;
  }
  return values;
}

// The checks of a data frame's firm column (data/firm_checks.hpp), for the R
// code, which finds the facts in the frame: the refusal of a frame taken for
// one firm whose firm-like column holds several (counts[i] the distinct
// values of column names[i]), or "".
// [[Rcpp::export(.chained_firms, rng = false)]]
std::string ChainedFirmsRun(std::vector<std::string> names, Rcpp::IntegerVector counts) {
  Require(counts.size() == static_cast<R_xlen_t>(names.size()), "a count per column");
  const std::optional<std::string> refusal = ChainedFirms(
      names, [&](std::size_t c) { return static_cast<std::size_t>(counts[static_cast<R_xlen_t>(c)]); }, "data",
      [](const std::string& name) { return "firm = \"" + name + "\""; }, "one_firm = TRUE");
  return refusal ? *refusal : "";
}

// Whether each name is a firm-like one.
// [[Rcpp::export(.firm_like, rng = false)]]
Rcpp::LogicalVector FirmLikeRun(std::vector<std::string> names) {
  Rcpp::LogicalVector like(static_cast<R_xlen_t>(names.size()));
  for (std::size_t i = 0; i < names.size(); ++i) {
    like[static_cast<R_xlen_t>(i)] = IsFirmLikeName(names[i]);
  }
  return like;
}

// The refusal of the first firm (group[k], 1-based, of row k) whose rows are
// not together, naming both runs of rows (1-based), or "".
// [[Rcpp::export(.split_firm, rng = false)]]
std::string SplitFirmRun(Rcpp::IntegerVector group, Rcpp::CharacterVector ids) {
  const std::vector<std::size_t> firmOfRow(group.begin(), group.end());
  const std::optional<SplitFirm> split = FindSplitFirm(firmOfRow);
  if (!split) {
    return "";
  }
  const auto rows = [](std::size_t a, std::size_t b) {
    return a == b ? std::to_string(a + 1) : std::to_string(a + 1) + " to " + std::to_string(b + 1);
  };
  const auto firm = static_cast<R_xlen_t>(split->firm - 1);
  Require(firm >= 0 && firm < ids.size(), "a group outside the firms");
  return SplitFirmMessage("data", Rcpp::as<std::string>(ids[firm]), rows(split->firstBegin, split->firstEnd),
                          rows(split->secondBegin, split->secondEnd));
}

// The warning of a firm column of doubles all whole, or "".
// [[Rcpp::export(.numeric_ids_warning, rng = false)]]
std::string NumericIdsWarningRun(std::string column, Rcpp::NumericVector ids) {
  const std::optional<std::string> warning =
      NumericIdsWarning(column, ids.begin(), static_cast<std::size_t>(ids.size()));
  return warning ? *warning : "";
}

// A firm's UnitWarnings at the step dt.
// [[Rcpp::export(.unit_warnings, rng = false)]]
std::vector<std::string> UnitWarningsRun(Rcpp::NumericVector equity, Rcpp::NumericVector debt,
                                         Rcpp::NumericVector maturity, Rcpp::NumericVector dt) {
  RequireSeries(equity, debt, maturity);
  if (equity.size() == 0) {
    return {};
  }
  // dt: one number, or one per observation.
  Require(dt.size() == 1 || dt.size() == equity.size(), "a step per observation of another length");
  const FirmView view{equity.begin(), debt.begin(), maturity.begin(), static_cast<int>(equity.size()),
                      dt.size() == 1 ? nullptr : dt.begin()};
  return UnitWarnings(view, StepPerReturn(view, dt[0]));
}

// The default minimum of observations, and why a series is below one.
// [[Rcpp::export(.default_min_observations, rng = false)]]
int DefaultMinObservations() { return kDefaultMinObservations; }

// The parameter draws of the intervals of V and pd by default, and the most.
// [[Rcpp::export(.default_draws, rng = false)]]
int DefaultDraws() { return kDefaultDraws; }

// [[Rcpp::export(.max_draws, rng = false)]]
int MaxDraws() { return kMaxDraws; }

// [[Rcpp::export(.too_few_observations, rng = false)]]
std::string TooFewObservationsRun(int n, int minimum, std::string purpose) {
  return TooFewObservations(n, minimum, purpose);
}

// Where a filter run stopped early (1-based; 0 when it did not) and the
// message that says so.
// [[Rcpp::export(.filter_stop, rng = false)]]
Rcpp::List FilterStopRun(Rcpp::NumericVector equity, Rcpp::NumericVector debt, Rcpp::NumericVector maturity,
                         Rcpp::NumericVector meanV) {
  RequireSeries(equity, debt, maturity);
  Require(meanV.size() == equity.size(), "a mean per observation");
  const FirmView firm{equity.begin(), debt.begin(), maturity.begin(), static_cast<int>(equity.size())};
  const int stop = FirstStop(meanV.begin(), firm.nObs);
  return Rcpp::List::create(Rcpp::Named("observation") = stop + 1,
                            Rcpp::Named("message") = stop < 0 ? std::string() : FilterStoppedMessage(firm, stop, ""));
}
// Each text's day number from 1970-01-01, as R's Date counts, read as the
// command-line program reads a cell of dates; a text that is not one is the
// error, named WHAT[i].
// [[Rcpp::export(.day_numbers, rng = false)]]
Rcpp::List DayNumbersRun(Rcpp::CharacterVector text, std::string what) {
  Rcpp::IntegerVector days(text.size());
  const Outcome outcome = RunCore([&] {
    for (R_xlen_t i = 0; i < text.size(); ++i) {
      const std::string cell = text[i] == NA_STRING ? std::string() : Rcpp::as<std::string>(text[i]);
      Date date;
      if (DateFault(cell, date) != nullptr) {
        DateCell(cell, what + "[" + std::to_string(i + 1) + "]");
      }
      days[i] = date.days();
    }
  });
  return Report(outcome, days);
}

// The rows of the data frame firm by firm (group: each row's firm, 1-based,
// in the order of their first rows), each firm's in date order: refused out
// of order unless `sort`, as the program refuses a file. firms names them
// for messages (empty: one firm). value: the 1-based rows in that order.
// [[Rcpp::export(.order_by_date, rng = false)]]
Rcpp::List OrderByDateRun(Rcpp::IntegerVector days, Rcpp::IntegerVector group, Rcpp::CharacterVector firms,
                          bool sort) {
  Require(days.size() == group.size(), "a group per date");
  const std::size_t nFirms = firms.size() == 0 ? 1 : static_cast<std::size_t>(firms.size());
  std::vector<std::vector<Date>> dates(nFirms);
  std::vector<std::vector<int>> rows(nFirms);
  for (R_xlen_t i = 0; i < days.size(); ++i) {
    Require(group[i] >= 1 && static_cast<std::size_t>(group[i]) <= nFirms, "a group outside the firms");
    dates[static_cast<std::size_t>(group[i] - 1)].push_back(Date::FromDays(days[i]));
    rows[static_cast<std::size_t>(group[i] - 1)].push_back(static_cast<int>(i) + 1);
  }
  std::vector<std::string> names;
  for (R_xlen_t f = 0; f < firms.size(); ++f) {
    names.push_back("firm '" + Rcpp::as<std::string>(firms[f]) + "'");
  }
  DateCheck check;
  check.sort = sort;
  check.source = "the data";
  check.sortBy = "sort = TRUE";
  check.place = [&](std::size_t f, std::size_t k) { return "row " + std::to_string(rows[f][k]); };
  if (!names.empty()) {
    check.firmName = [&](std::size_t f) { return names[f]; };
  }
  Rcpp::IntegerVector order(days.size());
  const Outcome outcome = RunCore([&] {
    const std::vector<std::vector<std::size_t>> orders = OrderByDate(dates, check);
    R_xlen_t at = 0;
    for (std::size_t f = 0; f < orders.size(); ++f) {
      for (const std::size_t k : orders[f]) {
        order[at++] = rows[f][k];
      }
    }
  });
  return Report(outcome, order);
}

// Each row's steps from the row before of its firm (rows in the order of
// .order_by_date: group each one's firm, 1-based, rows its row of the data
// frame for messages), as doubles, 1 for a firm's first: by the rule named
// `steps`, on the calendar of `calendarDays` when withCalendar (in any
// order), else on the union of every firm's dates. firms names them for
// messages (empty: one firm).
// [[Rcpp::export(.step_counts, rng = false)]]
Rcpp::List StepCountsRun(Rcpp::IntegerVector days, Rcpp::IntegerVector group, Rcpp::IntegerVector rows,
                         Rcpp::CharacterVector firms, std::string steps, bool withCalendar,
                         Rcpp::IntegerVector calendarDays) {
  Require(days.size() == group.size() && rows.size() == group.size(), "a group and a row per date");
  const std::size_t nFirms = firms.size() == 0 ? 1 : static_cast<std::size_t>(firms.size());
  std::vector<std::vector<Date>> dates(nFirms);
  std::vector<std::vector<int>> rowOf(nFirms);
  std::vector<std::vector<R_xlen_t>> at(nFirms);
  for (R_xlen_t i = 0; i < days.size(); ++i) {
    Require(group[i] >= 1 && static_cast<std::size_t>(group[i]) <= nFirms, "a group outside the firms");
    const auto f = static_cast<std::size_t>(group[i] - 1);
    dates[f].push_back(Date::FromDays(days[i]));
    rowOf[f].push_back(rows[i]);
    at[f].push_back(i);
  }
  std::vector<std::string> names;
  for (R_xlen_t f = 0; f < firms.size(); ++f) {
    names.push_back("firm '" + Rcpp::as<std::string>(firms[f]) + "'");
  }
  StepCheck check;
  check.place = [&](std::size_t f, std::size_t k) { return "row " + std::to_string(rowOf[f][k]); };
  if (!names.empty()) {
    check.firmName = [&](std::size_t f) { return names[f]; };
  }
  check.stepsBy = [](const char* rule) { return std::string("steps = \"") + rule + "\""; };
  Rcpp::NumericVector counts(days.size(), 1.0);
  const Outcome outcome = RunCore([&] {
    const std::optional<StepRule> rule = StepRuleNamed(steps);
    Require(rule.has_value(), "a rule of steps checked by the caller");
    std::optional<TradingCalendar> calendar;
    if (withCalendar) {
      std::vector<Date> given;
      for (R_xlen_t i = 0; i < calendarDays.size(); ++i) {
        given.push_back(Date::FromDays(calendarDays[i]));
      }
      calendar = CalendarOfDays(given, "calendar: ",
                                [](std::size_t i) { return "element " + std::to_string(i + 1); });
    }
    const std::vector<std::vector<double>> lengths =
        StepLengths(dates, *rule, 1.0, calendar ? &*calendar : nullptr, check);
    for (std::size_t f = 0; f < lengths.size(); ++f) {
      for (std::size_t k = 0; k < lengths[f].size(); ++k) {
        counts[at[f][k]] = lengths[f][k];
      }
    }
  });
  return Report(outcome, counts);
}

// The join of prepare (data/prepare.hpp) on the columns of three data
// frames: equity rows of firms 0 .. nFirms-1 (codes in the order of their
// first rows; balance sheets of other codes have no equity rows), NA where
// a cell is missing; rates empty for none. names: the columns of equity
// (or price), shares, short and long debt and rate, for messages, whose
// cells are FRAME$COLUMN[ROW]. value: the panel's columns (firm as a code),
// the rows dropped per firm and reason, and the summary.
// [[Rcpp::export(.prepare_run, rng = false)]]
Rcpp::List PrepareRun(Rcpp::IntegerVector equityFirm, Rcpp::IntegerVector equityDays, Rcpp::NumericVector value,
                      Rcpp::NumericVector shares, Rcpp::IntegerVector sheetFirm, Rcpp::IntegerVector sheetDays,
                      Rcpp::NumericVector shortDebt, Rcpp::NumericVector longDebt, bool withRates,
                      Rcpp::IntegerVector rateDays, Rcpp::NumericVector rateValues, Rcpp::CharacterVector firms,
                      int nFirms, bool fromPrice, double equityScale, double longDebtWeight, double debtScale,
                      int reportingLag, bool percent, double maturity, Rcpp::CharacterVector names) {
  Require(equityDays.size() == equityFirm.size() && value.size() == equityFirm.size() &&
              shares.size() == equityFirm.size() && sheetDays.size() == sheetFirm.size() &&
              shortDebt.size() == sheetFirm.size() && longDebt.size() == sheetFirm.size() &&
              rateValues.size() == rateDays.size() && names.size() == 5 && nFirms >= 0 && nFirms <= firms.size(),
          "columns of unequal lengths");
  for (const int f : equityFirm) {
    Require(f >= 0 && f < nFirms, "an equity row of no firm");
  }
  for (const int f : sheetFirm) {
    Require(f >= 0 && f < firms.size(), "a balance sheet of no firm");
  }
  PrepareSettings settings;
  settings.fromPrice = fromPrice;
  settings.equityScale = equityScale;
  settings.longDebtWeight = longDebtWeight;
  settings.debtScale = debtScale;
  settings.reportingLag = reportingLag;
  settings.rateUnit = percent ? RateUnit::kPercent : RateUnit::kDecimal;
  settings.maturity = maturity;
  const std::vector<std::string> columnNames = Rcpp::as<std::vector<std::string>>(names);
  PrepareSource source;
  const auto cell = [](const std::string& frame) {
    return [frame](std::size_t row, const std::string& column) {
      return frame + "$" + column + "[" + std::to_string(row + 1) + "]";
    };
  };
  source.equityCell = cell("equity");
  source.sheetCell = cell("balance_sheet");
  source.rateCell = cell("rates");
  source.equityRow = source.sheetRow = source.rateRow = [](std::size_t row) {
    return "row " + std::to_string(row + 1);
  };
  source.equityPrefix = "equity: ";
  source.sheetPrefix = "balance_sheet: ";
  source.ratePrefix = "rates: ";
  source.equity = source.price = columnNames[0];
  source.shares = columnNames[1];
  source.shortDebt = columnNames[2];
  source.longDebt = columnNames[3];
  source.rate = columnNames[4];
  source.percentBy = "rate_unit = \"percent\"";
  std::vector<std::string> firmNames;
  for (R_xlen_t f = 0; f < firms.size(); ++f) {
    firmNames.push_back("firm '" + Rcpp::as<std::string>(firms[f]) + "'");
  }
  const auto number = [](double x) { return Rcpp::NumericVector::is_na(x) ? std::nan("") : x; };

  std::vector<int> firmOfRow;
  PreparedFirm all;
  PrepareOutcome outcome;
  const Outcome run = RunCore([&] {
    std::vector<std::vector<BalanceSheetRow>> sheetRows(firmNames.size());
    for (R_xlen_t i = 0; i < sheetFirm.size(); ++i) {
      sheetRows[static_cast<std::size_t>(sheetFirm[i])].push_back(BalanceSheetRow{
          Date::FromDays(sheetDays[i]), number(shortDebt[i]), number(longDebt[i]), static_cast<std::size_t>(i)});
    }
    std::vector<SheetHistory> histories;
    for (std::size_t f = 0; f < sheetRows.size(); ++f) {
      histories.push_back(MakeSheetHistory(std::move(sheetRows[f]), settings, source, firmNames[f]));
      if (static_cast<int>(f) >= nFirms && !histories.back().knownFrom.empty()) {
        ++outcome.unmatchedSheetFirms;
      }
    }
    RateHistory rates;
    if (withRates) {
      std::vector<RateRow> rows;
      for (R_xlen_t i = 0; i < rateDays.size(); ++i) {
        if (!std::isnan(rateValues[i])) {
          rows.push_back(RateRow{Date::FromDays(rateDays[i]), rateValues[i], static_cast<std::size_t>(i)});
        }
      }
      rates = MakeRateHistory(std::move(rows), settings, source);
    }
    std::vector<std::vector<EquityRow>> equityRows(static_cast<std::size_t>(nFirms));
    for (R_xlen_t i = 0; i < equityFirm.size(); ++i) {
      equityRows[static_cast<std::size_t>(equityFirm[i])].push_back(EquityRow{
          Date::FromDays(equityDays[i]), number(value[i]), number(shares[i]), static_cast<std::size_t>(i)});
    }
    for (std::size_t f = 0; f < equityRows.size(); ++f) {
      const PreparedFirm firm =
          PrepareFirm(std::move(equityRows[f]), histories[f].knownFrom.empty() ? nullptr : &histories[f],
                      withRates ? &rates : nullptr, settings, source, firmNames[f]);
      outcome.Add(firmNames[f], firm);
      firmOfRow.insert(firmOfRow.end(), firm.dates.size(), static_cast<int>(f));
      all.dates.insert(all.dates.end(), firm.dates.begin(), firm.dates.end());
      all.equity.insert(all.equity.end(), firm.equity.begin(), firm.equity.end());
      all.debt.insert(all.debt.end(), firm.debt.begin(), firm.debt.end());
      all.rate.insert(all.rate.end(), firm.rate.begin(), firm.rate.end());
    }
  });
  Rcpp::IntegerVector days(static_cast<R_xlen_t>(all.dates.size()));
  for (std::size_t k = 0; k < all.dates.size(); ++k) {
    days[static_cast<R_xlen_t>(k)] = all.dates[k].days();
  }
  std::vector<int> droppedFirm;
  std::vector<std::string> droppedReason;
  std::vector<double> droppedRows;
  for (std::size_t f = 0; f < outcome.firms.size(); ++f) {
    for (std::size_t r = 0; r < kDropReasons; ++r) {
      if (outcome.firms[f].dropped[r] > 0) {
        droppedFirm.push_back(static_cast<int>(f));
        droppedReason.push_back(DropReasonText(static_cast<DropReason>(r), settings));
        droppedRows.push_back(static_cast<double>(outcome.firms[f].dropped[r]));
      }
    }
  }
  const Rcpp::IntegerVector firm(firmOfRow.begin(), firmOfRow.end());
  const Rcpp::NumericVector equity(all.equity.begin(), all.equity.end());
  const Rcpp::NumericVector debt(all.debt.begin(), all.debt.end());
  const Rcpp::NumericVector r(all.rate.begin(), all.rate.end());
  const Rcpp::IntegerVector dFirm(droppedFirm.begin(), droppedFirm.end());
  const Rcpp::CharacterVector dReason(droppedReason.begin(), droppedReason.end());
  const Rcpp::NumericVector dRows(droppedRows.begin(), droppedRows.end());
  return Report(run, Rcpp::List::create(Rcpp::Named("firm") = firm, Rcpp::Named("date") = days,
                                        Rcpp::Named("equity") = equity, Rcpp::Named("debt") = debt,
                                        Rcpp::Named("r") = r, Rcpp::Named("dropped_firm") = dFirm,
                                        Rcpp::Named("dropped_reason") = dReason,
                                        Rcpp::Named("dropped_rows") = dRows,
                                        Rcpp::Named("summary") = PrepareSummary(outcome, settings)));
}

// The names of an estimate's first and last dates.
// [[Rcpp::export(.date_span_columns, rng = false)]]
std::vector<std::string> DateSpanColumns() { return {kFirstDateColumn, kLastDateColumn}; }
