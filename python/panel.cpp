// The compiled half of the data-frame functions (structpf/_panel.py): many
// firms estimated through the library's panel layer, one firm filtered from
// the inversion of its first observation, and the columns of both results as
// the library names them. The Python half finds the columns of a data frame
// and hands the series here as arrays.

#include <pybind11/numpy.h>
#include <pybind11/stl.h>

#include <climits>
#include <iterator>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "arguments.hpp"
#include "data/firm_checks.hpp"
#include "data/firm_table.hpp"
#include "definitions.hpp"
#include "exceptions.hpp"
#include "estimation/estimate.hpp"
#include "estimation/likelihood.hpp"
#include "estimation/panel.hpp"
#include "estimation/result_columns.hpp"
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
// takes again unchanged: the seed folded to its 32 bits, the start as a dict
// of the values given, the horizon None or a number.
py::dict EstimateSettingsArgument(py::handle r, py::handle dt, py::handle particles, py::handle seed,
                                  py::handle start, py::handle horizon, py::handle minObservations) {
  py::dict settings;
  settings["r"] = FiniteArgument(r, "r");
  settings["dt"] = PositiveArgument(dt, "dt");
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
  return settings;
}

// A firm as (identifier, equity, debt, maturity): three equally long series
// of finite values, none negative; the messages name the firm. One too short
// for an estimation fails alone in the panel.
FirmSeries FirmArgument(py::handle firm) {
  const py::tuple item = py::reinterpret_borrow<py::object>(firm).cast<py::tuple>();
  if (item.size() != 4) {
    ThrowValueError("a firm is (identifier, equity, debt, maturity), got " + Repr(firm));
  }
  FirmSeries series;
  series.id = py::str(item[0]).cast<std::string>();
  const std::string what = "firm '" + series.id + "' ";
  series.equity = SeriesArgument(item[1], what + "equity", SeriesValues::kNotNegative);
  series.debt = SeriesArgument(item[2], what + "debt", SeriesValues::kNotNegative);
  series.maturity = SeriesArgument(item[3], what + "maturity", SeriesValues::kNotNegative);
  CheckEqualLengths(series.equity, series.debt, series.maturity);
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
                       py::handle start, py::handle horizon, py::handle minObservations, py::handle threads,
                       py::handle onFirmDone) {
  const py::dict checked = EstimateSettingsArgument(r, dt, particles, seed, start, horizon, minObservations);
  PanelSettings settings;
  settings.estimate = EstimateSettings{checked["r"].cast<double>(), checked["dt"].cast<double>(),
                                       checked["particles"].cast<int>(), checked["seed"].cast<int>()};
  settings.start = StartArgument(checked["start"]);
  settings.horizon = HorizonArgument(checked["horizon"]);
  settings.threads = threads.is_none() ? 0 : static_cast<int>(IntegerArgument(threads, "threads", 1, kMaxThreads));
  settings.minObservations = checked["min_observations"].cast<int>();
  std::vector<FirmSeries> series;
  for (const py::handle firm : firms) {
    series.push_back(FirmArgument(firm));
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
                                                    result.ok ? &result.estimate : nullptr, &result.lastCredit,
                                                    result.error);
    out.append(py::make_tuple(RowTuple(row), result.ok, result.console));
  }
  return out;
}

py::tuple FailedRow(const std::string& firm, int observations, const std::string& error) {
  return RowTuple(EstimateRow(&firm, observations, nullptr, nullptr, error));
}

// One firm's filter, every particle starting at the inversion of its first
// observation, as in an estimation and in the command-line program's filter:
// one array per column of FilterColumns.
// `firm` names the firm in the warnings (of units, of an early stop); empty
// for a frame of one firm.
py::list FilterFirmFromStart(py::handle params, py::handle equity, py::handle debt, py::handle maturity,
                             py::handle particles, py::handle seed, py::handle horizon, const std::string& firm) {
  const ModelParams p = ParamsArgument(params);
  const FirmArrays series = FirmArguments(equity, debt, maturity);
  if (series.equity.empty()) {
    ThrowValueError("a firm to filter needs at least one observation");
  }
  const int M = static_cast<int>(IntegerArgument(particles, "particles", kMinParticles, INT_MAX));
  const int s = SeedArgument(seed);
  const FilterExtras extras{true, HorizonArgument(horizon)};
  const FirmView view = series.view();
  const std::string named = firm.empty() ? "" : "'" + firm + "'";
  WarnOfUnits(view, p.dt, named);
  FilteredSeries result;
  RunUnlocked([&] { result = FilterFirm(view, p, M, s, {}, extras); });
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
         const py::array_t<double, py::array::c_style | py::array::forcecast>& maturity, double dt,
         const std::string& firm) {
        CheckEqualLengths(std::vector<double>(equity.data(), equity.data() + equity.size()),
                          std::vector<double>(debt.data(), debt.data() + debt.size()),
                          std::vector<double>(maturity.data(), maturity.data() + maturity.size()));
        WarnOfUnits(FirmView{equity.data(), debt.data(), maturity.data(), static_cast<int>(equity.size())}, dt,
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
  m.def("_estimate_settings", &EstimateSettingsArgument, py::arg("r"), py::arg("dt"), py::arg("particles"),
        py::arg("seed"), py::arg("start"), py::arg("horizon"), py::arg("min_observations"));
  m.def("_estimate_firms", &EstimateFirms, py::arg("firms"), py::arg("r"), py::arg("dt"), py::arg("particles"),
        py::arg("seed"), py::arg("start"), py::arg("horizon"), py::arg("min_observations"), py::arg("threads"),
        py::arg("on_firm_done"));
  m.def("_failed_estimate_row", &FailedRow, py::arg("firm"), py::arg("observations"), py::arg("error"));
  m.def("_filter_firm", &FilterFirmFromStart, py::arg("params"), py::arg("equity"), py::arg("debt"),
        py::arg("maturity"), py::arg("particles"), py::arg("seed"), py::arg("horizon"), py::arg("firm"));
}

}  // namespace structpf::python
