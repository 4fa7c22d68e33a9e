// libFuzzer target: the MEX entry point, called through our own host with an
// argument list built from the fuzzer's bytes.
//
// The bytes choose the number of outputs and inputs, and for each input
// either the array a well-formed call passes or one of the ways callers get
// it wrong: structs with missing, extra, unset or non-scalar fields, struct
// arrays, empty, complex, sparse, non-double, wrong-shaped and very large
// arrays, and every double anywhere may be replaced by an edge value (zero,
// not-a-number, an infinity, a subnormal, the range limits of int and of a
// 64-bit integer) or by 64 arbitrary bits. When the bytes run out, every
// choice falls back to the well-formed one.
//
// Every call must either return max(nlhs, 1) outputs, the first two each an
// nObs x 1 real double column and the third a 1x1 struct of such columns
// (NaN from an early stop on), from inputs the gateway's rules accept (column
// inputs, series as long as the equity column, no negative sigma, dt or
// delta), or end through the host's error exit with a message and one of
// the identifiers of the gateway's table; it must never break a rule of the
// host. libFuzzer's sanitizers catch the
// rest: crashes, memory errors, undefined behaviour and leaks.
//
// Particle clouds of at most 64 and series of at most 16 rows keep the
// filter's work per input small. Arrays larger than that exist only as
// dimensions: an unbacked array of more rows than an int holds (which the
// gateway must refuse before it reads any data) or a backed one of zero
// columns.

#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <limits>
#include <string>
#include <vector>

#include "args.hpp"
#include "filter/run_options.hpp"
#include "host/host.hpp"
#include "identifiers.hpp"

