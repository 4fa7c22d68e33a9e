/*
 * Lays out the firms' parts, finds a recorded part's place among them and cuts them into tasks. A
 * part is addressed by its firm's index, then its index within that firm, the same in parts and
 * finished. The layout comes first: the other two functions only read it.
 */
#include "panel_steps.hpp"

#include <algorithm>

namespace structpf {

PanelLayout LayOut(const std::vector<FirmSeries>& firms, const Windows& windows, int minObservations) {
  PanelLayout layout;
  for (std::size_t f = 0; f < firms.size(); ++f) {
    layout.parts.push_back(LayOutWindows(firms[f], windows, minObservations).parts);
    const std::size_t count = layout.parts.back().size();
    layout.finished.emplace_back(count, false);
    // emplace leaves an id already present as it is, so of two firms with one id the first keeps
    // the place.
    layout.position.emplace(firms[f].id, f);
    layout.total += count;
  }
  return layout;
}

std::pair<std::size_t, std::size_t> RecordedPlace(const PanelLayout& layout, const std::string& id, int first,
                                                  int last) {
  const auto it = layout.position.find(id);
  const std::vector<std::pair<int, int>>* parts = it == layout.position.end() ? nullptr : &layout.parts[it->second];
  // Both ends must match: with parts (0,9) and (5,14), a recorded (5,14) gives 1, while (5,13)
  // gives 2, the size, and throws below.
  const auto w = parts == nullptr ? 0
                                  : static_cast<std::size_t>(
                                        std::find(parts->begin(), parts->end(), std::make_pair(first, last)) -
                                        parts->begin());
  if (parts == nullptr || w == parts->size()) {
    throw std::invalid_argument("the recorded part of firm '" + id + "' at " + std::to_string(first) + " to " +
                                std::to_string(last) + " is not a part of this panel");
  }
  return {it->second, w};
}

std::vector<PanelTask> Tasks(const PanelLayout& layout, bool warmStart) {
  std::vector<PanelTask> tasks;
  for (std::size_t f = 0; f < layout.parts.size(); ++f) {
    if (warmStart) {
      // Three warm windows give the one task [0, 3); cold, they give [0, 1), [1, 2) and [2, 3).
      tasks.push_back(PanelTask{f, 0, layout.parts[f].size()});
    } else {
      for (std::size_t w = 0; w < layout.parts[f].size(); ++w) {
        tasks.push_back(PanelTask{f, w, w + 1});
      }
    }
  }
  return tasks;
}

}  // namespace structpf
