#pragma once

#include <charconv>
#include <stdexcept>
#include <string>

#include <nlohmann/json.hpp>

#include "estimation/likelihood.hpp"

// The record of a panel's finished part (a journal's payload): one line of
// JSON, its numbers as the shortest text that reads back as the same double,
// so that a recovered part equals the computed one bit for bit.

namespace structpf {

using Json = nlohmann::ordered_json;

inline std::string Exact(double x) {
  char text[64];
  const auto result = std::to_chars(text, text + sizeof text, x);
  return std::string(text, result.ptr);
}

inline double FromExact(const Json& value) {
  const std::string text = value.get<std::string>();
  double x = 0.0;
  const auto result = std::from_chars(text.data(), text.data() + text.size(), x);
  if (result.ec != std::errc() || result.ptr != text.data() + text.size()) {
    throw std::invalid_argument("'" + text + "' in a recorded part is not a number");
  }
  return x;
}

inline Json Triple(const FreeParams& p) { return Json::array({Exact(p.sigma), Exact(p.mu), Exact(p.delta)}); }

inline FreeParams FromTriple(const Json& a) {
  return FreeParams{FromExact(a.at(0)), FromExact(a.at(1)), FromExact(a.at(2))};
}

// A part's record: which part it is (firm, first, last, ok), what
// body(record) adds when it succeeded or else its error, and what it said on
// its console. `firm` (the position) is not in it: the reader places the part
// among the firms it has.
template <class Part, class Body>
std::string PartRecord(const Part& r, const Body& body) {
  Json record = {{"firm", r.id}, {"first", r.first}, {"last", r.last}, {"ok", r.ok}};
  if (r.ok) {
    body(record);
  } else {
    record["error"] = r.error;
  }
  record["console"] = r.console;
  return record.dump();
}

// The part a PartRecord holds, read(record, part) reading what the body
// wrote. Throws std::invalid_argument for a text that is no such record,
// saying it is not one of `what` (e.g. "a panel's results").
template <class Part, class Read>
Part FromPartRecord(const std::string& payload, const char* what, const Read& read) {
  try {
    const Json record = Json::parse(payload);
    Part r;
    r.id = record.at("firm").get<std::string>();
    r.first = record.at("first").get<int>();
    r.last = record.at("last").get<int>();
    r.ok = record.at("ok").get<bool>();
    if (r.ok) {
      read(record, r);
    } else {
      r.error = record.at("error").get<std::string>();
    }
    r.console = record.at("console").get<std::string>();
    return r;
  } catch (const nlohmann::json::exception& e) {
    throw std::invalid_argument(std::string("a recorded part is not one of ") + what + ": " + e.what());
  }
}

}  // namespace structpf
