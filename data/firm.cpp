/*
 * Lends a series out as pointers shifted to the first observation wanted; an empty dt or r becomes
 * null, for the run's one value.
 */
#include "firm.hpp"

namespace structpf {

FirmView FirmSeries::View() const { return View(0, static_cast<int>(equity.size()) - 1); }

FirmView FirmSeries::View(int first, int last) const {
  const auto k = static_cast<std::size_t>(first);
  return FirmView{equity.data() + k,
                  debt.data() + k,
                  maturity.data() + k,
                  last - first + 1,
                  dt.empty() ? nullptr : dt.data() + k,
                  r.empty() ? nullptr : r.data() + k};
}

}  // namespace structpf
