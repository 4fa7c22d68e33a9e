#include "firm.hpp"

namespace structpf {

FirmView FirmSeries::View() const {
  return FirmView{equity.data(), debt.data(), maturity.data(), static_cast<int>(equity.size())};
}

}  // namespace structpf
