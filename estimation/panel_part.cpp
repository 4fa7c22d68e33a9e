#include "panel_part.hpp"

#include <charconv>
#include <stdexcept>
#include <system_error>

#include <nlohmann/json.hpp>

namespace structpf {
namespace {

using Json = nlohmann::ordered_json;

// Numbers in a record as the shortest text that reads back as the same
// double, so that a recovered part equals the computed one bit for bit.
std::string Exact(double x) {
  char text[64];
  const auto result = std::to_chars(text, text + sizeof text, x);
  return std::string(text, result.ptr);
}

double FromExact(const Json& value) {
  const std::string text = value.get<std::string>();
  double x = 0.0;
  const auto result = std::from_chars(text.data(), text.data() + text.size(), x);
  if (result.ec != std::errc() || result.ptr != text.data() + text.size()) {
    throw std::invalid_argument("'" + text + "' in a recorded part is not a number");
  }
  return x;
}

Json Triple(const FreeParams& p) { return Json::array({Exact(p.sigma), Exact(p.mu), Exact(p.delta)}); }

FreeParams FromTriple(const Json& a) { return FreeParams{FromExact(a.at(0)), FromExact(a.at(1)), FromExact(a.at(2))}; }

// An interval as [lower, upper, kind, lower at the edge, upper at the edge].
Json IntervalRecord(const Interval& i) {
  return Json::array({Exact(i.lower), Exact(i.upper), IntervalKindName(i.kind), i.lowerAtEdge, i.upperAtEdge});
}

Interval FromIntervalRecord(const Json& a) {
  Interval i{FromExact(a.at(0)), FromExact(a.at(1))};
  const std::string kind = a.at(2).get<std::string>();
  bool known = false;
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
  Json record = {{"firm", r.id}, {"first", r.first}, {"last", r.last}, {"ok", r.ok}};
  if (r.ok) {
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
    record["on_edge"] = Json::array({e.onEdge[0], e.onEdge[1], e.onEdge[2]});
    record["elapsed"] = Exact(e.elapsedSeconds);
    record["note"] = e.note;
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
    for (const double x : e.covarianceU) {
      covariance.push_back(Exact(x));
    }
    record["covariance"] = std::move(covariance);
  } else {
    record["error"] = r.error;
  }
  record["console"] = r.console;
  return record.dump();
}

PanelFirmResult PartFromPayload(const std::string& payload) {
  try {
    const Json record = Json::parse(payload);
    PanelFirmResult r;
    r.id = record.at("firm").get<std::string>();
    r.first = record.at("first").get<int>();
    r.last = record.at("last").get<int>();
    r.ok = record.at("ok").get<bool>();
    if (r.ok) {
      FirmEstimate& e = r.estimate;
      e.start = FromTriple(record.at("start"));
      e.estimate = FromTriple(record.at("estimate"));
      e.stdError = FromTriple(record.at("se"));
      e.logLik = FromExact(record.at("loglik"));
      e.evaluations = record.at("evaluations").get<int>();
      e.hessianEvaluations = record.at("hessian_evaluations").get<int>();
      e.profileEvaluations = record.at("profile_evaluations").get<int>();
      for (std::size_t i = 0; i < e.interval.size(); ++i) {
        e.interval[i] = FromIntervalRecord(record.at("intervals").at(i));
        e.onEdge[i] = record.at("on_edge").at(i).get<bool>();
      }
      e.elapsedSeconds = FromExact(record.at("elapsed"));
      e.note = record.at("note").get<std::string>();
      const Json& credit = record.at("credit");
      if (credit.size() != r.lastCredit.size()) {
        throw std::invalid_argument("a recorded part holds " + std::to_string(credit.size()) + " credit measures");
      }
      for (std::size_t i = 0; i < r.lastCredit.size(); ++i) {
        r.lastCredit[i] = FromExact(credit[i]);
      }
      const Json& bands = record.at("last_intervals");
      const Json& covariance = record.at("covariance");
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
    } else {
      r.error = record.at("error").get<std::string>();
    }
    r.console = record.at("console").get<std::string>();
    return r;
  } catch (const nlohmann::json::exception& e) {
    throw std::invalid_argument(std::string("a recorded part is not one of a panel's results: ") + e.what());
  }
}

}  // namespace structpf
