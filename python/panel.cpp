// The compiled half of the data-frame functions (structpf/_panel.py): many
// firms estimated through the library's panel layer, one firm filtered from
// the inversion of its first observation, and the columns of both results as
// the library names them. The Python half finds the columns of a data frame
// and hands the series here as arrays.

#include <pybind11/numpy.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <iterator>
#include <optional>
#include <string>
#include <tuple>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "arguments.hpp"
#include "data/firm_checks.hpp"
#include "data/firm_table.hpp"
#include "data/input_error.hpp"
#include "data/number_text.hpp"
#include "data/recorded_estimate.hpp"
#include "definitions.hpp"
#include "exceptions.hpp"
#include "estimation/estimate.hpp"
#include "estimation/fit_firm.hpp"
#include "estimation/likelihood.hpp"
#include "estimation/panel.hpp"
#include "estimation/result_columns.hpp"
#include "estimation/state_intervals.hpp"
#include "filter/run_filter.hpp"
#include "model/params.hpp"
#include "run_unlocked.hpp"
#include "text.hpp"

namespace py = pybind11;

namespace structpf::python {
namespace {

py::tuple RowTuple(const std::vector<ResultCell>& row) {
  py::tuple values(row.size());
  for (std::size_t i = 0; i < row.size(); ++i) {
    std::visit([&](const auto& v) { values[i] = py::cast(v); }, row[i].value);
  }
  return values;
}

// The horizon of the credit measures: None for each observation's own
// maturity, else positive and finite.
double HorizonArgument(py::handle horizon) {
  return horizon.is_none() ? kMaturityHorizon : PositiveArgument(horizon, "horizon");
}

// The settings of an estimation, checked and in the form every later call
// takes again unchanged: r a decimal rate or None, dt positive or None (None:
// every firm has its own per observation), the seed folded to its 32 bits,
// the start as a dict of the values given, the horizon None or a number, the
// draws of the intervals of V and pd a count from 0 (none).
py::dict EstimateSettingsArgument(py::handle r, py::handle dt, py::handle particles, py::handle seed,
                                  py::handle start, py::handle horizon, py::handle minObservations,
                                  py::handle draws) {
  py::dict settings;
  settings["r"] = r.is_none() ? py::object(py::none()) : py::object(py::float_(RateArgument(r, "r")));
  settings["dt"] = dt.is_none() ? py::object(py::none()) : py::object(py::float_(PositiveArgument(dt, "dt")));
  settings["particles"] = IntegerArgument(particles, "particles", kMinParticles, INT_MAX);
  settings["seed"] = SeedArgument(seed);
  const StartOverride given = StartArgument(start);
  py::dict startValues;
  if (given.sigma) {
    startValues["sigma"] = *given.sigma;
  }
  if (given.mu) {
    startValues["mu"] = *given.mu;
  }
  if (given.delta) {
    startValues["delta"] = *given.delta;
  }
  settings["start"] = startValues;
  const double h = HorizonArgument(horizon);
  settings["horizon"] = IsHorizon(h) ? py::object(py::float_(h)) : py::none();
  settings["min_observations"] = MinObservationsArgument(minObservations);
  settings["draws"] = IntegerArgument(draws, "draws", 0, kMaxDraws);
  return settings;
}

// A firm as (identifier, equity, debt, maturity, dt, r): equally long series
// of finite values, none negative (r's may be, each a decimal rate); dt and
// r None where the settings give them. The messages name the firm. One too
// short for an estimation fails alone in the panel.
FirmSeries FirmArgument(py::handle firm, bool dt, bool r) {
  const py::tuple item = py::reinterpret_borrow<py::object>(firm).cast<py::tuple>();
  if (item.size() != 6) {
    ThrowValueError("a firm is (identifier, equity, debt, maturity, dt, r), got " + Repr(firm));
  }
  FirmSeries series;
  series.id = py::str(item[0]).cast<std::string>();
  const std::string what = "firm '" + series.id + "' ";
  series.equity = SeriesArgument(item[1], what + "equity", SeriesValues::kNotNegative);
  series.debt = SeriesArgument(item[2], what + "debt", SeriesValues::kNotNegative);
  series.maturity = SeriesArgument(item[3], what + "maturity", SeriesValues::kNotNegative);
  CheckEqualLengths(series.equity, series.debt, series.maturity);
  // A series of dt (of r) exactly where the settings give none.
  const auto check = [&](py::handle value, bool settingsGive, const char* name) {
    if (value.is_none() != settingsGive) {
      ThrowValueError(what + name + (settingsGive ? ": expected none, as the settings give one"
                                                  : ": expected one per observation, as the settings give none"));
    }
  };
  check(item[4], dt, "dt");
  check(item[5], r, "r");
  if (!dt) {
    series.dt = SeriesArgument(item[4], what + "dt", SeriesValues::kNotNegative);
  }
  if (!r) {
    series.r = SeriesArgument(item[5], what + "r", SeriesValues::kFinite);
  }
  for (std::size_t k = 0; k < series.r.size(); ++k) {
    RateArgument(py::float_(series.r[k]), what + "r[" + std::to_string(k) + "]");
  }
  for (std::size_t k = 0; k < series.dt.size(); ++k) {
    PositiveArgument(py::float_(series.dt[k]), what + "dt[" + std::to_string(k) + "]");
  }
  using PerObservation = std::tuple<const std::vector<double>*, const char*, bool>;
  for (const auto& [values, name, wanted] : {PerObservation{&series.dt, "dt", !dt}, PerObservation{&series.r, "r", !r}}) {
    if (wanted && values->size() != series.equity.size()) {
      ThrowValueError(what + "has " + std::to_string(values->size()) + " values of " + name + " for " +
                      std::to_string(series.equity.size()) + " observations; expected one per observation");
    }
  }
  return series;
}

// The panel on a thread of its own, while this one, when it is the main
// thread, looks for Ctrl-C: a signal stops the panel from beginning further
// firms, and what its handler raised is raised once the firms under way have
// finished. Elsewhere no signal can arrive, and this thread just waits.
std::vector<PanelFirmResult> RunPanel(const std::vector<FirmSeries>& series, const PanelSettings& settings,
                                      const FirmDoneObserver& observer) {
  const bool watch = OnMainThread();
  WatchedPanel watched;
  {
    const py::gil_scoped_release unlocked;
    watched = EstimatePanelWatched(
        series, settings,
        [watch] {
          if (!watch) {
            return false;
          }
          const py::gil_scoped_acquire locked;
          return PyErr_CheckSignals() != 0;
        },
        observer);
  }
  if (watched.interrupted) {
    throw py::error_already_set();
  }
  return std::move(watched.results);
}

// Each firm's (row, ok, console): the row in the order of EstimateColumns,
// its firm cell the identifier's text. `onFirmDone`, when not None, is called
// with the lock held after every firm; what it raises is reported as
// unraisable, because the panel's threads cannot stop for it.
py::list EstimateFirms(py::handle firms, py::handle r, py::handle dt, py::handle particles, py::handle seed,
                       py::handle start, py::handle horizon, py::handle minObservations, py::handle draws,
                       py::handle threads, py::handle onFirmDone) {
  const py::dict checked = EstimateSettingsArgument(r, dt, particles, seed, start, horizon, minObservations, draws);
  PanelSettings settings;
  const double nan = std::nan("");
  const bool oneR = !checked["r"].is_none(), oneDt = !checked["dt"].is_none();
  settings.estimate = EstimateSettings{oneR ? checked["r"].cast<double>() : nan, oneDt ? checked["dt"].cast<double>() : nan,
                                       checked["particles"].cast<int>(), checked["seed"].cast<int>()};
  settings.start = StartArgument(checked["start"]);
  settings.horizon = HorizonArgument(checked["horizon"]);
  settings.threads = threads.is_none() ? 0 : static_cast<int>(IntegerArgument(threads, "threads", 1, kMaxThreads));
  settings.minObservations = checked["min_observations"].cast<int>();
  settings.draws = checked["draws"].cast<int>();
  std::vector<FirmSeries> series;
  for (const py::handle firm : firms) {
    series.push_back(FirmArgument(firm, oneDt, oneR));
  }

  const py::object callback = py::reinterpret_borrow<py::object>(onFirmDone);
  FirmDoneObserver observer;
  if (!callback.is_none()) {
    observer = [&callback](std::size_t done, std::size_t total) {
      const py::gil_scoped_acquire locked;
      try {
        callback(done, total);
      } catch (py::error_already_set& error) {
        error.discard_as_unraisable("structpf: the progress callback of a panel");
      }
    };
  }
  const std::vector<PanelFirmResult> results = RunPanel(series, settings, observer);

  py::list out;
  for (std::size_t i = 0; i < results.size(); ++i) {
    const PanelFirmResult& result = results[i];
    const std::vector<ResultCell> row = EstimateRow(&result.id, static_cast<int>(series[i].equity.size()),
                                                    result.ok ? &result.estimate : nullptr, &result.lastCredit, &result.lastIntervals,
                                                    result.error);
    out.append(py::make_tuple(RowTuple(row), result.ok, result.console));
  }
  return out;
}

py::tuple FailedRow(const std::string& firm, int observations, const std::string& error) {
  return RowTuple(EstimateRow(&firm, observations, nullptr, nullptr, nullptr, error));
}

// A cell of an estimates frame's row as the text a file would hold: a
// number's exact text, a text as it is, a missing value as nan.
std::string CellText(py::handle value) {
  if (value.is_none()) {
    return "nan";
  }
  if (py::isinstance<py::str>(value)) {
    return value.cast<std::string>();
  }
  if (py::isinstance<py::float_>(value) || py::isinstance<py::int_>(value) ||
      py::hasattr(value, "__float__")) {
    return FormatNumber(value.cast<double>());
  }
  return py::str(value).cast<std::string>();
}

// The firm's estimate in its row of an estimates frame (a dict of the
// frame's columns), as its parameters' draws take it: refused as the
// program refuses a row of its estimates file, at the frame's column.
FirmEstimate RecordedArgument(py::handle row, const FreeParams& at, const std::string& firm) {
  const py::dict cells = py::reinterpret_borrow<py::dict>(row);
  std::unordered_map<std::string, std::string> texts;
  for (const std::string& name : DrawColumnNames()) {
    texts[name] = cells.contains(name) ? CellText(cells[py::str(name)]) : "nan";
  }
  RecordedEstimate e;
  e.sigma = at.sigma;
  e.mu = at.mu;
  e.delta = at.delta;
  e.ok = true;
  const std::string where = "the estimates frame" + (firm.empty() ? std::string() : ", firm '" + firm + "'");
  try {
    ReadRecordedDraws(RecordedCells{[&](const std::string& name) -> const std::string& { return texts.at(name); },
                                    [&](const std::string& name) { return where + ", column " + name; }},
                      RecordedRanges{NumberRange::kPositive, NumberRange::kAny, NumberRange::kNotNegative,
                                     NumberRange::kAny, NumberRange::kPositive, kMaxDraws},
                      e);
  } catch (const InputError& error) {
    ThrowValueError(error.what());
  }
  return RecordedFirmEstimate(e);
}

// One firm's filter, every particle starting at the inversion of its first
// observation, as in an estimation and in the command-line program's filter:
// one array per column of FilterColumns. With `draws` > 0, then one per
// interval of kLastIntervals, each observation's: the filter at `draws`
// parameter vectors drawn from the estimate in `recorded` (its row of an
// estimates frame, as a dict), seeded as its estimation seeded them, up to
// `threads` runs side by side (None: one per core).
// `firm` names the firm in the warnings (of units, of an early stop); empty
// for a frame of one firm.
py::list FilterFirmFromStart(py::handle params, py::handle equity, py::handle debt, py::handle maturity,
                             py::handle particles, py::handle seed, py::handle horizon, const std::string& firm,
                             py::handle recorded, py::handle draws, py::handle threads) {
  const std::vector<double> e = SeriesArgument(equity, "equity", SeriesValues::kNotNegative);
  const std::vector<double> k = SeriesArgument(debt, "debt", SeriesValues::kNotNegative);
  const std::vector<double> t = SeriesArgument(maturity, "maturity", SeriesValues::kNotNegative);
  ObservationArrays arrays;
  const ModelParams p = ParamsArgument(params, e.size(), arrays);
  CheckEqualLengths(e, k, t);
  if (e.empty()) {
    ThrowValueError("a firm to filter needs at least one observation");
  }
  const int M = static_cast<int>(IntegerArgument(particles, "particles", kMinParticles, INT_MAX));
  const int s = SeedArgument(seed);
  const FilterExtras extras{true, HorizonArgument(horizon)};
  const int d = static_cast<int>(IntegerArgument(draws, "draws", 0, kMaxDraws));
  const int sideBySide =
      threads.is_none() ? ThreadCount(0, static_cast<std::size_t>(std::max(d, 1)))
                        : static_cast<int>(IntegerArgument(threads, "threads", 1, kMaxThreads));
  const FirmEstimate estimate = d > 0 ? RecordedArgument(recorded, FreeParams{p.sigma, p.mu, p.delta}, firm)
                                      : FirmEstimate{};
  const ObservationTerms terms = arrays.Terms();
  const FirmView view{e.data(), k.data(), t.data(), static_cast<int>(e.size()), terms.dt, terms.r};
  const std::string named = firm.empty() ? "" : "'" + firm + "'";
  WarnOfUnits(view, StepPerReturn(view, p.dt), named);
  FilteredSeries result;
  StateIntervals bands;
  RunUnlocked([&] {
    result = FilterFirm(view, p, M, s, {}, extras);
    if (d > 0) {
      bands = EstimateStateIntervals(view, EstimateSettings{p.r, p.dt, M, s, sideBySide}, estimate, d,
                                     extras.horizon);
    }
  });
  if (result.stoppedAt >= 0) {
    WarnFilterStopped((named.empty() ? "" : "firm " + named + ": ") +
                          FilterStoppedMessage(view, result.stoppedAt, ""),
                      result.stoppedAt);
  }
  py::list columns;
  const auto add = [&](const std::vector<double>& values) {
    columns.append(py::array_t<double>(static_cast<py::ssize_t>(values.size()), values.data()));
  };
  add(result.logLik);
  add(result.meanV);
  for (const std::vector<double>& measure : result.credit) {
    add(measure);
  }
  if (d > 0) {
    for (const std::vector<double>* ends : {&bands.assetValueLower, &bands.assetValueUpper, &bands.pdLower,
                                            &bands.pdUpper, &bands.pdRnLower, &bands.pdRnUpper, &bands.ddLower,
                                            &bands.ddUpper}) {
      add(*ends);
    }
  }
  return columns;
}

// The checks of a frame's firm column (data/firm_checks.hpp), for the Python
// half, which finds the facts in the frame.
py::object ChainedFirmsRun(const std::vector<std::string>& names, const py::function& firmsIn) {
  const std::optional<std::string> refusal = ChainedFirms(
      names, [&](std::size_t c) { return firmsIn(c).cast<std::size_t>(); }, "df",
      [](const std::string& name) { return "firm=" + Repr(py::str(name)); }, "one_firm=True");
  return refusal ? py::object(py::str(*refusal)) : py::object(py::none());
}

// The first split firm of the row codes (one per row, the firm's number), as
// (code, first run's first and last position, second run's first and last),
// or None.
py::object SplitFirmRun(const py::array_t<long long, py::array::c_style | py::array::forcecast>& codes) {
  const std::vector<std::size_t> firmOfRow(codes.data(), codes.data() + codes.size());
  const std::optional<SplitFirm> split = FindSplitFirm(firmOfRow);
  if (!split) {
    return py::none();
  }
  return py::make_tuple(split->firm, split->firstBegin, split->firstEnd, split->secondBegin, split->secondEnd);
}

py::object NumericIdsWarningRun(const std::string& column,
                                const py::array_t<double, py::array::c_style | py::array::forcecast>& ids) {
  const std::optional<std::string> warning =
      NumericIdsWarning(column, ids.data(), static_cast<std::size_t>(ids.size()));
  return warning ? py::object(py::str(*warning)) : py::object(py::none());
}

}  // namespace

void DefinePanel(py::module_& m) {
  m.def("_chained_firms", &ChainedFirmsRun, py::arg("names"), py::arg("firms_in"));
  // Warned of on the caller's side, so that a run on a cluster warns as a
  // local one does.
  m.def(
      "_warn_of_units",
      [](const py::array_t<double, py::array::c_style | py::array::forcecast>& equity,
         const py::array_t<double, py::array::c_style | py::array::forcecast>& debt,
         const py::array_t<double, py::array::c_style | py::array::forcecast>& maturity, py::handle dt,
         const std::string& firm) {
        CheckEqualLengths(std::vector<double>(equity.data(), equity.data() + equity.size()),
                          std::vector<double>(debt.data(), debt.data() + debt.size()),
                          std::vector<double>(maturity.data(), maturity.data() + maturity.size()));
        // dt: one number, or the firm's own step of each observation.
        const bool one = IsScalar(dt);
        const std::vector<double> steps = one ? std::vector<double>{} : SeriesArgument(dt, "dt", SeriesValues::kFinite);
        const FirmView view{equity.data(), debt.data(), maturity.data(), static_cast<int>(equity.size()),
                            one ? nullptr : steps.data()};
        WarnOfUnits(view, StepPerReturn(view, one ? dt.cast<double>() : std::nan("")),
                    firm.empty() ? "" : "'" + firm + "'");
      },
      py::arg("equity"), py::arg("debt"), py::arg("maturity"), py::arg("dt"), py::arg("firm"));
  m.def("_split_firm", &SplitFirmRun, py::arg("codes"));
  m.def("_split_firm_message", &SplitFirmMessage, py::arg("source"), py::arg("firm"), py::arg("first"),
        py::arg("second"));
  m.def("_numeric_ids_warning", &NumericIdsWarningRun, py::arg("column"), py::arg("ids"));
  m.def("_estimate_columns", &EstimateColumns, py::arg("panel"));
  m.def("_filter_columns", &FilterColumns);
  m.attr("_FIRM_COLUMN") = kFirmColumn;
  m.attr("_MODEL_COLUMNS") = py::make_tuple(kEquityColumn, kDebtColumn, kMaturityColumn);
  m.attr("_MIN_ESTIMATION_OBSERVATIONS") = kMinEstimationObservations;
  py::tuple params(std::size(kModelParamFields));
  for (std::size_t i = 0; i < std::size(kModelParamFields); ++i) {
    params[i] = kModelParamFields[i].name;
  }
  m.attr("_MODEL_PARAMS") = params;
  m.def("_rates", &RatesArgument, py::arg("value"), py::arg("rate_unit"), py::arg("what"));
  m.def("_estimate_settings", &EstimateSettingsArgument, py::arg("r"), py::arg("dt"), py::arg("particles"),
        py::arg("seed"), py::arg("start"), py::arg("horizon"), py::arg("min_observations"), py::arg("draws"));
  m.def("_estimate_firms", &EstimateFirms, py::arg("firms"), py::arg("r"), py::arg("dt"), py::arg("particles"),
        py::arg("seed"), py::arg("start"), py::arg("horizon"), py::arg("min_observations"), py::arg("draws"),
        py::arg("threads"), py::arg("on_firm_done"));
  m.attr("_DEFAULT_DRAWS") = kDefaultDraws;
  m.def("_failed_estimate_row", &FailedRow, py::arg("firm"), py::arg("observations"), py::arg("error"));
  m.def("_filter_firm", &FilterFirmFromStart, py::arg("params"), py::arg("equity"), py::arg("debt"),
        py::arg("maturity"), py::arg("particles"), py::arg("seed"), py::arg("horizon"), py::arg("firm"),
        py::arg("recorded") = py::none(), py::arg("draws") = 0, py::arg("threads") = py::none());
  m.def("_interval_columns", [] { return std::vector<std::string>(std::begin(kLastIntervals), std::end(kLastIntervals)); });
  // Whether a frame with these columns records the estimates' covariance;
  // refused when it records only some of what the draws need.
  m.def(
      "_has_draw_columns",
      [](const std::vector<std::string>& names) {
        try {
          return HasDrawColumns(
              [&](const std::string& name) { return std::find(names.begin(), names.end(), name) != names.end(); },
              "the estimates frame: ");
        } catch (const InputError& error) {
          ThrowValueError(error.what());
        }
      },
      py::arg("names"));
  m.def("_draws", [](py::handle draws) { return IntegerArgument(draws, "draws", 0, kMaxDraws); }, py::arg("draws"));
}

}  // namespace structpf::python
