// Simulates a firm and filters it through the estimation layer, printing the
// bit patterns of the simulated equity values and of the filter's outputs.
// Built against the build tree and against an installed package, like
// main.cpp; the two outputs must agree byte for byte.

#include <cinttypes>
#include <cstdio>
#include <cstring>

#include <structpf/estimation/likelihood.hpp>
#include <structpf/estimation/simulate.hpp>

namespace {

std::uint64_t Bits(double x) {
  std::uint64_t bits;
  std::memcpy(&bits, &x, sizeof bits);
  return bits;
}

}  // namespace

int main() {
  const structpf::ModelParams p{0.25, 0.03, 0.06, 0.004, 0.01};
  const structpf::SimulatedFirm firm = structpf::SimulateFirm(p, 150.0, 100.0, 1.0, 5, 42);
  const structpf::FirmView view{firm.equity.data(), firm.debt.data(), firm.maturity.data(), 5};
  const structpf::FilteredSeries filtered = structpf::FilterFirm(view, p, 40, 7);
  for (std::size_t k = 0; k < firm.equity.size(); ++k) {
    std::printf("%016" PRIx64 " %016" PRIx64 " %016" PRIx64 "\n", Bits(firm.equity[k]), Bits(filtered.logLik[k]),
                Bits(filtered.meanV[k]));
  }
  return 0;
}
