// Runs RunFilter on inputs read from standard input and prints both outputs
// as the 64-bit patterns of the doubles, so that a test can compare another
// front end with the library bit for bit.
//
// Input, whitespace-separated, doubles in any form strtod reads (hex floats
// keep them exact): sigma r mu dt delta, the 32-bit seed as a signed integer,
// M and the M initial particles, nObs and nObs triples (equity debt maturity).
// Output: nObs lines "<logLik bits> <meanV bits>" in hex; a bracket failure
// prints "BracketError" and the three values' bits instead. When the input
// goes on with the word "credit" and a horizon ("nan": each observation's
// maturity), the run computes the credit measures too and each line carries
// their bits after the two, in the order of kCreditMeasures.

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "filter/run_filter.hpp"
#include "filter/run_options.hpp"
#include "model/errors.hpp"
#include "support/bits.hpp"

namespace {

using structpf_test::Bits;

double ReadDouble() {
  std::string word;
  if (!(std::cin >> word)) {
    std::fprintf(stderr, "filter_bits_driver: input ended early\n");
    std::exit(2);
  }
  return std::strtod(word.c_str(), nullptr);
}

}  // namespace

int main() {
  structpf::ModelParams p{};
  p.sigma = ReadDouble();
  p.r = ReadDouble();
  p.mu = ReadDouble();
  p.dt = ReadDouble();
  p.delta = ReadDouble();
  const int seed = static_cast<int>(ReadDouble());
  const int M = static_cast<int>(ReadDouble());
  std::vector<double> x0(static_cast<std::size_t>(M));
  for (double& x : x0) {
    x = ReadDouble();
  }
  const int nObs = static_cast<int>(ReadDouble());
  const auto n = static_cast<std::size_t>(nObs);
  std::vector<double> equity(n), debt(n), maturity(n), logLik(n), meanV(n);
  for (std::size_t k = 0; k < n; ++k) {
    equity[k] = ReadDouble();
    debt[k] = ReadDouble();
    maturity[k] = ReadDouble();
  }
  structpf::RunOptions options;
  std::vector<std::vector<double>> credit;
  std::string word;
  if (std::cin >> word && word == "credit") {
    options.horizon = ReadDouble();
    credit.assign(structpf::kCreditMeasureCount, std::vector<double>(n));
    for (int m = 0; m < structpf::kCreditMeasureCount; ++m) {
      options.credit.*structpf::kCreditMeasures[m].member = credit[static_cast<std::size_t>(m)].data();
    }
  }
  try {
    structpf::RunFilter(x0.data(), M, p, seed, equity.data(), debt.data(), maturity.data(), nObs, logLik.data(),
                        meanV.data(), options);
  } catch (const structpf::BracketError& error) {
    std::printf("BracketError %016" PRIx64 " %016" PRIx64 " %016" PRIx64 "\n", Bits(error.valueUpper()),
                Bits(error.equity()), Bits(error.valueLower()));
    return 0;
  }
  for (std::size_t k = 0; k < n; ++k) {
    std::printf("%016" PRIx64 " %016" PRIx64, Bits(logLik[k]), Bits(meanV[k]));
    for (const std::vector<double>& series : credit) {
      std::printf(" %016" PRIx64, Bits(series[k]));
    }
    std::printf("\n");
  }
  return 0;
}
