#pragma once

#include <string>
#include <vector>

#include "output.hpp"

// A result as named fields, in the order of the CSV columns; the JSON objects
// and the tables use the same names.

namespace structpf::cli {

struct Field {
  std::string name;
  Json json;
  std::string text;  // exact CSV text
};

Field Num(const std::string& name, double x);
Field Int(const std::string& name, long long x);
Field Text(const std::string& name, const std::string& s);

std::vector<std::string> Names(const std::vector<Field>& fields);
std::vector<std::string> Cells(const std::vector<Field>& fields);
Json ToJson(const std::vector<Field>& fields);

// The settings as one line, "settings: r 0.03, dt 0.004, ...", for a table
// meant to be read.
std::string SettingsLine(const std::vector<Field>& settings);

}  // namespace structpf::cli
