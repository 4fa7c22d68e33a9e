// [logLik, meanV, credit] = structpf(params, x0, R, seed, equity, debt, maturity)
//
// The MEX entry point, and the only code that reads or writes the host's
// arrays. It borrows the data of the inputs and of the outputs it creates
// (no copies) and runs the filter once. The third output, a struct of the
// credit measures, is created and computed only when asked for; with
// parameter draws asked for as well, it holds the intervals of the filter
// run at each draw too.
//
// Every refusal goes through the host's error exit, which in some hosts does
// not unwind the stack: at each call of it no object with a destructor is
// alive in this file. Before the run that means only trivially destructible
// locals; after it, the run's storage, the spare output and the console
// guard are released in an inner scope first, and the error exit follows.

#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdarg>
#include <cstdio>
#include <iterator>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <system_error>
#include <tuple>
#include <vector>

#include "args.hpp"
#include "identifiers.hpp"
#include "estimation/state_intervals.hpp"
#include "filter/run_filter.hpp"
#include "filter/run_options.hpp"
#include "mex.h"
#include "model/console.hpp"
#include "model/errors.hpp"
#include "model/params.hpp"
#include "model/random.hpp"

namespace {

using namespace structpf::gateway;

constexpr const char* kCountMessage = "for now only handle M==R";

// Relays the core's console to the host's.
class HostConsole final : public structpf::Console {
 public:
  void Print(const char* text) override { mexPrintf("%s", text); }

  void Warn(const char* text) override {
    // A host told to turn this warning into an error throws out of the call
    // below; the run's handler then still knows what was being reported.
    pendingWarning_ = text;
    // The core's only warning is the inversion's pass limit.
    mexWarnMsgIdAndTxt(Id(Reason::kMaxIter), "%s", text);
    pendingWarning_ = nullptr;
  }

  const char* PendingWarning() const { return pendingWarning_; }

 private:
  const char* pendingWarning_ = nullptr;
};

// How a run ended when it did not return normally. Plain data, so it can
// outlive everything the run owned and be handed to the error exit.
struct RunFailure {
  const char* identifier = nullptr;  // null: no failure
  char message[512] = {};

