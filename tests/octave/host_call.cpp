// host_call IN.bin: runs one structpf call through our own host layer and
// prints what it produced, so that an Octave session can compare the real
// module's results with it word for word.
//
// IN.bin holds native doubles: nlhs, sigma, r, mu, dt, delta, draws (NaN:
// params has neither draws nor covariance), the covariance's 9 elements
// (column-major), R, seed, then the element counts of x0, equity, debt and
// maturity, then those four columns' elements. (Octave writes it with
// fwrite(..., 'double').)
//
// Output, one item per line:
//   L <16 hex digits>   each logLik element, as its IEEE 754 bits
//   V <16 hex digits>   each meanV element (when nlhs >= 2)
//   C <name> <16 hex>   each element of each field of the credit struct (when
//                       nlhs >= 3): the credit measures, then any intervals
//   P <text>            each line the call printed, without its line end
//   E <identifier>      when the call ended through the error exit
//   M <message>         its message
// Exit status 0, or 2 with a reason on standard error when the input file is
// unreadable or the module broke a rule of the host.

#include <cinttypes>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "estimation/likelihood.hpp"
#include "filter/run_options.hpp"
#include "host/host.hpp"
#include "support/bits.hpp"

namespace {

void PrintWords(const char* tag, const mxArray& array) {
  for (const double x : structpf::host::Values(array)) {
    std::printf("%s %016" PRIx64 "\n", tag, structpf_test::Bits(x));
  }
}

int Fail(const std::string& reason) {
  std::fprintf(stderr, "host_call: %s\n", reason.c_str());
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    return Fail("usage: host_call IN.bin");
  }
  std::ifstream file(argv[1], std::ios::binary | std::ios::ate);
  const std::streamoff size = file ? static_cast<std::streamoff>(file.tellg()) : -1;
  if (size < 0 || size % static_cast<std::streamoff>(sizeof(double)) != 0) {
    return Fail(std::string("cannot read whole doubles from ") + argv[1]);
  }
  std::vector<double> words(static_cast<std::size_t>(size) / sizeof(double));
  file.seekg(0);
  if (!file.read(reinterpret_cast<char*>(words.data()), size)) {
    return Fail(std::string("cannot read ") + argv[1]);
  }

  constexpr std::size_t kHeader = 22;
  if (words.size() < kHeader) {
    return Fail("the input file is shorter than its header");
  }
  std::size_t counts[4];
  std::size_t total = kHeader;
  for (int i = 0; i < 4; ++i) {
    const double count = words[18 + i];
    // Whole and far below any size that could overflow the sum.
    if (!(count >= 0 && count < 0x1p40 && count == static_cast<double>(static_cast<std::int64_t>(count)))) {
      return Fail("an element count in the header is not a whole number of elements");
    }
    counts[i] = static_cast<std::size_t>(count);
    total += counts[i];
  }
  if (words.size() != total) {
    return Fail("the input file's length does not match its counts");
  }
  const int nlhs = static_cast<int>(words[0]);
  const double* next = words.data() + kHeader;
  std::vector<structpf::host::Array> columns;
  for (const std::size_t count : counts) {
    columns.push_back(structpf::host::Column(std::vector<double>(next, next + count)));
    next += count;
  }
  const bool draws = !std::isnan(words[6]);
  std::vector<std::string> names{"sigma", "r", "mu", "dt", "delta"};
  if (draws) {
    names.insert(names.end(), {"draws", "covariance"});
  }
  const auto params = structpf::host::Struct(1, 1, names);
  for (std::size_t f = 0; f < 5; ++f) {
    structpf::host::SetField(*params, 0, names[f], structpf::host::Scalar(words[1 + f]));
  }
  if (draws) {
    structpf::host::SetField(*params, 0, "draws", structpf::host::Scalar(words[6]));
    structpf::host::SetField(*params, 0, "covariance",
                             structpf::host::Matrix(3, 3, std::vector<double>(&words[7], &words[16])));
  }
  const auto R = structpf::host::Scalar(words[16]);
  const auto seed = structpf::host::Scalar(words[17]);

  const structpf::host::CallResult result = structpf::host::CallMex(
      nlhs, {params.get(), columns[0].get(), R.get(), seed.get(), columns[1].get(), columns[2].get(),
             columns[3].get()});
  if (result.misuse) {
    return Fail("the module broke a rule of the host: " + *result.misuse);
  }
  if (!result.outputs.empty() && result.outputs[0]) {
    PrintWords("L", *result.outputs[0]);
  }
  if (result.outputs.size() > 1 && result.outputs[1]) {
    PrintWords("V", *result.outputs[1]);
  }
  if (result.outputs.size() > 2 && result.outputs[2]) {
    std::vector<const char*> fields;
    for (const structpf::CreditMeasure& measure : structpf::kCreditMeasures) {
      fields.push_back(measure.name);
    }
    fields.insert(fields.end(), std::begin(structpf::kLastIntervals), std::end(structpf::kLastIntervals));
    for (const char* name : fields) {
      if (const mxArray* field = mxGetField(result.outputs[2].get(), 0, name)) {
        PrintWords(("C " + std::string(name)).c_str(), *field);
      }
    }
  }
  std::size_t start = 0;
  while (start < result.printed.size()) {
    const std::size_t end = result.printed.find('\n', start);
    const std::size_t stop = end == std::string::npos ? result.printed.size() : end;
    std::printf("P %s\n", result.printed.substr(start, stop - start).c_str());
    start = stop + 1;
  }
  if (result.error) {
    std::printf("E %s\nM %s\n", result.error->identifier.c_str(), result.error->text.c_str());
  }
  return 0;
}
