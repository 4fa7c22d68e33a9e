#pragma once

#include <charconv>
#include <stdexcept>
#include <string>

#include <nlohmann/json.hpp>

#include "likelihood.hpp"

// Numbers in a record of a panel's part (a journal's payload) as the shortest
// text that reads back as the same double, so that a recovered part equals
// the computed one bit for bit.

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

}  // namespace structpf
