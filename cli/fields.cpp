/*
 * Holds each value as both JSON and CSV text under one name, so headers, rows, JSON objects and
 * the settings line can all come from one list.
 */
#include "fields.hpp"

#include "data/number_text.hpp"

namespace structpf::cli {

Field Num(const std::string& name, double x) { return Field{name, JsonNumber(x), FormatNumber(x)}; }
Field Int(const std::string& name, long long x) { return Field{name, x, std::to_string(x)}; }
Field Text(const std::string& name, const std::string& s) { return Field{name, s, s}; }

std::vector<std::string> Names(const std::vector<Field>& fields) {
  std::vector<std::string> names;
  for (const Field& f : fields) {
    names.push_back(f.name);
  }
  return names;
}

// Cell i belongs to name i of Names; the text is not yet quoted for CSV.
std::vector<std::string> Cells(const std::vector<Field>& fields) {
  std::vector<std::string> cells;
  for (const Field& f : fields) {
    cells.push_back(f.text);
  }
  return cells;
}

Json ToJson(const std::vector<Field>& fields) {
  Json object = Json::object();
  for (const Field& f : fields) {
    // A repeated name keeps only its last value here, while Names and Cells keep both.
    object[f.name] = f.json;
  }
  return object;
}

std::string SettingsLine(const std::vector<Field>& settings) {
  std::string line = "settings:";
  for (std::size_t i = 0; i < settings.size(); ++i) {
    // An empty text shows as a dash: r "0.03" and calendar "" give "settings: r 0.03, calendar -".
    line += (i == 0 ? " " : ", ") + settings[i].name + " " + (settings[i].text.empty() ? "-" : settings[i].text);
  }
  return line + "\n";
}

}  // namespace structpf::cli
