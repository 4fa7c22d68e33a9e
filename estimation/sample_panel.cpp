/*
 * Samples the posterior of each firm, or of each window of a firm, on several threads, and turns a
 * finished part into a JSON record and back. SamplePanel lays out the parts, fills in those
 * already recorded through PosteriorFromPayload, and gives the run to RunTasks, whose callbacks
 * sample a part with SamplePart and write it with PosteriorPayload. Writer and reader have to
 * agree on the keys and on the order of values inside a draw. The count of chains ties a record to
 * its run.
 */
#include "sample_panel.hpp"

#include <algorithm>
#include <stdexcept>

#include "fit_firm.hpp"
#include "panel_steps.hpp"
#include "internal/record_json.hpp"

namespace structpf {
namespace {

// Passes each value through Exact in order, so that FromNumbers, which applies FromExact in the
// same order, gives the sequence back.
Json Numbers(const std::vector<double>& x) {
  Json a = Json::array();
  for (const double v : x) {
    a.push_back(Exact(v));
  }
  return a;
}

std::vector<double> FromNumbers(const Json& a) {
  std::vector<double> x;
  for (const Json& v : a) {
    x.push_back(FromExact(v));
  }
  return x;
}

// One part: the posterior of the firm's observations [first, last].
PanelPosterior SamplePart(const FirmSeries& firm, int first, int last, const SamplePanelSettings& settings,
                          const SampleSettings& each, const std::string& source) {
  return ComputePart<PanelPosterior>(
      firm, first, last, settings.windows, settings.minObservations, "a posterior",
      [&](const FirmView& view, PanelPosterior& result) {
        // The callback's k counts from the start of the part, while ObservationPlace is given the
        // position in the whole firm: with first = 60, k = 2 becomes 62.
        result.posterior = SampleFirm(view, each, settings.start,
                                      [&](int k) { return ObservationPlace(firm, first + k, first, source); });
      });
}

}  // namespace

std::string PosteriorPayload(const PanelPosterior& r, int chains) {
  return PartRecord(r, [&](Json& record) {
    const FirmPosterior& p = r.posterior;
    // Stored beside the posterior because the reader compares it with its own run's count before
    // it takes anything else.
    record["chains"] = chains;
    record["start"] = Triple(p.estimate.start);
    record["estimate"] = Triple(p.estimate.estimate);
    record["loglik"] = Exact(p.estimate.logLik);
    record["particles"] = p.particles;
    record["particles_chosen"] = p.particlesChosen;
    record["loglik_sd"] = Exact(p.logLikSd);
    record["start_covariance"] = Numbers({p.startCovariance.begin(), p.startCovariance.end()});
    Json adapted = Json::array();
    for (const auto& c : p.adaptedCovariance) {
      adapted.push_back(Numbers({c.begin(), c.end()}));
    }
    record["adapted_covariance"] = std::move(adapted);
    record["acceptance"] = Numbers(p.acceptance);
    record["failed_runs"] = p.failedRuns;
    record["elapsed"] = Exact(p.elapsedSeconds);
    Json draws = Json::array();
    for (const Draw& d : p.draws) {
      // The values of a draw have no keys, only places: 0 chain, 1 iteration, 2 to 4 sigma, mu and
      // delta, 5 the log-likelihood, 6 accepted, 7 the array of last. The reader fetches them by
      // these indices, so a change of order here has to be made there too.
      draws.push_back(Json::array({d.chain, d.iteration, Exact(d.theta.sigma), Exact(d.theta.mu),
                                   Exact(d.theta.delta), Exact(d.logLik), d.accepted,
                                   Numbers({d.last.begin(), d.last.end()})}));
    }
    record["draws"] = std::move(draws);
    // Three levels deep: the measures, the vectors within a measure, and the numbers of each
    // vector. The reader rebuilds the same nesting from the arrays' own lengths.
    Json every = Json::array();
    for (const auto& measure : p.everyCredit) {
      Json m = Json::array();
      for (const auto& k : measure) {
        m.push_back(Numbers(k));
      }
      every.push_back(std::move(m));
    }
    record["every"] = std::move(every);
  });
}

PanelPosterior PosteriorFromPayload(const std::string& payload, int chains) {
  return FromPartRecord<PanelPosterior>(payload, "a posterior's", [&](const Json& record, PanelPosterior& r) {
    // Compared first, so that a record of another run's settings is refused with both counts
    // named, before its draws are read.
    if (record.at("chains").get<int>() != chains) {
      throw std::invalid_argument("a recorded part of " + std::to_string(record.at("chains").get<int>()) +
                                  " chains in a run of " + std::to_string(chains));
    }
    FirmPosterior& p = r.posterior;
    p.estimate.start = FromTriple(record.at("start"));
    p.estimate.estimate = FromTriple(record.at("estimate"));
    p.estimate.logLik = FromExact(record.at("loglik"));
    p.particles = record.at("particles").get<int>();
    p.particlesChosen = record.at("particles_chosen").get<bool>();
    p.logLikSd = FromExact(record.at("loglik_sd"));
    const auto matrix = [](const Json& a) {
      const std::vector<double> x = FromNumbers(a);
      std::array<double, 9> m{};
      // The copy below writes into a fixed array of nine and does not check its length, so any
      // other number of values has to be refused before it.
      if (x.size() != m.size()) {
        throw std::invalid_argument("a recorded covariance of " + std::to_string(x.size()) + " values");
      }
      std::copy(x.begin(), x.end(), m.begin());
      return m;
    };
    p.startCovariance = matrix(record.at("start_covariance"));
    for (const Json& c : record.at("adapted_covariance")) {
      p.adaptedCovariance.push_back(matrix(c));
    }
    p.acceptance = FromNumbers(record.at("acceptance"));
    p.failedRuns = record.at("failed_runs").get<int>();
    p.elapsedSeconds = FromExact(record.at("elapsed"));
    for (const Json& d : record.at("draws")) {
      Draw draw;
      draw.chain = d.at(0).get<int>();
      draw.iteration = d.at(1).get<int>();
      draw.theta = FreeParams{FromExact(d.at(2)), FromExact(d.at(3)), FromExact(d.at(4))};
      draw.logLik = FromExact(d.at(5));
      draw.accepted = d.at(6).get<bool>();
      const std::vector<double> last = FromNumbers(d.at(7));
      // The length is checked before the copy into the draw's fixed-size array. The chain has to
      // be one of this run's, counted from 0: with 4 chains, 3 passes and 4 is refused.
      if (last.size() != draw.last.size() || draw.chain < 0 || draw.chain >= chains) {
        throw std::invalid_argument("a recorded draw that is not one of this run's");
      }
      std::copy(last.begin(), last.end(), draw.last.begin());
      p.draws.push_back(draw);
    }
    for (const Json& m : record.at("every")) {
      std::vector<std::vector<double>> measure;
      for (const Json& k : m) {
        measure.push_back(FromNumbers(k));
      }
      p.everyCredit.push_back(std::move(measure));
    }
    // Comes after the loop over the draws because it is computed from all of them, each with its
    // chain number already held to the range of chains.
    p.summary = Summarise(p.draws, chains);
  });
}

std::vector<PanelPosterior> SamplePanel(const std::vector<FirmSeries>& firms, const SamplePanelSettings& settings,
                                        const FirmDoneObserver& onDone, const PanelRecord& record,
                                        const std::string& source) {
  const int chains = settings.sample.chains;
  Windows cold = settings.windows;
  // A part does not start from the result of the one before it: the layout is made cold whatever
  // the settings say, and the sampling callback below leaves its pointer to the previous part
  // unused.
  cold.warmStart = false;
  PanelRun<PanelPosterior> run = LayOutRun<PanelPosterior>(firms, cold, settings.minObservations);
  // Recorded parts are put into the run before the tasks start, so that they are not sampled
  // again.
  Recover(run, record.recovered, [&](const std::string& payload) { return PosteriorFromPayload(payload, chains); });
  const std::vector<PanelTask> tasks = Tasks(run.layout, false);
  RunTasks(
      run, tasks, firms, settings.threads, settings.stop, onDone, record,
      [&](const PanelPosterior& part) { return PosteriorPayload(part, chains); },
      [&](std::size_t f, std::size_t w, const PanelPosterior* /*before*/, int inner) {
        // A copy for each part, since parts run at the same time and share the settings. Its
        // thread count is replaced by the share RunTasks hands to this part.
        SampleSettings each = settings.sample;
        each.threads = inner;
        const std::pair<int, int> span = run.layout.parts[f][w];
        return SamplePart(firms[f], span.first, span.second, settings, each, source);
      });
  return Collect(run);
}

}  // namespace structpf