namespace {

using namespace structpf::host;
using namespace structpf::gateway;

constexpr int kMaxParticles = 64;
constexpr int kMaxObs = 16;
constexpr std::size_t kCreditSlot = OUT_CREDIT;
using structpf::kStoppedMeanV;

[[noreturn]] void Fail(const char* what, const std::string& detail = {}) {
  std::fprintf(stderr, "gateway_fuzz: %s%s%s\n", what, detail.empty() ? "" : ": ", detail.c_str());
  std::abort();
}

double Pick(FuzzedDataProvider& in, double typical) {
  static const double kEdges[] = {
      0.0,
      -0.0,
      std::numeric_limits<double>::quiet_NaN(),
      -std::numeric_limits<double>::quiet_NaN(),
      std::numeric_limits<double>::infinity(),
      -std::numeric_limits<double>::infinity(),
      1e-6,
      1e10,
      -1.0,
      0.5,
      3.0,
      1e-300,
      std::numeric_limits<double>::denorm_min(),
      DBL_MIN,
      DBL_MAX,
      -DBL_MAX,
      2147483647.0,
      2147483648.0,
      -2147483649.0,
      4294967296.0,
      9223372036854775807.0,  // rounds to 2^63
      -9223372036854775808.0,
      1e19,
      -1e19,
  };
  switch (in.ConsumeIntegralInRange<int>(0, 7)) {
    case 4:
      return kEdges[in.ConsumeIntegralInRange<std::size_t>(0, std::size(kEdges) - 1)];
    case 5: {
      const auto bits = in.ConsumeIntegral<std::uint64_t>();
      double x;
      std::memcpy(&x, &bits, sizeof x);
      return x;
    }
    case 6:
      return typical * (1 + in.ConsumeFloatingPointInRange<double>(-0.5, 0.5));
    case 7:
      return -typical;
    default:
      return typical;
  }
}

std::vector<double> PickMany(FuzzedDataProvider& in, std::size_t count, double typical, double spread) {
  std::vector<double> values(count);
  for (std::size_t i = 0; i < count; ++i) {
    values[i] = Pick(in, typical + spread * static_cast<double>(i));
  }
  return values;
}

// More rows than an int counts.
std::size_t HugeDimension(FuzzedDataProvider& in) {
  static const std::size_t kHuge[] = {std::size_t{1} << 31, (std::size_t{1} << 31) + 1, std::size_t{1} << 32,
                                      (std::size_t{1} << 32) + 5, std::size_t{1} << 40, std::size_t{1} << 62};
  return kHuge[in.ConsumeIntegralInRange<std::size_t>(0, std::size(kHuge) - 1)];
}

// An array that is wrong for most slots. `unbacked` allows arrays whose data
// the host does not hold; only slots whose checks must refuse them before
// reading any data may receive one.
Array OddArray(FuzzedDataProvider& in, double typical, bool unbacked) {
  const std::size_t m = in.ConsumeIntegralInRange<std::size_t>(0, 5);
  const std::size_t n = in.ConsumeIntegralInRange<std::size_t>(0, 5);
  switch (in.ConsumeIntegralInRange<int>(0, 9)) {
    case 0:
      return Matrix(m, n, PickMany(in, m * n, typical, 0));
    case 1:
      return ComplexMatrix(m, n, PickMany(in, m * n, typical, 0), PickMany(in, m * n, 0, 0));
    case 2:
      return SparseMatrix(m, n);
    case 3: {
      static const mxClassID kClasses[] = {mxLOGICAL_CLASS, mxCHAR_CLASS, mxSINGLE_CLASS, mxINT32_CLASS};
      return ClassMatrix(kClasses[in.ConsumeIntegralInRange<int>(0, 3)], m, n, PickMany(in, m * n, typical, 0));
    }
    case 4:
      if (unbacked) {
        return UnbackedMatrix(HugeDimension(in), in.ConsumeIntegralInRange<std::size_t>(0, 2));
      }
      return Matrix(HugeDimension(in), 0);
    case 5: {
      Array s = Struct(m % 3, n % 3, {"sigma", "x"});
      if (m % 3 != 0 && n % 3 != 0) {
        SetField(*s, 0, "sigma", Scalar(Pick(in, typical)));
      }
      return s;
    }
    case 6: {
      // Wide: many columns, one row.
      const std::size_t columns = in.ConsumeIntegralInRange<std::size_t>(0, 4096);
      return Matrix(1, columns, std::vector<double>(columns, Pick(in, typical)));
    }
    case 7:
      return Matrix(HugeDimension(in), 0);
    case 8:
      return Matrix(0, 0);
    default:
      return Scalar(Pick(in, typical));
  }
}

// The parameter struct: mostly a 1x1 struct of the five fields.
Array Params(FuzzedDataProvider& in) {
  std::vector<std::string> names = {"sigma", "r", "mu", "dt", "delta"};
  std::vector<double> typical = {0.2, 0.05, 0.05, 0.25, 0.05};
  std::size_t m = 1;
  std::size_t n = 1;
  switch (in.ConsumeIntegralInRange<int>(0, 9)) {
    case 5: {  // a field missing
      const std::size_t k = in.ConsumeIntegralInRange<std::size_t>(0, names.size() - 1);
      names.erase(names.begin() + static_cast<std::ptrdiff_t>(k));
      typical.erase(typical.begin() + static_cast<std::ptrdiff_t>(k));
      break;
    }
    case 6:  // extra fields, one of them differing from a real one in case only
      names.insert(names.begin() + in.ConsumeIntegralInRange<int>(0, 5), "Sigma");
      typical.insert(typical.begin(), 0.2);
      names.push_back("extra");
      typical.push_back(1.0);
      break;
    case 7:  // the fields in another order
      std::rotate(names.begin(), names.begin() + in.ConsumeIntegralInRange<int>(1, 4), names.end());
      std::rotate(typical.begin(), typical.begin() + 1, typical.end());
      break;
    case 8:  // a struct array
      m = in.ConsumeIntegralInRange<std::size_t>(0, 3);
      n = in.ConsumeIntegralInRange<std::size_t>(0, 3);
      break;
    case 9:
      return OddArray(in, 0.2, true);
    default:
      break;
  }
  Array params = Struct(m, n, names);
  for (std::size_t e = 0; e < m * n; ++e) {
    for (std::size_t f = 0; f < names.size(); ++f) {
      switch (in.ConsumeIntegralInRange<int>(0, 11)) {
        case 10:
          break;  // left unset
        case 11:
          SetField(*params, e, names[f], OddArray(in, typical[f], true));
          break;
        default:
          SetField(*params, e, names[f], Scalar(Pick(in, typical[f])));
      }
    }
  }
  return params;
}

// A column input of `rows` values around `typical`, or a wrong one.
Array Series(FuzzedDataProvider& in, std::size_t rows, double typical, double spread, bool unbacked) {
  switch (in.ConsumeIntegralInRange<int>(0, 12)) {
    case 9:  // a row
      return Matrix(1, rows, PickMany(in, rows, typical, spread));
    case 10: {  // a matrix; only its first column's worth of rows counts
      const std::size_t columns = in.ConsumeIntegralInRange<std::size_t>(0, 3);
      return Matrix(rows, columns, PickMany(in, rows * columns, typical, spread));
    }
    case 11:
    case 12:
      return OddArray(in, typical, unbacked);
    default:
      return Column(PickMany(in, rows, typical, spread));
  }
}

// A column input: n x 1, or no rows at all.
bool IsColumn(const mxArray* array) { return mxGetN(array) == 1 || mxGetM(array) == 0; }

// The inputs of a call that returned break none of the gateway's rules.
void CheckAccepted(const std::vector<const mxArray*>& inputs) {
  for (const int slot : {1, 4, 5, 6}) {
    if (!IsColumn(inputs[slot])) {
      Fail("a call returned from an input that is not a column", "input " + std::to_string(slot + 1));
    }
  }
  if (mxGetM(inputs[5]) != mxGetM(inputs[4]) || mxGetM(inputs[6]) != mxGetM(inputs[4])) {
    Fail("a call returned from series of other lengths than the equity column");
  }
  for (const char* name : {"sigma", "dt", "delta"}) {
    if (Values(*mxGetField(inputs[0], 0, name))[0] < 0.0) {
      Fail("a call returned from a negative parameter", name);
    }
  }
}

// Checks what a call that returned left behind.
void CheckReturned(const CallResult& result, int nlhs, int nrhs, const std::vector<const mxArray*>& inputs) {
  if (nrhs != kInputs || nlhs > kOutputs) {
    Fail("a call of the wrong shape returned", "nlhs " + std::to_string(nlhs) + ", nrhs " + std::to_string(nrhs));
  }
  CheckAccepted(inputs);
  const std::size_t slots = nlhs > 1 ? static_cast<std::size_t>(nlhs) : 1;
  if (result.outputs.size() != slots) {
    Fail("wrong number of outputs");
  }
  if (result.freedAtEnd != 0) {
    Fail("arrays left for the host to free", std::to_string(result.freedAtEnd));
  }
  const std::size_t nObs = mxGetM(inputs[4]);
  const auto isColumn = [nObs](const mxArray* out) {
    return out != nullptr && mxIsDouble(out) && !mxIsComplex(out) && !mxIsSparse(out) && mxGetM(out) == nObs &&
           mxGetN(out) == 1;
  };
  std::vector<std::vector<double>> values;
  for (std::size_t slot = 0; slot < result.outputs.size() && slot < kCreditSlot; ++slot) {
    if (!isColumn(result.outputs[slot].get())) {
      Fail("an output is not an nObs x 1 real double column");
    }
    values.push_back(Values(*result.outputs[slot]));
  }
  std::vector<std::vector<double>> credit;
  if (result.outputs.size() > kCreditSlot) {
    const mxArray* out = result.outputs[kCreditSlot].get();
    if (out == nullptr || !mxIsStruct(out) || mxGetNumberOfElements(out) != 1) {
      Fail("the third output is not a 1x1 struct");
    }
    for (const structpf::CreditMeasure& measure : structpf::kCreditMeasures) {
      const mxArray* field = mxGetField(out, 0, measure.name);
      if (!isColumn(field)) {
        Fail("a credit field is not an nObs x 1 real double column", measure.name);
      }
      credit.push_back(Values(*field));
    }
  }
  if (values.size() < 2) {
    return;
  }
  // The early stop: from the failed observation on, meanV holds the marker
  // and logLik the failed observation's ln(B/M), minus infinity or not a
  // number. Before it meanV is a mean of exponentials: at least 0, or not a
  // number.
  const std::vector<double>& logLik = values[0];
  const std::vector<double>& meanV = values[1];
  for (std::size_t k = 0; k < nObs; ++k) {
    if (meanV[k] == kStoppedMeanV) {
      if (!(std::isnan(logLik[k]) || logLik[k] == -std::numeric_limits<double>::infinity())) {
        Fail("an early stop with a weight sum that was neither zero nor not a number");
      }
      for (const std::vector<double>& series : credit) {
        for (std::size_t j = k; j < nObs; ++j) {
          if (!std::isnan(series[j])) {
            Fail("a credit measure that is a number after an early stop");
          }
        }
      }
      for (std::size_t j = k + 1; j < nObs; ++j) {
        if (meanV[j] != kStoppedMeanV || std::isnan(logLik[j]) != std::isnan(logLik[k]) ||
            (!std::isnan(logLik[k]) && logLik[j] != logLik[k])) {
          Fail("the entries after an early stop differ from it");
        }
      }
      break;
    }
    if (meanV[k] < 0) {
      Fail("a negative mean asset value");
    }
  }
}

void CheckFailed(const CallResult& result) {
  if (result.error->text.empty()) {
    Fail("an error exit without a message");
  }
  if (std::none_of(std::begin(kIdentifiers), std::end(kIdentifiers),
                   [&](const Identifier& row) { return result.error->identifier == row.id; })) {
    Fail("an error exit with an identifier that the gateway's table does not hold",
         result.error->identifier + ": " + result.error->text);
  }
  if (result.heldAtErrorExit != 0) {
    Fail("arrays still held at the error exit", result.error->text);
  }
  if (result.error->identifier == Id(Reason::kBracket)) {
    if (result.error->text != "bracketing is not done in GetlnV_center") {
      Fail("a bracket failure with another message", result.error->text);
    }
    // value(upper), E and value(lower), each "%f \n".
    int lines = 0;
    std::size_t start = 0;
    for (std::size_t end; (end = result.printed.find('\n', start)) != std::string::npos; start = end + 1) {
      if (end == start || result.printed[end - 1] != ' ') {
        Fail("a diagnostic line not in the form \"%f \\n\"", result.printed);
      }
      ++lines;
    }
    if (lines != 3 || start != result.printed.size()) {
      Fail("not three diagnostic lines before a bracket failure", result.printed);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);

  // The call's shape: mostly [logLik, meanV] = structpf(7 inputs).
  const auto outputsCode = in.ConsumeIntegral<std::uint8_t>();
  const int nlhs = outputsCode < 200 ? 2 : outputsCode % 5;
  const auto inputsCode = in.ConsumeIntegral<std::uint8_t>();
  const int nrhs = inputsCode < 200 ? kInputs : inputsCode % 10;
  const int M = (8 + in.ConsumeIntegral<std::uint8_t>()) % (kMaxParticles + 1);
  const int nObs = (4 + in.ConsumeIntegral<std::uint8_t>()) % (kMaxObs + 1);
  const auto seriesRows = [&] {
    // Debt and maturity columns are sometimes shorter or longer.
    const int d = in.ConsumeIntegralInRange<int>(0, 15);
    return static_cast<std::size_t>(d == 14 ? nObs / 2 : d == 15 ? nObs + 3 : nObs);
  };

  std::vector<Array> arrays;
  arrays.push_back(Params(in));
  arrays.push_back(Series(in, static_cast<std::size_t>(M), 4.55, 0.1 / kMaxParticles, true));
  // R is mostly M, so that most calls reach the run, and sometimes M and a
  // fraction, which is refused.
  const double fraction = in.ConsumeProbability<double>();
  arrays.push_back(in.ConsumeBool() ? Scalar(M + (fraction < 0.75 ? 0.0 : fraction)) : Series(in, 1, M, 0, true));
  arrays.push_back(in.ConsumeBool() ? Scalar(12345) : Series(in, 1, 12345, 0, true));
  arrays.push_back(Series(in, static_cast<std::size_t>(nObs), 25.0, 0.0, true));
  arrays.push_back(Series(in, seriesRows(), 80.0, 0.0, false));
  arrays.push_back(Series(in, seriesRows(), 1.0, 0.0, false));
  while (static_cast<int>(arrays.size()) > nrhs) {
    arrays.pop_back();
  }
  while (static_cast<int>(arrays.size()) < nrhs) {
    arrays.push_back(OddArray(in, 1.0, true));
  }

  std::vector<const mxArray*> inputs;
  for (const Array& array : arrays) {
    inputs.push_back(array.get());
  }
  const CallResult result = CallMex(nlhs, inputs);
  if (result.misuse) {
    Fail("the module broke a rule of the host", *result.misuse);
  }
  for (const Message& warning : result.warnings) {
    if (warning.text != "MAXITER reached in GetlnV_center") {
      Fail("an unknown warning", warning.text);
    }
  }
  if (result.error) {
    CheckFailed(result);
  } else {
    CheckReturned(result, nlhs, nrhs, inputs);
  }
  return 0;
}
