// The compiled half of structpf.sample() (structpf/_sample.py): one firm's
// posterior through the library's sampler, the draws as columns of arrays
// and the summary as rows, under the names the command-line program writes.

#include <pybind11/numpy.h>
#include <pybind11/stl.h>

#include <climits>
#include <string>
#include <vector>

#include "arguments.hpp"
#include "definitions.hpp"
#include "exceptions.hpp"
#include "data/run_settings.hpp"
#include "estimation/result_columns.hpp"
#include "estimation/sample.hpp"
#include "filter/run_filter.hpp"
#include "filter/run_options.hpp"
#include "run_unlocked.hpp"

namespace py = pybind11;

namespace structpf::python {
namespace {

// Row d of the result is draw d, so columns built from the same draws stay aligned. The parameter
// is a plain function pointer, which means the lambdas passed in must capture nothing.
py::array_t<double> Column(const std::vector<Draw>& draws, double (*of)(const Draw&)) {
  py::array_t<double> out(static_cast<py::ssize_t>(draws.size()));
  double* x = out.mutable_data();
  for (std::size_t d = 0; d < draws.size(); ++d) {
    x[d] = of(draws[d]);
  }
  return out;
}

py::dict Sample(py::handle equity, py::handle debt, py::handle maturity, py::handle r, py::handle dt,
                py::handle particles, py::handle seed, py::handle chains, py::handle iterations, py::handle burnIn,
                py::handle thin, py::handle priors, py::handle horizon, py::handle threads, py::handle start,
                py::handle minObservations) {
  // Particles start out as kAutoParticles, which stays in force when the argument is the text
  // "auto".
  SampleSettings s{FiniteArgument(r, "r"), PositiveArgument(dt, "dt"), kAutoParticles,
                   static_cast<std::uint32_t>(SeedArgument(seed))};
  // Any other text falls through to IntegerArgument along with the numbers.
  if (!(py::isinstance<py::str>(particles) && particles.cast<std::string>() == "auto")) {
    s.particles = static_cast<int>(IntegerArgument(particles, "particles (an integer or \"auto\")", kMinParticles, INT_MAX));
  }
  s.chains = static_cast<int>(IntegerArgument(chains, "chains", 1, 1000));
  // Burn-in and iterations are each capped at INT_MAX / 2, so their sum still fits in an int.
  s.burnIn = static_cast<int>(IntegerArgument(burnIn, "burn_in", 0, INT_MAX / 2));
  // Thin has to be read before iterations, whose lower bound depends on it: thin = 5 requires at
  // least 20 iterations. The cap keeps that range from being empty, since 4 * (INT_MAX / 8) =
  // 1073741820 is still below INT_MAX / 2 = 1073741823.
  s.thin = static_cast<int>(IntegerArgument(thin, "thin", 1, INT_MAX / 8));
  s.iterations = static_cast<int>(IntegerArgument(iterations, "iterations (4 kept draws at the least)",
                                                  4LL * s.thin, INT_MAX / 2));
  s.threads = static_cast<int>(IntegerArgument(threads, "threads", 1, kMaxThreads));
  s.horizon = horizon.is_none() ? kMaturityHorizon : PositiveArgument(horizon, "horizon");
  if (!priors.is_none()) {
    const char* names[] = {"sigma", "mu", "delta"};
    if (!IsMapping(priors)) {
      ThrowTypeError("priors must be a mapping from sigma, mu or delta to a prior's text, e.g. "
                     "{\"delta\": \"lognormal:0.01,1\"}");
    }
    // The position of the key in names is also its index in s.priors, so "delta" sets s.priors[2];
    // an unknown or non-text key leaves i at -1 and is refused. Parameters missing from the
    // mapping keep the prior that SampleSettings gives them.
    for (const py::handle key : priors) {
      int i = -1;
      for (int k = 0; k < 3; ++k) {
        if (py::isinstance<py::str>(key) && key.cast<std::string>() == names[k]) {
          i = k;
        }
      }
      const py::object value = py::reinterpret_borrow<py::object>(priors)[key];
      if (i < 0 || !py::isinstance<py::str>(value)) {
        ThrowValueError("priors maps sigma, mu or delta to a text FAMILY:A,B, got " +
                        py::repr(key).cast<std::string>() + ": " + py::repr(value).cast<std::string>());
      }
      try {
        s.priors[static_cast<std::size_t>(i)] = ParsePrior(value.cast<std::string>(), i);
      } catch (const std::invalid_argument& e) {
        ThrowValueError(e.what());
      }
    }
  }
  const StartOverride given = StartArgument(start);
  const FirmArrays series = FirmArguments(equity, debt, maturity);
  CheckObservationCount(series.equity.size(), minObservations, "a posterior");
  const FirmView firm = series.view();
  WarnOfUnits(firm, s.dt, "");
  FirmPosterior p;
  // Everything that touches a Python object happens before this call, because the sampler runs
  // without the interpreter lock. The lambda uses C++ values only, and series stays in scope until
  // the run is over.
  RunUnlocked([&] { p = SampleFirm(firm, s, given); });

  py::dict draws;
  py::array_t<long long> chain(static_cast<py::ssize_t>(p.draws.size()));
  py::array_t<long long> iteration(static_cast<py::ssize_t>(p.draws.size()));
  py::array_t<long long> accepted(static_cast<py::ssize_t>(p.draws.size()));
  for (std::size_t d = 0; d < p.draws.size(); ++d) {
    // Chains are numbered from 0 in the draws and from 1 in the output; the iteration number is
    // passed on unchanged.
    chain.mutable_data()[d] = p.draws[d].chain + 1;
    iteration.mutable_data()[d] = p.draws[d].iteration;
    accepted.mutable_data()[d] = p.draws[d].accepted ? 1 : 0;
  }
  draws[kDrawChain] = chain;
  draws[kDrawIteration] = iteration;
  draws[kResultSigma] = Column(p.draws, [](const Draw& d) { return d.theta.sigma; });
  draws[kResultMu] = Column(p.draws, [](const Draw& d) { return d.theta.mu; });
  draws[kResultDelta] = Column(p.draws, [](const Draw& d) { return d.theta.delta; });
  draws[kLogLikColumn] = Column(p.draws, [](const Draw& d) { return d.logLik; });
  draws[kDrawAccepted] = accepted;
  // Adds one column per credit quantity, element m of each draw's last values, named by
  // LastCreditColumn(m).
  for (int m = 0; m < kPosteriorCreditCount; ++m) {
    py::array_t<double> x(static_cast<py::ssize_t>(p.draws.size()));
    for (std::size_t d = 0; d < p.draws.size(); ++d) {
      x.mutable_data()[d] = p.draws[d].last[static_cast<std::size_t>(m)];
    }
    draws[LastCreditColumn(m).c_str()] = x;
  }
  py::dict summary;
  py::list quantity;
  for (const PosteriorSummary& q : p.summary) {
    quantity.append(q.name);
  }
  summary[kSummaryQuantity] = quantity;
  // The summary is turned from one record per quantity into one array per statistic. SummaryValues
  // must therefore list its values in the order of kSummaryColumns, or numbers would appear under
  // the wrong heading.
  for (std::size_t c = 0; c < kSummaryColumnCount; ++c) {
    py::array_t<double> x(static_cast<py::ssize_t>(p.summary.size()));
    for (std::size_t i = 0; i < p.summary.size(); ++i) {
      x.mutable_data()[i] = SummaryValues(p.summary[i])[c];
    }
    summary[kSummaryColumns[c]] = x;
  }
  py::dict out;
  out["draws"] = draws;
  out["summary"] = summary;
  out["particles"] = p.particles;
  out["loglik_sd"] = p.logLikSd;
  // The plain mean of the acceptance rates, so 0.25 and 0.35 give 0.3. It needs at least one
  // entry, as an empty list would divide zero by zero.
  double acceptance = 0.0;
  for (const double a : p.acceptance) {
    acceptance += a;
  }
  out["acceptance"] = acceptance / static_cast<double>(p.acceptance.size());
  out["estimate"] = py::make_tuple(p.estimate.estimate.sigma, p.estimate.estimate.mu, p.estimate.estimate.delta);
  out["warnings"] = SummaryWarnings(p.summary);
  // Written from the settings after parsing, so priors the caller left out are reported too, in
  // the order sigma, mu, delta used for the keys above.
  out["priors"] = std::vector<std::string>{PriorText(s.priors[0]), PriorText(s.priors[1]), PriorText(s.priors[2])};
  return out;
}

}  // namespace

void DefineSample(py::module_& m) {
  // The names bind to the parameters of Sample by position, so both lists must be changed
  // together.
  m.def("_sample", &Sample, py::arg("equity"), py::arg("debt"), py::arg("maturity"), py::arg("r"), py::arg("dt"),
        py::arg("particles"), py::arg("seed"), py::arg("chains"), py::arg("iterations"), py::arg("burn_in"),
        py::arg("thin"), py::arg("priors"), py::arg("horizon"), py::arg("threads"), py::arg("start"),
        py::arg("min_observations"), "_sample(...): the library's SampleFirm for structpf.sample().");
}

}  // namespace structpf::python