  void Set(Reason reason, const char* format, ...) {
    identifier = Id(reason);
    std::va_list args;
    va_start(args, format);
    std::vsnprintf(message, sizeof message, format, args);
    va_end(args);
  }
};

struct DestroyArray {
  void operator()(mxArray* array) const noexcept { mxDestroyArray(array); }
};
using OwnedArray = std::unique_ptr<mxArray, DestroyArray>;

// How a refused array is described: "1x2 double", "1x1 complex double",
// "100x1 single"; the format "%llux%llu %s%s" takes the four parts.
unsigned long long Rows(const mxArray* array) { return static_cast<unsigned long long>(mxGetM(array)); }
unsigned long long Columns(const mxArray* array) { return static_cast<unsigned long long>(mxGetN(array)); }
const char* Storage(const mxArray* array) {
  return mxIsComplex(array) ? "complex " : mxIsSparse(array) ? "sparse " : "";
}

// The value of a real double scalar. Anything else is refused with `reason`,
// naming the input `prefix` `name` and saying what else it must be (`also`).
double ScalarValue(const mxArray* array, Reason reason, const char* prefix, const char* name,
                   const char* also = "") {
  if (!IsRealDoubleScalar(array)) {
    mexErrMsgIdAndTxt(Id(reason), "%s%s must be a real double scalar%s%s, got a %llux%llu %s%s array", prefix, name,
                      *also != '\0' ? ", " : "", also, Rows(array), Columns(array), Storage(array),
                      mxGetClassName(array));
  }
  return mxGetScalar(array);
}

// A field of the parameter struct that may hold one value per observation
// (dt, r) as a column: its data and its rows, which are held to the equity
// series once its length is known.
struct FieldColumn {
  bool given = false;  // false: the field is a scalar
  const double* data = nullptr;
  int rows = 0;
};

// A field of the parameter struct: a real double scalar, or where `column`
// is given a real, full double column of one or more rows, whose data
// `column` then borrows (the value returned is then NaN, never read). An
// empty array is refused as it is for any field.
double ReadField(const mxArray* params, const char* name, FieldColumn* column) {
  const mxArray* field = mxGetField(params, 0, name);
  if (field == nullptr) {
    mexErrMsgIdAndTxt(Id(Reason::kMissingField),
                      "params has no field \"%s\"; expected a real double scalar there", name);
  }
  if (column == nullptr) {
    return ScalarValue(field, Reason::kFieldNotScalar, "params.", name);
  }
  if (IsRealDoubleScalar(field) || !IsRealFullDouble(field) || !IsColumn(field) || mxGetM(field) == 0) {
    return ScalarValue(field, Reason::kFieldNotScalar, "params.", name, "or a column of one value per equity value");
  }
  const auto rows = static_cast<unsigned long long>(mxGetM(field));
  if (rows > static_cast<unsigned long long>(INT_MAX)) {
    mexErrMsgIdAndTxt(Id(Reason::kTooLarge), "params.%s has %llu rows; at most %d are supported", name, rows,
                      INT_MAX);
  }
  column->given = true;
  column->data = mxGetPr(field);
  column->rows = static_cast<int>(rows);
  return std::nan("");
}

// The optional field "horizon": a positive finite real double scalar, or,
// when absent, each observation's own maturity.
double ReadHorizon(const mxArray* params) {
  const mxArray* field = mxGetField(params, 0, "horizon");
  if (field == nullptr) {
    return structpf::kMaturityHorizon;
  }
  const double horizon = ScalarValue(field, Reason::kFieldNotScalar, "params.", "horizon");
  if (!structpf::IsHorizon(horizon)) {
    mexErrMsgIdAndTxt(Id(Reason::kBadHorizon),
                      "params.horizon must be positive and finite (in the unit of time of dt), got %g", horizon);
  }
  return horizon;
}

// The interval fields of the credit struct, in the order of kLastIntervals:
// per observation, the ends of the 95 % intervals that carry the
// parameters' uncertainty.
using IntervalColumns = std::array<double*, std::size(structpf::kLastIntervals)>;

// The third output: a 1x1 struct with one nObs x 1 column per credit
// measure, each borrowed into `credit`, and with `intervals` given one per
// interval end, borrowed into it. Null when the host has no memory for it
// (what it created so far then belongs to the struct or is released).
mxArray* CreateCreditStruct(int nObs, structpf::CreditOutputs& credit, IntervalColumns* intervals) {
  constexpr int kIntervalCount = static_cast<int>(std::size(structpf::kLastIntervals));
  const char* names[structpf::kCreditMeasureCount + kIntervalCount];
  int count = 0;
  for (const structpf::CreditMeasure& measure : structpf::kCreditMeasures) {
    names[count++] = measure.name;
  }
  if (intervals != nullptr) {
    for (const char* name : structpf::kLastIntervals) {
      names[count++] = name;
    }
  }
  mxArray* const result = mxCreateStructMatrix(1, 1, count, names);
  if (result == nullptr) {
    return nullptr;
  }
  for (int f = 0; f < count; ++f) {
    mxArray* const column = mxCreateDoubleMatrix(static_cast<mwSize>(nObs), 1, mxREAL);
    if (column == nullptr) {
      mxDestroyArray(result);
      return nullptr;
    }
    mxSetField(result, 0, names[f], column);
    if (f < structpf::kCreditMeasureCount) {
      credit.*structpf::kCreditMeasures[f].member = mxGetPr(column);
    } else {
      (*intervals)[static_cast<std::size_t>(f - structpf::kCreditMeasureCount)] = mxGetPr(column);
    }
  }
  return result;
}

// The optional field threads: the threads that share each observation's
// work. Absent, the run stays on the calling thread, so that calls from the
// host's own parallel loops do not crowd the machine.
int ReadThreads(const mxArray* params) {
  const mxArray* field = mxGetField(params, 0, "threads");
  if (field == nullptr) {
    return 1;
  }
  char range[48];
  std::snprintf(range, sizeof range, "a whole number from 1 to %d", structpf::kMaxThreads);
  const double threads = ScalarValue(field, Reason::kThreads, "params.", "threads", range);
  if (!structpf::IsThreadCount(threads)) {
    mexErrMsgIdAndTxt(Id(Reason::kThreads), "params.threads must be %s, got %g", range, threads);
  }
  return static_cast<int>(threads);
}

// The optional fields draws and covariance: the parameter draws of the
// intervals of the credit struct, around params' sigma, mu and delta, and the
// covariance of (ln sigma, mu, ln delta) they are drawn with. No draws field,
// or 0 draws: no intervals; a covariance is checked whenever it is given.
struct DrawsRequest {
  int draws = 0;
  std::array<double, structpf::kFree * structpf::kFree> covarianceU{};  // row-major
};

// A text the library made, as "<prefix><text>" in `out`: true when it is
// not empty. The library's string ends here, so that none is alive at the
// error exit that follows.
template <typename MakeText>
bool CopiedText(const MakeText& make, const char* prefix, char (&out)[512]) {
  const std::string text = make();
  std::snprintf(out, sizeof out, "%s%s", prefix, text.c_str());
  return !text.empty();
}

DrawsRequest ReadDraws(const mxArray* params, const structpf::ModelParams& p) {
  DrawsRequest request;
  const mxArray* draws = mxGetField(params, 0, "draws");
  const mxArray* covariance = mxGetField(params, 0, "covariance");
  if (draws != nullptr) {
    char range[48];
    std::snprintf(range, sizeof range, "a whole number from 0 to %d", structpf::kMaxDraws);
    const double count = ScalarValue(draws, Reason::kDraws, "params.", "draws", range);
    if (!(count >= 0.0 && count <= structpf::kMaxDraws && count == std::trunc(count))) {
      mexErrMsgIdAndTxt(Id(Reason::kDraws), "params.draws must be %s, got %g", range, count);
    }
    request.draws = static_cast<int>(count);
  }
  if (covariance == nullptr) {
    if (request.draws > 0) {
      mexErrMsgIdAndTxt(Id(Reason::kDraws),
                        "params.draws is %d but params has no field \"covariance\"; expected with it the 3x3 "
                        "covariance of (ln sigma, mu, ln delta) the parameters are drawn with",
                        request.draws);
    }
    return request;
  }
  if (draws == nullptr) {
    mexErrMsgIdAndTxt(Id(Reason::kCovariance),
                      "params.covariance is given without params.draws; expected with it params.draws, the number "
                      "of parameter draws of the intervals (0 for none)");
  }
  if (!IsRealFullDouble(covariance) || mxGetM(covariance) != 3 || mxGetN(covariance) != 3) {
    mexErrMsgIdAndTxt(Id(Reason::kCovariance),
                      "params.covariance must be a 3x3 real double matrix in (ln sigma, mu, ln delta), got a "
                      "%llux%llu %s%s array",
                      Rows(covariance), Columns(covariance), Storage(covariance), mxGetClassName(covariance));
  }
  const double* c = mxGetPr(covariance);
  for (std::size_t i = 0; i < 3; ++i) {
    for (std::size_t j = 0; j < 3; ++j) {
      request.covarianceU[i * 3 + j] = c[j * 3 + i];
    }
  }
  char fault[512];
  if (CopiedText([&] { return structpf::CovarianceFault(request.covarianceU); }, "params.covariance ", fault)) {
    mexErrMsgIdAndTxt(Id(Reason::kCovariance), "%s", fault);
  }
  const structpf::FreeParams centre{p.sigma, p.mu, p.delta};
  if (request.draws > 0 &&
      CopiedText([&] { return structpf::DrawCentreFault(centre); }, "with params.draws, params.", fault)) {
    mexErrMsgIdAndTxt(Id(Reason::kDraws), "%s", fault);
  }
  return request;
}

// R or the seed: a finite real double scalar holding a whole number. A
// fraction is refused rather than cut off, which would run the call with
// another value than the caller's.
double ReadWholeScalar(const mxArray* array, const char* what) {
  const double value = ScalarValue(array, Reason::kNotScalar, "", what);
  if (!std::isfinite(value)) {
    mexErrMsgIdAndTxt(Id(Reason::kNotFinite), "%s must be finite, got %g", what, value);
  }
  if (value != std::trunc(value)) {
    mexErrMsgIdAndTxt(Id(Reason::kNotWhole), "%s must be a whole number, got %.17g", what, value);
  }
  return value;
}

void CheckRealFullDouble(const mxArray* array, const char* what) {
  if (!IsRealFullDouble(array)) {
    mexErrMsgIdAndTxt(Id(Reason::kNotRealDouble),
                      "%s must be a real, full (not sparse) double array, got a %llux%llu %s%s array", what,
                      Rows(array), Columns(array), Storage(array), mxGetClassName(array));
  }
}

// A column input, whose rows are read as its values and counted by the
// filter's int. A row or a matrix is refused with its size and how to pass
// the column that was likely meant.
int CheckedColumn(const mxArray* array, const char* what) {
  const auto rows = static_cast<unsigned long long>(mxGetM(array));
  const auto columns = static_cast<unsigned long long>(mxGetN(array));
  if (!IsColumn(array)) {
    if (rows == 1) {
      mexErrMsgIdAndTxt(Id(Reason::kNotColumn), "%s must be a column vector, got %llux%llu; pass %s(:)", what, rows,
                        columns, what);
    }
    if (columns > 1) {
      mexErrMsgIdAndTxt(Id(Reason::kNotColumn),
                        "%s must be a column vector, got %llux%llu; pass one column, such as %s(:, 1)", what, rows,
                        columns, what);
    }
    mexErrMsgIdAndTxt(Id(Reason::kNotColumn), "%s must be a column vector, got %llux%llu", what, rows, columns);
  }
  if (rows > static_cast<unsigned long long>(INT_MAX)) {
    mexErrMsgIdAndTxt(Id(Reason::kTooLarge), "%s has %llu rows; at most %d are supported", what, rows, INT_MAX);
  }
  return static_cast<int>(rows);
}

// A series read element k at observation k: a column of one value per
// equity value.
void CheckSeries(const mxArray* array, const char* what, int nObs) {
  CheckRealFullDouble(array, what);
  const int rows = CheckedColumn(array, what);
  if (rows != nObs) {
    mexErrMsgIdAndTxt(Id(Reason::kSeriesLength), "%s has %d rows; expected %d, one per equity value", what, rows,
                      nObs);
  }
}

// Runs `work`, and says how it failed when it throws: `where` follows the
// message of a failure inside the filter ("" for the call's own run).
template <typename Work>
RunFailure Guarded(const Work& work, int M, int threads, const char* where, const HostConsole& console) {
  RunFailure failure;
  try {
    work();
  } catch (const structpf::BracketError& e) {
    // The three diagnostic lines are already on the console.
    failure.Set(Reason::kBracket, "%s%s", e.what(), where);
  } catch (const std::invalid_argument& e) {
    failure.Set(Reason::kInvalidArgument, "%s%s", e.what(), where);
  } catch (const std::bad_alloc&) {
    failure.Set(Reason::kOutOfMemory, "not enough memory for a run of %d particles%s", M, where);
  } catch (const std::system_error& e) {
    failure.Set(Reason::kThreads, "could not start the run's %d threads: %s", threads, e.what());
  } catch (const std::exception& e) {
    if (console.PendingWarning() != nullptr) {
      failure.Set(Reason::kMaxIter, "%s", console.PendingWarning());
    } else {
      failure.Set(Reason::kInternal, "%s%s", e.what(), where);
    }
  }
  return failure;
}

// The intervals of the credit struct: the filter at `request.draws`
// parameter vectors drawn around p's sigma, mu and delta with the request's
// covariance (the draws seeded with the call's seed folded to 32 bits, as an
// estimate's are), each run from the call's own x0 with its M and seed, their
// clouds pooled (PooledStateIntervals), copied into `columns`.
void RunDraws(const DrawsRequest& request, const structpf::FirmView& firm, const structpf::ModelParams& p,
              const double* x0, int M, int seed, std::uint32_t seedBits, const structpf::RunOptions& options,
              const IntervalColumns& columns) {
  const structpf::FirmEstimate centre =
      structpf::EstimateForDraws(structpf::FreeParams{p.sigma, p.mu, p.delta}, request.covarianceU);
  const structpf::StateIntervals bands = structpf::PooledStateIntervals(
      firm, p.r, p.dt, M, seed, structpf::ParameterDraws(centre, request.draws, seedBits), options.horizon,
      options.threads, std::vector<double>(x0, x0 + M));
  const std::vector<double>* ends[] = {&bands.assetValueLower, &bands.assetValueUpper, &bands.pdLower,
                                       &bands.pdUpper,         &bands.pdRnLower,       &bands.pdRnUpper,
                                       &bands.ddLower,         &bands.ddUpper};
  static_assert(std::size(ends) == std::tuple_size<IntervalColumns>::value, "one series per interval field");
  for (std::size_t f = 0; f < std::size(ends); ++f) {
    std::copy(ends[f]->begin(), ends[f]->end(), columns[f]);
  }
}

}  // namespace

