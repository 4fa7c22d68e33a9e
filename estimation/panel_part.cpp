/*
 * Writes one part's estimation result as a JSON payload and reads it back, so that a finished part
 * need not be computed again. PartPayload and PartFromPayload mirror each other: a key, or an
 * array's order, changed in one must change in the other. Floating-point values pass through Exact
 * on the way out and FromExact on the way in, while counts, flags and text are stored directly.
 * The reader throws on an unknown interval kind or on a credit, band or covariance list of the
 * wrong length.
 */
#include "panel_part.hpp"

#include <stdexcept>

#include "internal/record_json.hpp"

namespace structpf {
namespace {

// An interval as [lower, upper, kind, lower at the edge, upper at the edge].
Json IntervalRecord(const Interval& i) {
  // The kind is stored by name, so reordering the enumerators does not change what a record means.
  // The five positions are the ones FromIntervalRecord reads by index.
  return Json::array({Exact(i.lower), Exact(i.upper), IntervalKindName(i.kind), i.lowerAtEdge, i.upperAtEdge});
}

Interval FromIntervalRecord(const Json& a) {
  Interval i{FromExact(a.at(0)), FromExact(a.at(1))};
  const std::string kind = a.at(2).get<std::string>();
  bool known = false;
  // The name is matched by trying each kind listed here; a kind added to the enumeration must join
  // this list, or its records are refused.
  for (const IntervalKind k : {IntervalKind::kNone, IntervalKind::kWald, IntervalKind::kProfile}) {
    if (kind == IntervalKindName(k)) {
      i.kind = k;
      known = true;
    }
  }
  if (!known) {
    throw std::invalid_argument("'" + kind + "' in a recorded part is not a kind of interval");
  }
  i.lowerAtEdge = a.at(3).get<bool>();
  i.upperAtEdge = a.at(4).get<bool>();
  return i;
}

}  // namespace

std::string PartPayload(const PanelFirmResult& r) {
  return PartRecord(r, [&](Json& record) {
    const FirmEstimate& e = r.estimate;
    record["start"] = Triple(e.start);
    record["estimate"] = Triple(e.estimate);
    record["se"] = Triple(e.stdError);
    record["loglik"] = Exact(e.logLik);
    record["evaluations"] = e.evaluations;
    record["hessian_evaluations"] = e.hessianEvaluations;
    record["profile_evaluations"] = e.profileEvaluations;
    Json intervals = Json::array();
    for (const Interval& i : e.interval) {
      intervals.push_back(IntervalRecord(i));
    }
    record["intervals"] = std::move(intervals);
    // Written entry by entry for the three parameters, in the order that the reader takes them
    // together with the intervals.
    record["on_edge"] = Json::array({e.onEdge[0], e.onEdge[1], e.onEdge[2]});
    record["elapsed"] = Exact(e.elapsedSeconds);
    record["note"] = e.note;
    // Position is the only label an entry has, here and in the two lists below. Reordering the
    // measures would give older records another meaning without the length check noticing.
    Json credit = Json::array();
    for (const double x : r.lastCredit) {
      credit.push_back(Exact(x));
    }
    record["credit"] = std::move(credit);
    Json bands = Json::array();
    for (const double x : r.lastIntervals) {
      bands.push_back(Exact(x));
    }
    record["last_intervals"] = std::move(bands);
    Json covariance = Json::array();
    // Stored flat, in the container's own order, with no row or column marks.
    for (const double x : e.covarianceU) {
      covariance.push_back(Exact(x));
    }
    record["covariance"] = std::move(covariance);
  });
}

PanelFirmResult PartFromPayload(const std::string& payload) {
  return FromPartRecord<PanelFirmResult>(payload, "a panel's results", [](const Json& record, PanelFirmResult& r) {
    FirmEstimate& e = r.estimate;
    e.start = FromTriple(record.at("start"));
    e.estimate = FromTriple(record.at("estimate"));
    e.stdError = FromTriple(record.at("se"));
    e.logLik = FromExact(record.at("loglik"));
    e.evaluations = record.at("evaluations").get<int>();
    e.hessianEvaluations = record.at("hessian_evaluations").get<int>();
    e.profileEvaluations = record.at("profile_evaluations").get<int>();
    // One loop fills both arrays, so interval and onEdge must have the same number of entries.
    for (std::size_t i = 0; i < e.interval.size(); ++i) {
      e.interval[i] = FromIntervalRecord(record.at("intervals").at(i));
      e.onEdge[i] = record.at("on_edge").at(i).get<bool>();
    }
    e.elapsedSeconds = FromExact(record.at("elapsed"));
    e.note = record.at("note").get<std::string>();
    const Json& credit = record.at("credit");
    // The target's size is fixed, so a list of any other length is refused before an entry is
    // copied, rather than read in part.
    if (credit.size() != r.lastCredit.size()) {
      throw std::invalid_argument("a recorded part holds " + std::to_string(credit.size()) + " credit measures");
    }
    for (std::size_t i = 0; i < r.lastCredit.size(); ++i) {
      r.lastCredit[i] = FromExact(credit[i]);
    }
    const Json& bands = record.at("last_intervals");
    const Json& covariance = record.at("covariance");
    // Both lengths are checked before either list is copied, and the message gives both counts, so
    // it does not say by itself which one was wrong.
    if (bands.size() != r.lastIntervals.size() || covariance.size() != e.covarianceU.size()) {
      throw std::invalid_argument("a recorded part holds " + std::to_string(bands.size()) + " intervals and " +
                                  std::to_string(covariance.size()) + " covariances");
    }
    for (std::size_t i = 0; i < r.lastIntervals.size(); ++i) {
      r.lastIntervals[i] = FromExact(bands[i]);
    }
    for (std::size_t i = 0; i < e.covarianceU.size(); ++i) {
      e.covarianceU[i] = FromExact(covariance[i]);
    }
  });
}

}  // namespace structpf
