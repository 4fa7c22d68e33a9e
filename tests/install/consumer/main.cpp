// Runs the filter over a small firm and prints, per observation, the bit
// patterns of both outputs and their values, then those of the seven credit
// measures of a second run at a horizon of half a year. Built twice by the tests, once
// against the build tree and once against an installed package; the two
// outputs must agree byte for byte.

#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include <structpf/filter/run_filter.hpp>
#include <structpf/model/params.hpp>

namespace {

std::uint64_t Bits(double x) {
  std::uint64_t bits;
  std::memcpy(&bits, &x, sizeof bits);
  return bits;
}

}  // namespace

int main() {
  const structpf::ModelParams p{0.25, 0.03, 0.05, 1.0 / 250, 0.01};
  std::vector<double> x0;
  for (int i = 0; i < 40; ++i) {
    x0.push_back(std::log(157.0) + 0.002 * ((7 * i) % 40 - 20));
  }
  const std::vector<double> equity{60.0, 61.2, 59.8, 58.1, 60.5};
  const std::vector<double> debt(equity.size(), 100.0);
  const std::vector<double> maturity(equity.size(), 1.0);
  std::vector<double> logLik(equity.size());
  std::vector<double> meanV(equity.size());
  structpf::RunFilter(x0.data(), static_cast<int>(x0.size()), p, 7, equity.data(), debt.data(), maturity.data(),
                      static_cast<int>(equity.size()), logLik.data(), meanV.data());
  for (std::size_t k = 0; k < equity.size(); ++k) {
    std::printf("%016" PRIx64 " %016" PRIx64 "  %.17g %.17g\n", Bits(logLik[k]), Bits(meanV[k]), logLik[k], meanV[k]);
  }
  std::vector<std::vector<double>> credit(7, std::vector<double>(equity.size()));
  structpf::RunOptions options;
  options.horizon = 0.5;
  options.credit = {credit[0].data(), credit[1].data(), credit[2].data(), credit[3].data(),
                    credit[4].data(), credit[5].data(), credit[6].data()};
  structpf::RunFilter(x0.data(), static_cast<int>(x0.size()), p, 7, equity.data(), debt.data(), maturity.data(),
                      static_cast<int>(equity.size()), logLik.data(), meanV.data(), options);
  for (std::size_t k = 0; k < equity.size(); ++k) {
    for (const std::vector<double>& series : credit) std::printf("%016" PRIx64 " ", Bits(series[k]));
    std::printf("\n");
  }
  return 0;
}