void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
  // ---- The call's shape --------------------------------------------------
  if (nrhs != kInputs) {
    mexErrMsgIdAndTxt(Id(Reason::kNrhs),
                      "expected 7 inputs (params, x0, R, seed, equity, debt, maturity), got %d; "
                      "usage: [logLik, meanV, credit] = structpf(params, x0, R, seed, equity, debt, maturity)",
                      nrhs);
  }
  if (nlhs > kOutputs) {
    mexErrMsgIdAndTxt(Id(Reason::kNlhs), "expected at most 3 outputs (logLik, meanV, credit), got %d", nlhs);
  }

  // ---- 1. The model parameters -------------------------------------------
  const mxArray* params = prhs[IN_PARAMS];
  if (!mxIsStruct(params) || mxGetNumberOfElements(params) != 1) {
    mexErrMsgIdAndTxt(Id(Reason::kNotStruct),
                      "params must be a 1x1 struct with the fields sigma, r, mu, dt and delta (and optionally horizon)");
  }
  structpf::ModelParams p;
  // By position in kModelParamFields: the columns of the fields given one
  // value per observation.
  FieldColumn columns[std::size(structpf::kModelParamFields)];
  for (std::size_t f = 0; f < std::size(structpf::kModelParamFields); ++f) {
    const structpf::ModelParamField& field = structpf::kModelParamFields[f];
    p.*field.member = ReadField(params, field.name, field.perObservation != nullptr ? &columns[f] : nullptr);
  }
  for (std::size_t f = 0; f < std::size(structpf::kModelParamFields); ++f) {
    const structpf::ModelParamField& field = structpf::kModelParamFields[f];
    if (!field.notNegative) {
      continue;
    }
    if (!columns[f].given && p.*field.member < 0.0) {
      mexErrMsgIdAndTxt(Id(Reason::kNegativeParameter), "params.%s must not be negative, got %g", field.name,
                        p.*field.member);
    }
    for (int k = 0; k < columns[f].rows; ++k) {
      if (columns[f].data[k] < 0.0) {
        mexErrMsgIdAndTxt(Id(Reason::kNegativeParameter), "params.%s must not be negative, got %g in row %d",
                          field.name, columns[f].data[k], k + 1);
      }
    }
  }
  structpf::RunOptions options;
  options.threads = ReadThreads(params);
  options.horizon = ReadHorizon(params);
  const DrawsRequest draws = ReadDraws(params, p);

  // ---- 2. The initial particles ------------------------------------------
  CheckRealFullDouble(prhs[IN_PARTICLES], "x0");
  const int M = CheckedColumn(prhs[IN_PARTICLES], "x0");
  const double* x0 = mxGetPr(prhs[IN_PARTICLES]);

  // ---- 3. The particle count ---------------------------------------------
  // Compared as doubles: M is exact in a double, and R needs no integer type
  // that it might not fit.
  const double R = ReadWholeScalar(prhs[IN_COUNT], "R (the particle count)");
  if (R != static_cast<double>(M)) {
    mexErrMsgIdAndTxt(Id(Reason::kParticleCount), "%s", kCountMessage);
  }
  if (M < structpf::kMinParticles) {
    mexErrMsgIdAndTxt(Id(Reason::kTooFewParticles), "the filter needs at least %d particles, got %d",
                      structpf::kMinParticles, M);
  }

  // ---- 4. The seed ---------------------------------------------------------
  const double seedValue = ReadWholeScalar(prhs[IN_SEED], "seed");
  if (!structpf::SeedInRange(seedValue)) {
    mexErrMsgIdAndTxt(Id(Reason::kSeedRange), "seed must lie in [-2^63, 2^63), got %g", seedValue);
  }
  const int seed = structpf::SeedWord(static_cast<std::int64_t>(seedValue));
  const std::uint32_t seedBits = structpf::SeedBits(static_cast<std::int64_t>(seedValue));

  // ---- 5. The series -------------------------------------------------------
  CheckRealFullDouble(prhs[IN_EQUITY], "equity");
  const int nObs = CheckedColumn(prhs[IN_EQUITY], "equity");
  CheckSeries(prhs[IN_DEBT], "debt", nObs);
  CheckSeries(prhs[IN_MATURITY], "maturity", nObs);
  const double* equity = mxGetPr(prhs[IN_EQUITY]);
  const double* debt = mxGetPr(prhs[IN_DEBT]);
  const double* maturity = mxGetPr(prhs[IN_MATURITY]);
  structpf::ObservationTerms terms;
  for (std::size_t f = 0; f < std::size(structpf::kModelParamFields); ++f) {
    const structpf::ModelParamField& field = structpf::kModelParamFields[f];
    if (!columns[f].given) {
      continue;
    }
    if (columns[f].rows != nObs) {
      mexErrMsgIdAndTxt(Id(Reason::kSeriesLength), "params.%s has %d rows; expected %d, one per equity value",
                        field.name, columns[f].rows, nObs);
    }
    terms.*field.perObservation = columns[f].data;
  }

  RunFailure failure;
  {
    // ---- 6. The outputs ----------------------------------------------------
    // plhs has room for max(nlhs, 1) arrays. The run writes the first two
    // outputs; the second is stored only when asked for and released here
    // otherwise. The credit struct exists only when asked for, with the
    // interval fields when draws are asked for too.
    plhs[OUT_LOGLIK] = mxCreateDoubleMatrix(static_cast<mwSize>(nObs), 1, mxREAL);
    OwnedArray spare;
    mxArray* meanVArray = mxCreateDoubleMatrix(static_cast<mwSize>(nObs), 1, mxREAL);
    if (nlhs >= 2) {
      plhs[OUT_MEANV] = meanVArray;
    } else {
      spare.reset(meanVArray);
    }
    bool creditMissing = false;
    const bool withIntervals = nlhs >= 3 && draws.draws > 0;
    IntervalColumns intervals{};
    if (nlhs >= 3) {
      plhs[OUT_CREDIT] = CreateCreditStruct(nObs, options.credit, withIntervals ? &intervals : nullptr);
      creditMissing = plhs[OUT_CREDIT] == nullptr;
    }

    // ---- 7. The run ----------------------------------------------------------
    if (plhs[OUT_LOGLIK] == nullptr || meanVArray == nullptr || creditMissing) {
      failure.Set(Reason::kOutOfMemory, "not enough memory for the outputs of %d rows", nObs);
    } else {
      HostConsole console;
      const structpf::ScopedConsole installed(console);
      double* logLik = mxGetPr(plhs[OUT_LOGLIK]);
      double* meanV = mxGetPr(meanVArray);
      failure = Guarded(
          [&] {
            structpf::RunFilter(x0, M, p, seed, equity, debt, maturity, terms, nObs, logLik, meanV, options);
          },
          M, options.threads, "", console);
      if (failure.identifier == nullptr && withIntervals) {
        char where[96];
        std::snprintf(where, sizeof where, " (in a run at one of the %d parameter draws of the intervals)",
                      draws.draws);
        const structpf::FirmView firm{equity, debt, maturity, nObs, terms.dt, terms.r};
        failure = Guarded([&] { RunDraws(draws, firm, p, x0, M, seed, seedBits, options, intervals); }, M,
                          options.threads, where, console);
      }
    }
  }
  if (failure.identifier == nullptr) {
    return;
  }
  mexErrMsgIdAndTxt(failure.identifier, "%s", failure.message);
}
