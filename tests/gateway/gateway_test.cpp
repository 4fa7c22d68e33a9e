// The gateway end to end through our own host: every refusal with its
// identifier and its place in the order of steps, the particle-count and seed
// conversions against RunFilter called directly, the output slots, and the
// two ways a run reports through the host (the bracket failure's error exit,
// the pass-limit warning). Every call is also checked for misuse of the host
// (reads of data it does not hold, stores past the slots, foreign arrays).

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "args.hpp"
#include "identifiers.hpp"
#include "estimation/state_intervals.hpp"
#include "filter/run_filter.hpp"
#include "host/host.hpp"
#include "model/console.hpp"
#include "model/errors.hpp"
#include "model/random.hpp"
#include "support/bits.hpp"
#include "support/capture_console.hpp"

namespace {

using namespace structpf::gateway;
using structpf::host::Array;
using structpf::host::CallResult;

constexpr double kInf = std::numeric_limits<double>::infinity();
const double kNaN = std::numeric_limits<double>::quiet_NaN();
// 2^63 is exact as a double and is the first value past the top of a signed 64-bit integer, while
// -2^63 is still inside. That is why the refusals take +kTwo63 and the next double below -kTwo63,
// and the accepted seeds take -kTwo63 and kTwo63 - 1024, the nearest double below the limit.
constexpr double kTwo63 = 9223372036854775808.0;
// The count test compares this as the whole message and two order cases search for it as a
// fragment, so a change of wording in the gateway has to be made here too.
constexpr char kCountMessage[] = "for now only handle M==R";
constexpr char kBracketMessage[] = "bracketing is not done in GetlnV_center";

// Params() puts these into the struct and both RunDirect functions pass the same constants to
// RunFilter, which is what makes the two sides comparable. RunDirect does not read a call's
// params, so a test that changes sigma, mu or delta cannot be compared with it. The step is 0.004,
// the number in the messages about a negative dt.
constexpr double kSigma = 0.2, kR = 0.05, kMu = 0.1, kDt = 1.0 / 250, kDelta = 0.01;
// Rows of x0 and the value of R, which must agree for a run. Expected messages spell it out
// ("100x1", "1x100", "100x0"), so a new value means editing those fragments.
constexpr int kM = 100;
// Length of the three series. The refusal table has it written into its fragments ("6x2",
// "expected 6"), and the dt and r columns further down are lists of exactly six values.
constexpr int kObs = 6;

Array Params() {
  return structpf::host::ScalarStruct(
      {{"sigma", kSigma}, {"r", kR}, {"mu", kMu}, {"dt", kDt}, {"delta", kDelta}});
}

// One call's seven inputs: a firm with E near 25, K = 80, T = 1 (ln V near
// 4.6), a cloud of 100 particles around ln 100, seed 7.
struct Call {
  // Indexed by InputSlot. The call owns these arrays and Run passes only pointers to them, so the
  // Call has to outlive the run but can be run again.
  std::array<Array, kInputs> in;
  // Only sets how many pointers Run passes; the arrays in `in` stay as they are. The cases for a
  // wrong number of inputs change this and nothing else.
  int nInputs = kInputs;

  // Builds inputs that run without a refusal, so that a test changes just what it is about.
  // Nothing here is random, hence two default calls hold the same numbers.
  Call() {
    std::vector<double> x0(kM), equity(kObs), debt(kObs, 80.0), maturity(kObs);
    for (int i = 0; i < kM; ++i) {
      // An even grid in steps of 0.0002: i = 0 gives ln 100 - 0.01, i = 50 gives ln 100 itself and
      // i = 99 gives ln 100 + 0.0098.
      x0[i] = std::log(100.0) + 0.01 * (i - 50) / 50.0;
    }
    for (int k = 0; k < kObs; ++k) {
      // The sine keeps equity between 24.7 and 25.3 and makes it differ from one observation to
      // the next, so values stored in the wrong row would show.
      equity[k] = 25.0 + 0.3 * std::sin(k);
      // Falls by one step of 1/250 for each observation, the same step as kDt: 1.0 at k = 0 down
      // to 0.98 at k = 5.
      maturity[k] = 1.0 - k / 250.0;
    }
    in[IN_PARAMS] = Params();
    in[IN_PARTICLES] = structpf::host::Column(x0);
    in[IN_COUNT] = structpf::host::Scalar(kM);
    // Tests that pass 7 to RunDirect, and the second RunDirect with its fixed 7, rely on this
    // default.
    in[IN_SEED] = structpf::host::Scalar(7);
    in[IN_EQUITY] = structpf::host::Column(equity);
    in[IN_DEBT] = structpf::host::Column(debt);
    in[IN_MATURITY] = structpf::host::Column(maturity);
  }

  // Returns the call itself, so one expression can change several inputs; the order cases use this
  // to put two faults into one call.
  Call& Set(InputSlot slot, Array value) {
    in[slot] = std::move(value);
    return *this;
  }

  // Passes the first nInputs arrays to the gateway through the host, asking for nlhs outputs. It
  // is const and leaves the inputs in place, so the same Call can be run twice and the results
  // compared.
  CallResult Run(int nlhs = 2, const structpf::host::CallHooks& hooks = {}) const {
    std::vector<const mxArray*> inputs;
    for (int i = 0; i < nInputs; ++i) {
      // Past the seven real inputs the seed is repeated: with nInputs = 8 the pointer at index 7
      // is the seed's again. The guard also keeps `in` from being read past its end.
      inputs.push_back(i < kInputs ? in[i].get() : in[IN_SEED].get());
    }
    return structpf::host::CallMex(nlhs, inputs, hooks);
  }
};

// The console is part of the outputs because RunDirect installs it by reference and the caller
// reads its warnings afterwards.
struct Outputs {
  std::vector<double> logLik, meanV;
  structpf_test::CaptureConsole console;
};

// The same run through RunFilter itself, with the seed's 32 bits given.
void RunDirect(const Call& call, std::uint32_t seedBits, Outputs& out) {
  // The four vectors come from the call's own arrays, so whatever a test set there reaches both
  // sides. The seed and the parameters do not: they come from seedBits and the constants.
  const auto x0 = structpf::host::Values(*call.in[IN_PARTICLES]);
  const auto equity = structpf::host::Values(*call.in[IN_EQUITY]);
  const auto debt = structpf::host::Values(*call.in[IN_DEBT]);
  const auto maturity = structpf::host::Values(*call.in[IN_MATURITY]);
  const int nObs = static_cast<int>(equity.size());
  // RunFilter gets bare pointers, so both vectors must have one element per observation before it
  // is called.
  out.logLik.assign(equity.size(), 0.0);
  out.meanV.assign(equity.size(), 0.0);
  std::int32_t seed;
  // Copies the bit pattern instead of converting the number, since words above INT32_MAX have no
  // equal value in a signed 32-bit integer. 0xfffffffd becomes -3, and 3000000000 becomes
  // -1294967296.
  std::memcpy(&seed, &seedBits, sizeof seed);
  // Lives until the function is left, also by an exception. The bracket test depends on that: it
  // catches the BracketError thrown from here and then records which console is current.
  const structpf::ScopedConsole installed(out.console);
  structpf::RunFilter(x0.data(), static_cast<int>(x0.size()), {kSigma, kR, kMu, kDt, kDelta}, seed, equity.data(),
                      debt.data(), maturity.data(), nObs, out.logLik.data(), out.meanV.data());
}

using structpf_test::Bits;

// Turns an output array into words, so that both sides of a comparison are compared by bits and
// not as doubles. Comparing doubles would call a NaN unequal to itself and 0.0 equal to -0.0.
std::vector<std::uint64_t> Bits(const Array& array) { return Bits(structpf::host::Values(*array)); }

// Checks that the call ended without misuse or error and filled nOutputs slots. An ASSERT in here
// leaves only this function, so the callers wrap it in ASSERT_NO_FATAL_FAILURE; without that a
// failed run would go on to index outputs that are not there.
void ExpectRanClean(const CallResult& result, int nOutputs) {
  ASSERT_FALSE(result.misuse) << *result.misuse;
  ASSERT_FALSE(result.error) << result.error->identifier << ": " << result.error->text;
  ASSERT_EQ(result.outputs.size(), static_cast<size_t>(nOutputs));
  EXPECT_EQ(result.freedAtEnd, 0);
}

// ---- Refusals -------------------------------------------------------------

struct Refusal {
  const char* name;
  // Applied to a fresh default Call, so it has to state only the faults. The lambdas capture
  // nothing, and the table can therefore be shared between tests.
  std::function<void(Call&)> change;
  // Outputs asked for. The case with an infinite horizon asks for two, which shows that the field
  // is checked even when no credit struct is wanted.
  int nlhs;
  Reason reason;
  // Searched for anywhere in the message, so a case can pin the full wording, or just the name of
  // the input where the identifier says the rest.
  const char* fragment;  // part of the message
};

// A struct that declares all five names but leaves the one called `missing` without a value. The
// others get 0.1, which is valid for each of them, so the unset field is the only fault.
Array Unset(const char* missing) {
  Array params = structpf::host::Struct(1, 1, {"sigma", "r", "mu", "dt", "delta"});
  for (const char* name : {"sigma", "r", "mu", "dt", "delta"}) {
    if (std::strcmp(name, missing) != 0) {
      structpf::host::SetField(*params, 0, name, structpf::host::Scalar(0.1));
    }
  }
  return params;
}

// Replaces one of the five values in a fresh parameter struct. It is meant for those five names:
// optional fields go through the builders below, which declare the extra name when they create the
// struct.
Array WithField(const char* name, Array value) {
  Array params = Params();
  structpf::host::SetField(*params, 0, name, std::move(value));
  return params;
}

// The parameters with the optional field horizon.
Array WithHorizon(Array value) {
  Array params = structpf::host::Struct(1, 1, {"sigma", "r", "mu", "dt", "delta", "horizon"});
  for (const auto& [name, x] : std::vector<std::pair<const char*, double>>{
           {"sigma", kSigma}, {"r", kR}, {"mu", kMu}, {"dt", kDt}, {"delta", kDelta}}) {
    structpf::host::SetField(*params, 0, name, structpf::host::Scalar(x));
  }
  structpf::host::SetField(*params, 0, "horizon", std::move(value));
  return params;
}

// The five parameters and the optional sixth field, threads.
Array WithThreads(Array threads) {
  Array params = structpf::host::Struct(1, 1, {"sigma", "r", "mu", "dt", "delta", "threads"});
  const std::pair<const char*, double> five[] = {
      {"sigma", kSigma}, {"r", kR}, {"mu", kMu}, {"dt", kDt}, {"delta", kDelta}};
  for (const auto& [name, value] : five) {
    structpf::host::SetField(*params, 0, name, structpf::host::Scalar(value));
  }
  structpf::host::SetField(*params, 0, "threads", std::move(threads));
  return params;
}

// A covariance of (ln sigma, mu, ln delta) such as an estimate of a few
// hundred observations has, as the host holds it (column-major).
const std::vector<double> kCovariance{0.0025, 0.002, -0.001, 0.002, 0.04, -0.004, -0.001, -0.004, 0.01};

// A field of params, by name.
struct Named {
  std::string name;
  Array value;
};

// The five parameters and the fields given: those of the five in place of
// theirs, the others after them in order.
Array ParamsFrom(std::vector<Named> extra) {
  std::vector<std::string> names{"sigma", "r", "mu", "dt", "delta"};
  for (const Named& field : extra) {
    // Looks in the growing list, so a name is declared once however often it comes. Given dt and
    // draws the list ends as sigma, r, mu, dt, delta, draws.
    if (std::find(names.begin(), names.end(), field.name) == names.end()) {
      names.push_back(field.name);
    }
  }
  Array params = structpf::host::Struct(1, 1, names);
  const std::pair<const char*, double> five[] = {
      {"sigma", kSigma}, {"r", kR}, {"mu", kMu}, {"dt", kDt}, {"delta", kDelta}};
  for (const auto& [name, value] : five) {
    structpf::host::SetField(*params, 0, name, structpf::host::Scalar(value));
  }
  // Has to come after the five defaults, or these would overwrite the caller's value: for
  // DrawsWith("sigma", Scalar(0)) sigma is first set to 0.2 and then to 0.
  for (Named& field : extra) {
    structpf::host::SetField(*params, 0, field.name, std::move(field.value));
  }
  return params;
}

// Takes the fields by value and moves each into the vector, in the order given. A braced list of
// Named would not do, because the elements of an initializer list are const and cannot be moved
// from.
template <typename... Fields>
Array ParamsWith(Fields... fields) {
  std::vector<Named> extra;
  (extra.push_back(std::move(fields)), ...);
  return ParamsFrom(std::move(extra));
}

// Draws with a covariance, one field changed or added.
Array DrawsWith(const std::string& name, Array value) {
  // Starts from a valid pair, 40 draws and kCovariance, so that the changed field is the only
  // fault. A name of the pair is replaced here; another one, such as sigma, is appended and then
  // overrides the default in ParamsFrom.
  std::vector<Named> fields;
  fields.push_back({"draws", structpf::host::Scalar(40)});
  fields.push_back({"covariance", structpf::host::Matrix(3, 3, kCovariance)});
  // Records that `value` has been moved into the list. Appending it as well would add a second,
  // moved-from entry under the same name.
  bool replaced = false;
  for (Named& field : fields) {
    if (field.name == name) {
      field.value = std::move(value);
      replaced = true;
    }
  }
  if (!replaced) {
    fields.push_back({name, std::move(value)});
  }
  return ParamsFrom(std::move(fields));
}

// kCovariance with entry (i, j) set to x (and (j, i) unless `once`).
std::vector<double> CovarianceWith(std::size_t i, std::size_t j, double x, bool once = false) {
  // Indices count from 0 and messages count from 1. CovarianceWith(2, 1, -0.005, true) changes
  // c[5], which is row 3, column 2, and leaves its mirror c[7] at -0.004; these are the two
  // numbers the asymmetry message names.
  std::vector<double> c = kCovariance;
  c[j * 3 + i] = x;
  if (!once) {
    // Keeps the matrix symmetric, so that a later check is the one that refuses. With (2, 0) set
    // to infinity both row 3, column 1 and row 1, column 3 are infinite, and the expected message
    // names the latter.
    c[i * 3 + j] = x;
  }
  return c;
}

using structpf::host::ClassMatrix;
using structpf::host::Column;
using structpf::host::ComplexMatrix;
using structpf::host::Matrix;
using structpf::host::Scalar;
using structpf::host::SparseMatrix;
using structpf::host::UnbackedMatrix;

// The refusals in the gateway's order of checks, each a change to a valid call. The cases at the
// end carry two faults and expect the report of the earlier step: two particles with R = 2 and an
// empty seed must give "got 2", not a complaint about the seed. The covariance that is not
// positive definite has 0.011 in row 2, column 1: its square, 0.000121, exceeds 0.0025 * 0.04 =
// 0.0001.
const std::vector<Refusal>& Refusals() {
  // Built at the first call and kept, so both tests below read the same table. A new refusal
  // reason needs a row here, or the second of them fails.
  static const std::vector<Refusal> table = {
      // The call's shape.
      {"six inputs", [](Call& c) { c.nInputs = 6; }, 2, Reason::kNrhs, "expected 7 inputs"},
      {"eight inputs", [](Call& c) { c.nInputs = 8; }, 2, Reason::kNrhs, "got 8"},
      {"no inputs", [](Call& c) { c.nInputs = 0; }, 1, Reason::kNrhs, "got 0"},
      {"four outputs", [](Call&) {}, 4, Reason::kNlhs, "at most 3 outputs"},

      // The parameter struct and its five fields.
      {"params a double", [](Call& c) { c.Set(IN_PARAMS, Scalar(0.2)); }, 2, Reason::kNotStruct, "1x1 struct"},
      {"params a 1x2 struct",
       [](Call& c) { c.Set(IN_PARAMS, structpf::host::Struct(1, 2, {"sigma", "r", "mu", "dt", "delta"})); }, 2,
       Reason::kNotStruct, "1x1 struct"},
      {"params without delta",
       [](Call& c) {
         // Here the name delta is absent from the struct altogether, whereas Unset keeps the name
         // and leaves out the value. Both must end in kMissingField.
         c.Set(IN_PARAMS, structpf::host::ScalarStruct({{"sigma", kSigma}, {"r", kR}, {"mu", kMu}, {"dt", kDt}}));
       },
       2, Reason::kMissingField, "\"delta\""},
      {"params.sigma unset", [](Call& c) { c.Set(IN_PARAMS, Unset("sigma")); }, 2, Reason::kMissingField,
       "\"sigma\""},
      {"params.r 1x2", [](Call& c) { c.Set(IN_PARAMS, WithField("r", Matrix(1, 2, {0.05, 0.05}))); }, 2,
       Reason::kFieldNotScalar,
       "params.r must be a real double scalar, or a column of one value per equity value, got a 1x2 double array"},
      {"params.mu empty", [](Call& c) { c.Set(IN_PARAMS, WithField("mu", Matrix(0, 0))); }, 2,
       Reason::kFieldNotScalar, "params.mu"},
      {"params.dt complex", [](Call& c) { c.Set(IN_PARAMS, WithField("dt", ComplexMatrix(1, 1, {kDt}, {1}))); }, 2,
       Reason::kFieldNotScalar, "params.dt must be a real double scalar, or a column of one value per equity value, "
                                "got a 1x1 complex double array"},
      // dt and r as columns: real, full double columns, dt's entries not
      // negative, as long as equity.
      {"params.r 6x2", [](Call& c) { c.Set(IN_PARAMS, WithField("r", Matrix(kObs, 2, std::vector<double>(2 * kObs, kR)))); },
       2, Reason::kFieldNotScalar, "got a 6x2 double array"},
      {"params.dt a sparse column", [](Call& c) { c.Set(IN_PARAMS, WithField("dt", SparseMatrix(kObs, 1))); }, 2,
       Reason::kFieldNotScalar, "params.dt must be a real double scalar, or a column"},
      {"params.dt a negative entry",
       [](Call& c) { c.Set(IN_PARAMS, WithField("dt", Column({kDt, kDt, -kDt, kDt, kDt, kDt}))); }, 2,
       Reason::kNegativeParameter, "params.dt must not be negative, got -0.004 in row 3"},
      {"params.dt of 2^31 rows", [](Call& c) { c.Set(IN_PARAMS, WithField("dt", UnbackedMatrix(2147483648u, 1))); },
       2, Reason::kTooLarge, "params.dt has 2147483648 rows; at most 2147483647"},
      {"params.delta int32", [](Call& c) { c.Set(IN_PARAMS, WithField("delta", ClassMatrix(mxINT32_CLASS, 1, 1, {1}))); },
       2, Reason::kFieldNotScalar, "params.delta must be a real double scalar, got a 1x1 int32 array"},
      {"params.delta sparse", [](Call& c) { c.Set(IN_PARAMS, WithField("delta", SparseMatrix(1, 1))); }, 2,
       Reason::kFieldNotScalar, "got a 1x1 sparse double array"},
      // The optional thread count: a whole number from 1 to 256.
      {"params.threads 0", [](Call& c) { c.Set(IN_PARAMS, WithThreads(Scalar(0))); }, 2, Reason::kThreads,
       "params.threads must be a whole number from 1 to 256, got 0"},
      {"params.threads 2.5", [](Call& c) { c.Set(IN_PARAMS, WithThreads(Scalar(2.5))); }, 2,
       Reason::kThreads, "got 2.5"},
      {"params.threads 257", [](Call& c) { c.Set(IN_PARAMS, WithThreads(Scalar(257))); }, 2,
       Reason::kThreads, "got 257"},
      {"params.threads NaN", [](Call& c) { c.Set(IN_PARAMS, WithThreads(Scalar(kNaN))); }, 2,
       Reason::kThreads, "got nan"},
      {"params.threads -Inf", [](Call& c) { c.Set(IN_PARAMS, WithThreads(Scalar(-kInf))); }, 2,
       Reason::kThreads, "got -inf"},
      {"params.threads 1x2", [](Call& c) { c.Set(IN_PARAMS, WithThreads(Matrix(1, 2, {2, 2}))); }, 2,
       Reason::kThreads, "params.threads must be a real double scalar"},
      {"params.threads int32", [](Call& c) { c.Set(IN_PARAMS, WithThreads(ClassMatrix(mxINT32_CLASS, 1, 1, {2}))); },
       2, Reason::kThreads, "a real double scalar, a whole number from 1 to 256, got a 1x1 int32 array"},
      // sigma, dt and delta below zero; zero itself runs (tests/reliability).
      {"params.sigma negative", [](Call& c) { c.Set(IN_PARAMS, WithField("sigma", Scalar(-0.2))); }, 2,
       Reason::kNegativeParameter, "params.sigma must not be negative, got -0.2"},
      {"params.dt negative", [](Call& c) { c.Set(IN_PARAMS, WithField("dt", Scalar(-kDt))); }, 2,
       Reason::kNegativeParameter, "params.dt must not be negative, got -0.004"},
      {"params.delta negative", [](Call& c) { c.Set(IN_PARAMS, WithField("delta", Scalar(-1e-300))); }, 2,
       Reason::kNegativeParameter, "params.delta must not be negative, got -1e-300"},

      // The optional horizon.
      {"horizon 0", [](Call& c) { c.Set(IN_PARAMS, WithHorizon(Scalar(0))); }, 3, Reason::kBadHorizon,
       "params.horizon must be positive and finite"},
      {"horizon -1", [](Call& c) { c.Set(IN_PARAMS, WithHorizon(Scalar(-1))); }, 3, Reason::kBadHorizon, "got -1"},
      {"horizon inf", [](Call& c) { c.Set(IN_PARAMS, WithHorizon(Scalar(kInf))); }, 2, Reason::kBadHorizon, "inf"},
      {"horizon NaN", [](Call& c) { c.Set(IN_PARAMS, WithHorizon(Scalar(kNaN))); }, 3, Reason::kBadHorizon, "nan"},
      {"horizon 1x2", [](Call& c) { c.Set(IN_PARAMS, WithHorizon(Matrix(1, 2, {1, 2}))); }, 3,
       Reason::kFieldNotScalar, "params.horizon"},
      {"horizon char", [](Call& c) { c.Set(IN_PARAMS, WithHorizon(ClassMatrix(mxCHAR_CLASS, 1, 1, {49}))); }, 3,
       Reason::kFieldNotScalar, "params.horizon must be a real double scalar, got a 1x1 char array"},

      // The optional draws of the intervals, and the covariance they are
      // drawn with: a count from 0 and a finite, symmetric, positive
      // definite 3x3 matrix, each given only with the other.
      {"draws -1", [](Call& c) { c.Set(IN_PARAMS, DrawsWith("draws", Scalar(-1))); }, 3, Reason::kDraws,
       "params.draws must be a whole number from 0 to 100000, got -1"},
      {"draws 2.5", [](Call& c) { c.Set(IN_PARAMS, DrawsWith("draws", Scalar(2.5))); }, 3, Reason::kDraws,
       "got 2.5"},
      {"draws 100001", [](Call& c) { c.Set(IN_PARAMS, DrawsWith("draws", Scalar(100001))); }, 3, Reason::kDraws,
       "got 100001"},
      {"draws NaN", [](Call& c) { c.Set(IN_PARAMS, DrawsWith("draws", Scalar(kNaN))); }, 3, Reason::kDraws,
       "got nan"},
      {"draws int32", [](Call& c) { c.Set(IN_PARAMS, DrawsWith("draws", ClassMatrix(mxINT32_CLASS, 1, 1, {40}))); },
       3, Reason::kDraws, "params.draws must be a real double scalar, a whole number from 0 to 100000, got a 1x1 int32"},
      {"draws without a covariance", [](Call& c) { c.Set(IN_PARAMS, ParamsWith(Named{"draws", Scalar(40)})); }, 3,
       Reason::kDraws, "params.draws is 40 but params has no field \"covariance\""},
      {"a covariance without draws",
       [](Call& c) { c.Set(IN_PARAMS, ParamsWith(Named{"covariance", Matrix(3, 3, kCovariance)})); }, 3,
       Reason::kCovariance, "params.covariance is given without params.draws"},
      {"covariance 2x2", [](Call& c) { c.Set(IN_PARAMS, DrawsWith("covariance", Matrix(2, 2, {1, 0, 0, 1}))); }, 3,
       Reason::kCovariance, "params.covariance must be a 3x3 real double matrix in (ln sigma, mu, ln delta), got a 2x2 double array"},
      {"covariance 9x1", [](Call& c) { c.Set(IN_PARAMS, DrawsWith("covariance", Column(kCovariance))); }, 3,
       Reason::kCovariance, "got a 9x1 double array"},
      {"covariance single",
       [](Call& c) { c.Set(IN_PARAMS, DrawsWith("covariance", ClassMatrix(mxSINGLE_CLASS, 3, 3, kCovariance))); }, 3,
       Reason::kCovariance, "got a 3x3 single array"},
      {"covariance sparse", [](Call& c) { c.Set(IN_PARAMS, DrawsWith("covariance", SparseMatrix(3, 3))); }, 3,
       Reason::kCovariance, "got a 3x3 sparse double array"},
      {"covariance not a number", [](Call& c) { c.Set(IN_PARAMS, DrawsWith("covariance", Matrix(3, 3, CovarianceWith(1, 1, kNaN)))); },
       3, Reason::kCovariance, "params.covariance holds nan at row 2, column 2; expected finite values"},
      {"covariance infinite", [](Call& c) { c.Set(IN_PARAMS, DrawsWith("covariance", Matrix(3, 3, CovarianceWith(2, 0, kInf)))); },
       3, Reason::kCovariance, "holds inf at row 1, column 3"},
      {"covariance not symmetric",
       [](Call& c) { c.Set(IN_PARAMS, DrawsWith("covariance", Matrix(3, 3, CovarianceWith(2, 1, -0.005, true)))); }, 3,
       Reason::kCovariance, "params.covariance is not symmetric: -0.005 at row 3, column 2 but -0.004 at row 2, column 3"},
      {"covariance not positive definite",
       [](Call& c) { c.Set(IN_PARAMS, DrawsWith("covariance", Matrix(3, 3, CovarianceWith(1, 0, 0.011)))); }, 3,
       Reason::kCovariance, "params.covariance is not positive definite"},
      {"covariance negative", [](Call& c) { c.Set(IN_PARAMS, DrawsWith("covariance", Matrix(3, 3, CovarianceWith(2, 2, -0.01)))); },
       3, Reason::kCovariance, "not positive definite"},
      // Checked whenever given, even where no draws are made.
      {"a bad covariance with 0 draws",
       [](Call& c) {
         // Row 3, column 2 becomes 0 while row 2, column 3 stays -0.004. The count of 0 is valid
         // by itself, so only the check of the matrix can refuse this call.
         c.Set(IN_PARAMS, ParamsWith(Named{"draws", Scalar(0)}, Named{"covariance", Matrix(3, 3, CovarianceWith(2, 1, 0, true))}));
       },
       3, Reason::kCovariance, "not symmetric"},
      {"draws around sigma 0", [](Call& c) { c.Set(IN_PARAMS, DrawsWith("sigma", Scalar(0))); }, 3, Reason::kDraws,
       "with params.draws, params.sigma = 0 lies outside the search box, which holds every draw; expected a value "
       "from 1e-04 to 10"},
      {"draws around delta 2", [](Call& c) { c.Set(IN_PARAMS, DrawsWith("delta", Scalar(2))); }, 3, Reason::kDraws,
       "params.delta = 2 lies outside the search box"},
      {"draws before x0",
       [](Call& c) { c.Set(IN_PARAMS, ParamsWith(Named{"draws", Scalar(1)})).Set(IN_PARTICLES, SparseMatrix(1, 1)); }, 3,
       Reason::kDraws, "params.draws"},

      // The initial particles.
      {"x0 complex", [](Call& c) { c.Set(IN_PARTICLES, ComplexMatrix(kM, 1, std::vector<double>(kM, 4.6), std::vector<double>(kM, 0))); },
       2, Reason::kNotRealDouble, "x0 must be a real, full (not sparse) double array"},
      {"x0 sparse", [](Call& c) { c.Set(IN_PARTICLES, SparseMatrix(kM, 1)); }, 2, Reason::kNotRealDouble, "x0"},
      {"x0 single", [](Call& c) { c.Set(IN_PARTICLES, ClassMatrix(mxSINGLE_CLASS, kM, 1, {})); }, 2,
       Reason::kNotRealDouble, "x0 must be a real, full (not sparse) double array, got a 100x1 single array"},
      {"x0 a struct", [](Call& c) { c.Set(IN_PARTICLES, Params()); }, 2, Reason::kNotRealDouble,
       "got a 1x1 struct array"},
      // Its shape: a column, with a hint where a row or a matrix was passed.
      {"x0 100x0", [](Call& c) { c.Set(IN_PARTICLES, Matrix(kM, 0)); }, 2, Reason::kNotColumn,
       "x0 must be a column vector, got 100x0"},
      {"x0 a row", [](Call& c) { c.Set(IN_PARTICLES, Matrix(1, kM, std::vector<double>(kM, 4.6))); }, 2,
       Reason::kNotColumn, "x0 must be a column vector, got 1x100; pass x0(:)"},
      {"x0 100x2", [](Call& c) { c.Set(IN_PARTICLES, Matrix(kM, 2, std::vector<double>(2 * kM, 4.6))); }, 2,
       Reason::kNotColumn, "x0 must be a column vector, got 100x2; pass one column, such as x0(:, 1)"},
      {"x0 of 2^31 rows", [](Call& c) { c.Set(IN_PARTICLES, UnbackedMatrix(2147483648u, 1)); }, 2,
       Reason::kTooLarge, "x0 has 2147483648 rows"},

      // The particle count.
      {"R empty", [](Call& c) { c.Set(IN_COUNT, Matrix(0, 0)); }, 2, Reason::kNotScalar, "R (the particle count)"},
      {"R 1x2", [](Call& c) { c.Set(IN_COUNT, Matrix(1, 2, {100, 100})); }, 2, Reason::kNotScalar,
       "a 1x2 double array"},
      {"R complex", [](Call& c) { c.Set(IN_COUNT, ComplexMatrix(1, 1, {100}, {0})); }, 2, Reason::kNotScalar, "R"},
      {"R int32", [](Call& c) { c.Set(IN_COUNT, ClassMatrix(mxINT32_CLASS, 1, 1, {100})); }, 2, Reason::kNotScalar,
       "R (the particle count) must be a real double scalar, got a 1x1 int32 array"},
      {"R logical", [](Call& c) { c.Set(IN_COUNT, ClassMatrix(mxLOGICAL_CLASS, 1, 1, {1})); }, 2,
       Reason::kNotScalar, "got a 1x1 logical array"},
      {"R not a number", [](Call& c) { c.Set(IN_COUNT, Scalar(kNaN)); }, 2, Reason::kNotFinite,
       "R (the particle count) must be finite"},
      {"R infinite", [](Call& c) { c.Set(IN_COUNT, Scalar(kInf)); }, 2, Reason::kNotFinite, "R"},
      // A fraction is refused, not cut off: R = 100.7 with 100 rows would run
      // with 100 particles, 200.5 with 200.
      {"R 100.7", [](Call& c) { c.Set(IN_COUNT, Scalar(100.7)); }, 2, Reason::kNotWhole,
       "R (the particle count) must be a whole number, got 100.7"},
      {"R 99.9", [](Call& c) { c.Set(IN_COUNT, Scalar(99.9)); }, 2, Reason::kNotWhole, "got 99.9"},
      {"R just above 100", [](Call& c) { c.Set(IN_COUNT, Scalar(std::nextafter(100.0, kInf))); }, 2,
       Reason::kNotWhole, "got 100.00000000000001"},
      {"two particles",
       [](Call& c) { c.Set(IN_PARTICLES, Column({4.6, 4.7})).Set(IN_COUNT, Scalar(2)); }, 2,
       Reason::kTooFewParticles, "at least 3 particles, got 2"},
      {"no particles", [](Call& c) { c.Set(IN_PARTICLES, Matrix(0, 0)).Set(IN_COUNT, Scalar(0)); }, 2,
       Reason::kTooFewParticles, "got 0"},

      // The seed.
      {"seed empty", [](Call& c) { c.Set(IN_SEED, Matrix(0, 1)); }, 2, Reason::kNotScalar, "seed"},
      {"seed 2x1", [](Call& c) { c.Set(IN_SEED, Matrix(2, 1, {1, 2})); }, 2, Reason::kNotScalar,
       "a 2x1 double array"},
      {"seed char", [](Call& c) { c.Set(IN_SEED, ClassMatrix(mxCHAR_CLASS, 1, 1, {55})); }, 2, Reason::kNotScalar,
       "seed must be a real double scalar, got a 1x1 char array"},
      {"seed not a number", [](Call& c) { c.Set(IN_SEED, Scalar(kNaN)); }, 2, Reason::kNotFinite,
       "seed must be finite"},
      {"seed -inf", [](Call& c) { c.Set(IN_SEED, Scalar(-kInf)); }, 2, Reason::kNotFinite, "seed"},
      {"seed 2^63", [](Call& c) { c.Set(IN_SEED, Scalar(kTwo63)); }, 2, Reason::kSeedRange, "[-2^63, 2^63)"},
      {"seed below -2^63", [](Call& c) { c.Set(IN_SEED, Scalar(std::nextafter(-kTwo63, -kInf))); }, 2,
       Reason::kSeedRange, "seed"},
      {"seed 1e300", [](Call& c) { c.Set(IN_SEED, Scalar(1e300)); }, 2, Reason::kSeedRange, "seed"},
      {"seed 7.5", [](Call& c) { c.Set(IN_SEED, Scalar(7.5)); }, 2, Reason::kNotWhole,
       "seed must be a whole number, got 7.5"},
      {"seed -3.7", [](Call& c) { c.Set(IN_SEED, Scalar(-3.7)); }, 2, Reason::kNotWhole, "got -3.7"},
      {"seed -0.5", [](Call& c) { c.Set(IN_SEED, Scalar(-0.5)); }, 2, Reason::kNotWhole, "got -0.5"},

      // The series.
      {"equity complex", [](Call& c) { c.Set(IN_EQUITY, ComplexMatrix(1, 1, {25}, {1})); }, 2,
       Reason::kNotRealDouble, "equity"},
      {"equity logical", [](Call& c) { c.Set(IN_EQUITY, ClassMatrix(mxLOGICAL_CLASS, kObs, 1, {})); }, 2,
       Reason::kNotRealDouble, "equity"},
      {"equity 6x0", [](Call& c) { c.Set(IN_EQUITY, Matrix(kObs, 0)); }, 2, Reason::kNotColumn,
       "equity must be a column vector, got 6x0"},
      {"equity a row", [](Call& c) { c.Set(IN_EQUITY, Matrix(1, kObs, std::vector<double>(kObs, 25))); }, 2,
       Reason::kNotColumn, "equity must be a column vector, got 1x6; pass equity(:)"},
      {"equity 6x2", [](Call& c) { c.Set(IN_EQUITY, Matrix(kObs, 2, std::vector<double>(2 * kObs, 25))); }, 2,
       Reason::kNotColumn, "equity must be a column vector, got 6x2; pass one column, such as equity(:, 1)"},
      {"equity of 2^31 rows", [](Call& c) { c.Set(IN_EQUITY, UnbackedMatrix(2147483648u, 1)); }, 2,
       Reason::kTooLarge, "equity has 2147483648 rows; at most 2147483647"},
      {"debt sparse", [](Call& c) { c.Set(IN_DEBT, SparseMatrix(kObs, 1)); }, 2, Reason::kNotRealDouble, "debt"},
      {"debt short", [](Call& c) { c.Set(IN_DEBT, Column({80, 80, 80, 80, 80})); }, 2, Reason::kSeriesLength,
       "debt has 5 rows; expected 6, one per equity value"},
      {"debt long", [](Call& c) { c.Set(IN_DEBT, Column(std::vector<double>(kObs + 1, 80))); }, 2,
       Reason::kSeriesLength, "debt has 7 rows; expected 6"},
      {"debt 6x0", [](Call& c) { c.Set(IN_DEBT, Matrix(kObs, 0)); }, 2, Reason::kNotColumn,
       "debt must be a column vector, got 6x0"},
      {"debt a row", [](Call& c) { c.Set(IN_DEBT, Matrix(1, kObs, std::vector<double>(kObs, 80))); }, 2,
       Reason::kNotColumn, "debt must be a column vector, got 1x6; pass debt(:)"},
      {"maturity int32", [](Call& c) { c.Set(IN_MATURITY, ClassMatrix(mxINT32_CLASS, kObs, 1, {})); }, 2,
       Reason::kNotRealDouble, "maturity"},
      {"maturity empty", [](Call& c) { c.Set(IN_MATURITY, Matrix(0, 1)); }, 2, Reason::kSeriesLength,
       "maturity has 0 rows; expected 6"},
      {"maturity 6x2", [](Call& c) { c.Set(IN_MATURITY, Matrix(kObs, 2, std::vector<double>(2 * kObs, 1))); }, 2,
       Reason::kNotColumn, "maturity must be a column vector, got 6x2"},
      {"params.dt short", [](Call& c) { c.Set(IN_PARAMS, WithField("dt", Column(std::vector<double>(kObs - 1, kDt)))); },
       2, Reason::kSeriesLength, "params.dt has 5 rows; expected 6, one per equity value"},
      {"params.r empty", [](Call& c) { c.Set(IN_PARAMS, WithField("r", Matrix(0, 0))); }, 2, Reason::kFieldNotScalar,
       "params.r must be a real double scalar, or a column"},

      // Order of steps: the first failing step reports, later inputs are
      // not looked at.
      {"params before x0", [](Call& c) { c.Set(IN_PARAMS, Scalar(1)).Set(IN_PARTICLES, SparseMatrix(1, 1)); }, 2,
       Reason::kNotStruct, "params"},
      {"parameter signs before x0",
       [](Call& c) { c.Set(IN_PARAMS, WithField("dt", Scalar(-1))).Set(IN_PARTICLES, SparseMatrix(1, 1)); }, 2,
       Reason::kNegativeParameter, "params.dt"},
      {"x0 before R", [](Call& c) { c.Set(IN_PARTICLES, Matrix(3, 0)).Set(IN_COUNT, Scalar(kNaN)); }, 2,
       Reason::kNotColumn, "x0"},
      {"M==R before the particle minimum",
       [](Call& c) { c.Set(IN_PARTICLES, Column({4.6, 4.7})).Set(IN_COUNT, Scalar(3)); }, 2,
       Reason::kParticleCount, kCountMessage},
      {"M==R before the seed", [](Call& c) { c.Set(IN_COUNT, Scalar(99)).Set(IN_SEED, Scalar(kNaN)); }, 2,
       Reason::kParticleCount, kCountMessage},
      {"R whole before M==R", [](Call& c) { c.Set(IN_PARTICLES, Column({4.6, 4.7})).Set(IN_COUNT, Scalar(2.5)); },
       2, Reason::kNotWhole, "R"},
      {"particle minimum before the seed",
       [](Call& c) { c.Set(IN_PARTICLES, Column({4.6, 4.7})).Set(IN_COUNT, Scalar(2)).Set(IN_SEED, Matrix(0, 0)); },
       2, Reason::kTooFewParticles, "got 2"},
      {"seed before the series", [](Call& c) { c.Set(IN_SEED, Scalar(kInf)).Set(IN_EQUITY, SparseMatrix(1, 1)); },
       2, Reason::kNotFinite, "seed"},
      {"equity before debt", [](Call& c) { c.Set(IN_EQUITY, Matrix(2, 0)).Set(IN_DEBT, Column({})); }, 2,
       Reason::kNotColumn, "equity"},
      {"debt's shape before its length", [](Call& c) { c.Set(IN_DEBT, Matrix(1, 3, {80, 80, 80})); }, 2,
       Reason::kNotColumn, "debt"},
      {"the series before the length of params.r",
       [](Call& c) { c.Set(IN_PARAMS, WithField("r", Column({kR}))).Set(IN_MATURITY, Matrix(1, kObs)); }, 2,
       Reason::kNotColumn, "maturity"},
  };
  return table;
}

// Runs each row on its own and checks the identifier, the message and that the host was left
// untouched: no array created, nothing printed, no output stored.
TEST(GatewayRefusal, EachBadInputEndsTheCallWithItsIdentifierBeforeAnythingIsCreated) {
  for (const Refusal& refusal : Refusals()) {
    SCOPED_TRACE(refusal.name);
    // A new call for each row, so that one row's faults do not carry over to the next.
    Call call;
    refusal.change(call);
    const CallResult result = call.Run(refusal.nlhs);
    ASSERT_FALSE(result.misuse) << *result.misuse;
    // Fatal, because the lines after it read the error.
    ASSERT_TRUE(result.error);
    EXPECT_EQ(result.error->identifier, Id(refusal.reason));
    EXPECT_NE(result.error->text.find(refusal.fragment), std::string::npos) << result.error->text;
    // The host puts the function's name in front of the message itself.
    EXPECT_NE(result.error->text.rfind("structpf", 0), 0u) << result.error->text;
    // Counts what the gateway creates during the call, not the inputs built by the test. Zero
    // means the refusal came before the output columns were made, so there is nothing to release.
    EXPECT_EQ(result.created, 0);
    EXPECT_TRUE(result.printed.empty());
    EXPECT_TRUE(result.outputs.empty());
  }
}

// A refusal that no case above provokes is one whose check nothing tests.
TEST(GatewayRefusal, EveryRefusalOfTheTableHasACase) {
  // Walks the gateway's own list of identifiers, so a refusal added there without a case here
  // fails this test and prints its id.
  for (const Identifier& row : kIdentifiers) {
    // Skips the identifiers that are not refusals. The bracket failure and the pass limit have no
    // row in the table and are tested under GatewayRun.
    if (row.kind != Kind::kRefusal) {
      continue;
    }
    const auto& table = Refusals();
    EXPECT_TRUE(std::any_of(table.begin(), table.end(), [&](const Refusal& r) { return r.reason == row.reason; }))
        << row.id;
  }
}

// ---- The particle count ----------------------------------------------------

TEST(GatewayCount, IsComparedWithTheRows) {
  // R equals the 100 rows here. This run must succeed, or the refusals below would say nothing
  // about the comparison.
  Call whole;
  ASSERT_NO_FATAL_FAILURE(ExpectRanClean(whole.Run(), 2));

  // Whole numbers other than the 100 rows.
  for (const double R : {99.0, 101.0, -100.0}) {
    // -100 has the right size but the wrong sign. It must be reported as a count that differs from
    // the rows, not by the particle minimum.
    SCOPED_TRACE(R);
    Call below;
    below.Set(IN_COUNT, Scalar(R));
    const CallResult refused = below.Run();
    ASSERT_FALSE(refused.misuse) << *refused.misuse;
    ASSERT_TRUE(refused.error);
    EXPECT_EQ(refused.error->identifier, Id(Reason::kParticleCount));
    // Compares the whole text, where the refusal table only looks for a fragment of it.
    EXPECT_EQ(refused.error->text, kCountMessage);
    EXPECT_EQ(refused.created, 0);
  }
}

// ---- The seed --------------------------------------------------------------

TEST(GatewaySeed, ItsLow32BitsSeedTheGenerator) {
  // Pairs a seed as the caller passes it with the 32-bit word expected to reach the generator,
  // which is the seed modulo 2^32.
  struct Case {
    double seed;
    std::uint32_t bits;
  };
  // For a negative seed the word is 2^32 plus the seed: -3 gives 4294967293 = 0xfffffffd. -2^63 is
  // a multiple of 2^32 and leaves 0, and 2^63 - 1024 leaves 2^32 - 1024 = 0xfffffc00.
  const Case cases[] = {
      {5.0, 5u},
      {-3.0, 0xfffffffdu},
      {-1.0, 0xffffffffu},
      {3e9, 3000000000u},              // beyond INT_MAX, still a whole 32-bit word
      {4294967296.0 + 5, 5u},          // 2^32 + 5
      {-0.0, 0u},
      {-kTwo63, 0u},                   // the lowest 64-bit integer
      {kTwo63 - 1024, 0xfffffc00u},    // the largest double below 2^63
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.seed);
    Call call;
    call.Set(IN_SEED, Scalar(c.seed));
    const CallResult result = call.Run();
    ASSERT_NO_FATAL_FAILURE(ExpectRanClean(result, 2));
    Outputs direct;
    // RunDirect does not look at the call's seed input, so only c.bits decides its random numbers.
    // Equal outputs therefore show that the gateway reduced the seed to that word.
    RunDirect(call, c.bits, direct);
    EXPECT_EQ(Bits(result.outputs[OUT_LOGLIK]), Bits(direct.logLik));
    EXPECT_EQ(Bits(result.outputs[OUT_MEANV]), Bits(direct.meanV));
  }
}

TEST(GatewaySeed, DifferentWordsGiveDifferentRuns) {
  // The comparison above would pass for any seed if the seed were ignored.
  Call a, b;
  // The low words are 3000000000 and 4294967295. Both lie above INT32_MAX, so a conversion that
  // clamped to the signed range would not pass unnoticed for the first.
  a.Set(IN_SEED, Scalar(3e9));
  b.Set(IN_SEED, Scalar(-1));
  const CallResult ra = a.Run(), rb = b.Run();
  ASSERT_NO_FATAL_FAILURE(ExpectRanClean(ra, 2));
  ASSERT_NO_FATAL_FAILURE(ExpectRanClean(rb, 2));
  EXPECT_NE(Bits(ra.outputs[OUT_MEANV]), Bits(rb.outputs[OUT_MEANV]));
}

// ---- Outputs ---------------------------------------------------------------

TEST(GatewayOutputs, NoObservationsGiveTwoEmptyColumns) {
  // Any equity of no rows: [] (0x0), zeros(0, 1), zeros(0, 3).
  for (const auto& [m, n] : {std::pair<size_t, size_t>{0, 1}, {0, 0}, {0, 3}}) {
    Call call;
    // With no equity rows, debt and maturity need zero rows too, and the shapes 0x0 and 0x1 are
    // both accepted. The column count matters only once there are rows: 0x3 runs, but 6x0 is
    // refused in the table above.
    call.Set(IN_EQUITY, Matrix(m, n)).Set(IN_DEBT, Matrix(0, 0)).Set(IN_MATURITY, Matrix(0, 1));
    const CallResult result = call.Run();
    ASSERT_NO_FATAL_FAILURE(ExpectRanClean(result, 2));
    for (const Array& output : result.outputs) {
      EXPECT_EQ(mxGetM(output.get()), 0u);
      // The output is 0x1 whichever empty shape came in, so a caller can join it to other columns.
      EXPECT_EQ(mxGetN(output.get()), 1u);
    }
  }
}

// Checks how many slots are filled for 0, 1 and 2 requested outputs, what becomes of the column
// nobody asked for, and that the gateway puts the previous console back.
TEST(GatewayOutputs, OnlyTheSlotsAskedForAreStoredAndTheSpareIsReleased) {
  Call call;
  Outputs direct;
  RunDirect(call, 7, direct);
  // Compared by address after each run. RunDirect has removed its own console by now, so this is
  // the one in place before any call.
  const structpf::Console* outside = &structpf::CurrentConsole();
  for (const int nlhs : {0, 1, 2}) {
    SCOPED_TRACE(nlhs);
    const CallResult result = call.Run(nlhs);
    // With nlhs = 0 the host still takes one output, which MATLAB shows as ans, so 0 and 1 both
    // expect one filled slot.
    ASSERT_NO_FATAL_FAILURE(ExpectRanClean(result, nlhs < 1 ? 1 : nlhs));
    EXPECT_EQ(result.created, 2);
    // Both columns are created whatever nlhs is. For 0 or 1 the mean column has no slot and must
    // be destroyed; for 2 both go to the caller.
    EXPECT_EQ(result.destroyed, nlhs < 2 ? 1 : 0);
    ASSERT_NE(result.outputs[OUT_LOGLIK], nullptr);
    EXPECT_EQ(mxGetM(result.outputs[OUT_LOGLIK].get()), static_cast<size_t>(kObs));
    EXPECT_EQ(mxGetN(result.outputs[OUT_LOGLIK].get()), 1u);
    EXPECT_EQ(Bits(result.outputs[OUT_LOGLIK]), Bits(direct.logLik));
    if (nlhs == 2) {
      EXPECT_EQ(Bits(result.outputs[OUT_MEANV]), Bits(direct.meanV));
    }
    EXPECT_EQ(&structpf::CurrentConsole(), outside);
  }
}

TEST(GatewayOutputs, TwoEqualCallsAreEqualBitForBit) {
  Call call, other;
  other.Set(IN_SEED, Scalar(12345));
  const CallResult first = call.Run();
  // A run with another seed goes between the two equal ones. If generator state or a buffer
  // survived a call, the second run would start from what this one left behind.
  const CallResult between = other.Run();
  const CallResult second = call.Run();
  ASSERT_NO_FATAL_FAILURE(ExpectRanClean(first, 2));
  ASSERT_NO_FATAL_FAILURE(ExpectRanClean(between, 2));
  ASSERT_NO_FATAL_FAILURE(ExpectRanClean(second, 2));
  EXPECT_EQ(Bits(first.outputs[OUT_LOGLIK]), Bits(second.outputs[OUT_LOGLIK]));
  EXPECT_EQ(Bits(first.outputs[OUT_MEANV]), Bits(second.outputs[OUT_MEANV]));
  // Guards the two equalities above: they would hold trivially if the outputs did not depend on
  // the seed.
  EXPECT_NE(Bits(first.outputs[OUT_MEANV]), Bits(between.outputs[OUT_MEANV]));
}

// ---- The credit measures ----------------------------------------------------

// The same run through RunFilter, with the step and rate of each observation
// where `terms` gives them, and every credit measure, in the order of
// kCreditMeasures.
struct DirectRun {
  std::vector<double> logLik, meanV;
  // The outer index is the measure's place in kCreditMeasures, the inner one the observation.
  std::vector<std::vector<double>> credit;
};

// Unlike the overload above, this one always uses seed 7 and installs no console, so it fits calls
// that keep the default seed. Without terms the constants kR and kDt hold for every observation.
DirectRun RunDirect(const Call& call, double horizon, const structpf::ObservationTerms& terms = {}) {
  const auto x0 = structpf::host::Values(*call.in[IN_PARTICLES]);
  const auto equity = structpf::host::Values(*call.in[IN_EQUITY]);
  const auto debt = structpf::host::Values(*call.in[IN_DEBT]);
  const auto maturity = structpf::host::Values(*call.in[IN_MATURITY]);
  // Every vector gets its full length here because RunFilter is handed pointers to the elements;
  // resizing one later would leave such a pointer dangling.
  DirectRun run{std::vector<double>(equity.size()), std::vector<double>(equity.size()),
                std::vector<std::vector<double>>(structpf::kCreditMeasureCount, std::vector<double>(equity.size()))};
  structpf::RunOptions options;
  options.horizon = horizon;
  for (int m = 0; m < structpf::kCreditMeasureCount; ++m) {
    // Each table entry holds a pointer to the member of options.credit that takes its column, so
    // the loop asks for all measures without naming them. A measure added to the table is picked
    // up here by itself.
    options.credit.*structpf::kCreditMeasures[m].member = run.credit[m].data();
  }
  structpf::RunFilter(x0.data(), static_cast<int>(x0.size()), {kSigma, kR, kMu, kDt, kDelta}, 7, equity.data(),
                      debt.data(), maturity.data(), terms, static_cast<int>(equity.size()), run.logLik.data(),
                      run.meanV.data(), options);
  return run;
}

// Three outputs: the first two as with two, and a 1x1 struct with one
// nObs x 1 column per measure, the bits of RunFilter's.
TEST(GatewayCredit, ThirdOutputIsAStructOfTheSevenMeasures) {
  Call call;
  // Run once without a horizon and compared with both runs below, so the test also shows that the
  // horizon changes neither of the first two outputs.
  const CallResult two = call.Run(2);
  for (const double horizon : {structpf::kMaturityHorizon, 0.25}) {
    SCOPED_TRACE(horizon);
    // The gateway refuses a horizon that is not above zero, so such a value is expressed by
    // leaving the field out; 0.25 is passed as a field.
    call.in[IN_PARAMS] = horizon > 0 ? WithHorizon(Scalar(horizon)) : Params();
    const CallResult three = call.Run(3);
    ASSERT_NO_FATAL_FAILURE(ExpectRanClean(three, 3));
    // The two result columns and the struct make three, plus one column for each measure.
    EXPECT_EQ(three.created, 3 + structpf::kCreditMeasureCount);
    EXPECT_EQ(Bits(three.outputs[OUT_LOGLIK]), Bits(two.outputs[OUT_LOGLIK]));
    EXPECT_EQ(Bits(three.outputs[OUT_MEANV]), Bits(two.outputs[OUT_MEANV]));
    const mxArray* credit = three.outputs[OUT_CREDIT].get();
    ASSERT_TRUE(mxIsStruct(credit));
    EXPECT_EQ(mxGetNumberOfElements(credit), 1u);
    const auto direct = RunDirect(call, horizon).credit;
    for (int m = 0; m < structpf::kCreditMeasureCount; ++m) {
      const char* name = structpf::kCreditMeasures[m].name;
      const mxArray* field = mxGetField(credit, 0, name);
      // mxGetField returns null for a name the struct lacks, so this must stop the test before the
      // field is read.
      ASSERT_NE(field, nullptr) << name;
      EXPECT_EQ(mxGetM(field), static_cast<size_t>(kObs)) << name;
      EXPECT_EQ(mxGetN(field), 1u) << name;
      EXPECT_EQ(Bits(structpf::host::Values(*field)), Bits(direct[m])) << name;
    }
  }
}

// The horizon changes only dd, pd and pd_rn.
TEST(GatewayCredit, HorizonMovesOnlyTheDefaultMeasures) {
  Call own, given;
  // Maturities run from 1.0 to 0.98, so 0.25 differs from the maturity at every observation and
  // the default measures have to move.
  given.Set(IN_PARAMS, WithHorizon(Scalar(0.25)));
  const CallResult a = own.Run(3), b = given.Run(3);
  ASSERT_NO_FATAL_FAILURE(ExpectRanClean(a, 3));
  ASSERT_NO_FATAL_FAILURE(ExpectRanClean(b, 3));
  EXPECT_EQ(Bits(a.outputs[OUT_LOGLIK]), Bits(b.outputs[OUT_LOGLIK]));
  for (const structpf::CreditMeasure& measure : structpf::kCreditMeasures) {
    const std::string name = measure.name;
    const auto va = Bits(structpf::host::Values(*mxGetField(a.outputs[OUT_CREDIT].get(), 0, measure.name)));
    const auto vb = Bits(structpf::host::Values(*mxGetField(b.outputs[OUT_CREDIT].get(), 0, measure.name)));
    if (name == "dd" || name == "pd" || name == "pd_rn") {
      EXPECT_NE(va, vb) << name;
    } else {
      EXPECT_EQ(va, vb) << name;
    }
  }
}

// params.dt and params.r as columns reach the run, one value per
// observation: every output the bits of RunFilter with them; columns that
// repeat the scalars give the scalars' bits.
TEST(GatewayCredit, ColumnsOfDtAndRAreThoseOfEachObservation) {
  // Holds two longer steps, 0.012 and 0.04. The values differ between rows, so a column read out
  // of step or reduced to its first entry would change the outputs.
  const std::vector<double> dt{kDt, kDt, 3 * kDt, kDt, 10 * kDt, kDt};
  // The last rate is negative on purpose: the sign check covers sigma, dt and delta, while r may
  // be below zero.
  const std::vector<double> r{0.01, 0.01, 0.02, 0.035, 0.05, -0.002};
  Array params = Params();
  structpf::host::SetField(*params, 0, "dt", Column(dt));
  structpf::host::SetField(*params, 0, "r", Column(r));
  Call call;
  call.Set(IN_PARAMS, std::move(params));
  const CallResult result = call.Run(3);
  ASSERT_NO_FATAL_FAILURE(ExpectRanClean(result, 3));

  // The terms hold bare pointers into dt and r, which must stay alive and unchanged until the run
  // returns. kDt and kR are passed alongside them as before.
  const DirectRun direct = RunDirect(call, structpf::kMaturityHorizon, structpf::ObservationTerms{dt.data(), r.data()});
  EXPECT_EQ(Bits(result.outputs[OUT_LOGLIK]), Bits(direct.logLik));
  EXPECT_EQ(Bits(result.outputs[OUT_MEANV]), Bits(direct.meanV));
  for (int m = 0; m < structpf::kCreditMeasureCount; ++m) {
    const mxArray* field = mxGetField(result.outputs[OUT_CREDIT].get(), 0, structpf::kCreditMeasures[m].name);
    EXPECT_EQ(Bits(structpf::host::Values(*field)), Bits(direct.credit[m])) << structpf::kCreditMeasures[m].name;
  }

  Call scalars;
  const CallResult plain = scalars.Run(3);
  Array repeated = Params();
  structpf::host::SetField(*repeated, 0, "dt", Column(std::vector<double>(kObs, kDt)));
  structpf::host::SetField(*repeated, 0, "r", Column(std::vector<double>(kObs, kR)));
  // `plain` holds its own output arrays, so the same call can be given new parameters and run
  // again for the comparison.
  scalars.Set(IN_PARAMS, std::move(repeated));
  const CallResult columns = scalars.Run(3);
  ASSERT_NO_FATAL_FAILURE(ExpectRanClean(columns, 3));
  EXPECT_EQ(Bits(columns.outputs[OUT_LOGLIK]), Bits(plain.outputs[OUT_LOGLIK]));
  EXPECT_EQ(Bits(columns.outputs[OUT_MEANV]), Bits(plain.outputs[OUT_MEANV]));
  // Shows that the varied columns move the result; the equalities around it would otherwise also
  // suit a filter that is insensitive to dt and r.
  EXPECT_NE(Bits(result.outputs[OUT_MEANV]), Bits(plain.outputs[OUT_MEANV]));
  for (const structpf::CreditMeasure& measure : structpf::kCreditMeasures) {
    EXPECT_EQ(Bits(structpf::host::Values(*mxGetField(columns.outputs[OUT_CREDIT].get(), 0, measure.name))),
              Bits(structpf::host::Values(*mxGetField(plain.outputs[OUT_CREDIT].get(), 0, measure.name))))
        << measure.name;
  }
}

// The struct must keep all its fields when there is nothing to report, each 0x1, so a caller can
// read them without testing for an empty run first.
TEST(GatewayCredit, NoObservationsGiveEmptyColumns) {
  Call call;
  call.Set(IN_EQUITY, Matrix(0, 1)).Set(IN_DEBT, Matrix(0, 0)).Set(IN_MATURITY, Matrix(0, 1));
  const CallResult result = call.Run(3);
  ASSERT_NO_FATAL_FAILURE(ExpectRanClean(result, 3));
  for (const structpf::CreditMeasure& measure : structpf::kCreditMeasures) {
    const mxArray* field = mxGetField(result.outputs[OUT_CREDIT].get(), 0, measure.name);
    ASSERT_NE(field, nullptr);
    EXPECT_EQ(mxGetM(field), 0u);
    EXPECT_EQ(mxGetN(field), 1u);
  }
}

// ---- The intervals at parameter draws ---------------------------------------

std::vector<double> Field(const CallResult& result, const char* name) {
  // Uses EXPECT because ASSERT returns without a value and cannot stand in a function that returns
  // one. A missing field is recorded as a failure and yields an empty vector, so nothing is read
  // through null.
  const mxArray* field = mxGetField(result.outputs[OUT_CREDIT].get(), 0, name);
  EXPECT_NE(field, nullptr) << name;
  return field != nullptr ? structpf::host::Values(*field) : std::vector<double>{};
}

// With draws and a covariance the credit struct gains the eight interval
// fields: the filter at the parameter draws around params (seeded with the
// seed's low 32 bits, as an estimate's draws are), every run from the call's
// own x0 with its M and seed, pooled; one value per observation, with
// params.dt and params.r given as columns too. Nothing else moves.
TEST(GatewayDraws, IntervalFieldsAreThePooledRunsAtTheDrawsFromTheCallsCloud) {
  constexpr int kDraws = 12;
  const std::vector<double> dt{kDt, kDt, 3 * kDt, kDt, 10 * kDt, kDt};
  const std::vector<double> r{0.01, 0.01, 0.02, 0.035, 0.05, -0.002};
  for (const bool columns : {false, true}) {
    SCOPED_TRACE(columns ? "dt and r columns" : "dt and r scalars");
    // The column fields are built twice, here and for the second call, because ParamsFrom takes
    // the list over and moves the arrays out of it.
    std::vector<Named> extra;
    if (columns) {
      extra.push_back({"dt", Column(dt)});
      extra.push_back({"r", Column(r)});
    }
    Call plain;
    // A negative seed, so that the conversion to the low 32 bits matters for the draws too: -3
    // becomes 0xfffffffd.
    plain.Set(IN_PARAMS, ParamsFrom(std::move(extra))).Set(IN_SEED, Scalar(-3));
    const CallResult without = plain.Run(3);
    ASSERT_NO_FATAL_FAILURE(ExpectRanClean(without, 3));

    Call drawn;
    std::vector<Named> fields;
    if (columns) {
      fields.push_back({"dt", Column(dt)});
      fields.push_back({"r", Column(r)});
    }
    fields.push_back({"draws", Scalar(kDraws)});
    fields.push_back({"covariance", Matrix(3, 3, kCovariance)});
    drawn.Set(IN_PARAMS, ParamsFrom(std::move(fields))).Set(IN_SEED, Scalar(-3));
    const CallResult with = drawn.Run(3);
    ASSERT_NO_FATAL_FAILURE(ExpectRanClean(with, 3));
    // On top of the two columns, the struct and the measures, one column for each name in
    // kLastIntervals.
    EXPECT_EQ(with.created, 3 + structpf::kCreditMeasureCount + static_cast<int>(std::size(structpf::kLastIntervals)));
    // The runs at the draws must not disturb the main one: the first two outputs and every measure
    // keep the bits they have without draws.
    EXPECT_EQ(Bits(with.outputs[OUT_LOGLIK]), Bits(without.outputs[OUT_LOGLIK]));
    EXPECT_EQ(Bits(with.outputs[OUT_MEANV]), Bits(without.outputs[OUT_MEANV]));
    for (const structpf::CreditMeasure& measure : structpf::kCreditMeasures) {
      EXPECT_EQ(Bits(Field(with, measure.name)), Bits(Field(without, measure.name))) << measure.name;
    }

    const auto x0 = structpf::host::Values(*drawn.in[IN_PARTICLES]);
    const auto equity = structpf::host::Values(*drawn.in[IN_EQUITY]);
    const auto debt = structpf::host::Values(*drawn.in[IN_DEBT]);
    const auto maturity = structpf::host::Values(*drawn.in[IN_MATURITY]);
    // Points into the vectors above, which have to outlive the view. Null for dt and r means that
    // the scalars passed to PooledStateIntervals apply.
    const structpf::FirmView firm{equity.data(), debt.data(), maturity.data(), kObs,
                                  columns ? dt.data() : nullptr, columns ? r.data() : nullptr};
    // The host stores the matrix by columns and the estimate takes it by rows, so entry (i, j)
    // moves from j * 3 + i to i * 3 + j. For this symmetric matrix the numbers come out the same;
    // the copy keeps the layout right if kCovariance is ever changed.
    std::array<double, 9> rowMajor{};
    for (std::size_t i = 0; i < 3; ++i) {
      for (std::size_t j = 0; j < 3; ++j) {
        rowMajor[i * 3 + j] = kCovariance[j * 3 + i];
      }
    }
    // The point is given as sigma, mu and delta themselves, although the covariance belongs to ln
    // sigma, mu and ln delta.
    const auto draws = structpf::ParameterDraws(
        structpf::EstimateForDraws({kSigma, kMu, kDelta}, rowMajor), kDraws, structpf::SeedBits(-3));
    // Where the columns are given the scalar rate and step are NaN, so any use of them in place of
    // a column would spoil the result and break the comparison.
    const structpf::StateIntervals direct = structpf::PooledStateIntervals(
        firm, columns ? kNaN : kR, columns ? kNaN : kDt, kM, -3, draws, structpf::kMaturityHorizon, 1, x0);
    // Compared by position with kLastIntervals, so the order here must be that of the names there:
    // asset value, pd, pd_rn, dd, the lower end before the upper one.
    const std::vector<double>* ends[] = {&direct.assetValueLower, &direct.assetValueUpper, &direct.pdLower,
                                         &direct.pdUpper,         &direct.pdRnLower,       &direct.pdRnUpper,
                                         &direct.ddLower,         &direct.ddUpper};
    for (std::size_t f = 0; f < std::size(ends); ++f) {
      const std::vector<double> got = Field(with, structpf::kLastIntervals[f]);
      EXPECT_EQ(got.size(), static_cast<std::size_t>(kObs));
      EXPECT_EQ(Bits(got), Bits(*ends[f])) << structpf::kLastIntervals[f];
    }
    // The parameters' uncertainty widens pd's interval beyond the filter's
    // own spread at params.
    const std::vector<double> pd = Field(with, "pd"), lower = Field(with, "pd_lower"), upper = Field(with, "pd_upper");
    for (int k = 0; k < kObs; ++k) {
      EXPECT_LT(lower[k], pd[k]) << k;
      EXPECT_GT(upper[k], pd[k]) << k;
    }
  }
}

// Without the credit struct nothing is drawn; with 0 draws the struct is
// exactly the one without the fields (the covariance checked all the same).
TEST(GatewayDraws, NoStructOrNoDrawsMeansNoIntervals) {
  Call call;
  call.Set(IN_PARAMS, DrawsWith("draws", Scalar(40)));
  const CallResult two = call.Run(2);
  ASSERT_NO_FATAL_FAILURE(ExpectRanClean(two, 2));
  // Only the two result columns were created, although params asks for 40 draws.
  EXPECT_EQ(two.created, 2);

  Call plain, none;
  none.Set(IN_PARAMS, DrawsWith("draws", Scalar(0)));
  const CallResult a = plain.Run(3), b = none.Run(3);
  ASSERT_NO_FATAL_FAILURE(ExpectRanClean(b, 3));
  // Same number of arrays as for a call without draws or covariance, so no interval column was
  // made and thrown away.
  EXPECT_EQ(b.created, a.created);
  for (const char* name : structpf::kLastIntervals) {
    EXPECT_EQ(mxGetField(b.outputs[OUT_CREDIT].get(), 0, name), nullptr) << name;
  }
  EXPECT_EQ(Bits(b.outputs[OUT_MEANV]), Bits(a.outputs[OUT_MEANV]));
}

// ---- What the run reports --------------------------------------------------

TEST(GatewayRun, BracketFailurePrintsThreeLinesThenEndsWithTheMessage) {
  // A negative debt value at the third observation makes value(upper) not a
  // number at its first grid point, E exp(-5 delta).
  Call call;
  std::vector<double> debt(kObs, 80.0);
  // Index 2 is the third observation, so the failure comes after two observations have been
  // filtered.
  debt[2] = -80.0;
  call.Set(IN_DEBT, Column(debt));

  std::string expected;
  // The direct run supplies the expected console text: it throws the same failure as an exception,
  // and the three lines are formatted from the numbers it carries.
  try {
    Outputs direct;
    RunDirect(call, 7, direct);
    // If RunFilter returned normally, `expected` would stay empty; this ends the test instead of
    // comparing against nothing.
    FAIL() << "the bracket did not fail";
  } catch (const structpf::BracketError& e) {
    // About 25.2728 * exp(-0.05) = 24.0402. It is compared for exact equality, so the expression
    // has to round exactly as the filter's own does.
    const double firstGridEquity = structpf::host::Values(*call.in[IN_EQUITY])[2] * std::exp(-5 * kDelta);
    EXPECT_EQ(e.equity(), firstGridEquity);
    EXPECT_TRUE(std::isnan(e.valueUpper()));
    char line[128];
    // Printed order: value at the upper end, equity, value at the lower end. Formatting the
    // exception's own numbers avoids writing out NaN, whose spelling differs between C libraries.
    for (const double x : {e.valueUpper(), e.equity(), e.valueLower()}) {
      std::snprintf(line, sizeof line, "%f \n", x);
      expected += line;
    }
  }

  const structpf::Console* outside = &structpf::CurrentConsole();
  for (const int nlhs : {1, 2}) {
    SCOPED_TRACE(nlhs);
    const structpf::Console* atExit = nullptr;
    structpf::host::CallHooks hooks;
    // Called by the host at the moment of the error exit, before CallMex returns. Reading the
    // console only afterwards could not tell a guard removed in time from one removed by
    // unwinding.
    hooks.atErrorExit = [&] { atExit = &structpf::CurrentConsole(); };
    const CallResult result = call.Run(nlhs, hooks);
    ASSERT_FALSE(result.misuse) << *result.misuse;
    ASSERT_TRUE(result.error);
    EXPECT_EQ(result.error->identifier, Id(Reason::kBracket));
    EXPECT_EQ(result.error->text, kBracketMessage);
    EXPECT_EQ(result.printed, expected);
    // Before the error exit the spare output was released and the console
    // guard removed: a host whose error exit does not unwind loses nothing.
    EXPECT_EQ(result.heldAtErrorExit, 0);
    // With one output asked for, the mean column is released by the gateway itself. With two,
    // nothing is destroyed, and the heldAtErrorExit check above still has to find nothing held.
    EXPECT_EQ(result.destroyed, nlhs < 2 ? 1 : 0);
    EXPECT_EQ(atExit, outside);
    EXPECT_TRUE(result.outputs.empty());
  }
  // The next call is unaffected.
  Call good;
  // A failed run must leave nothing behind that changes the next one, so a default call is
  // compared with its direct run.
  Outputs direct;
  RunDirect(good, 7, direct);
  const CallResult after = good.Run();
  ASSERT_NO_FATAL_FAILURE(ExpectRanClean(after, 2));
  EXPECT_EQ(Bits(after.outputs[OUT_MEANV]), Bits(direct.meanV));
}

// params.threads changes no bit of the outputs and no line on the console:
// the same run, a failed bracket and the pass limit's warnings on 1 to 5
// threads.
TEST(GatewayRun, ThreadsChangeNoBitAndNoLine) {
  // Each change is applied to two calls, the one without the threads field and the threaded one,
  // so it must give the same inputs every time. None of them touches params, which WithThreads
  // replaces as a whole.
  const std::function<void(Call&)> firms[] = {
      [](Call&) {},
      [](Call& c) {
        std::vector<double> debt(kObs, 80.0);
        debt[4] = -80.0;  // the bracket fails at the fifth observation
        c.Set(IN_DEBT, Column(debt));
      },
      [](Call& c) {
        std::vector<double> x0(kM);
        for (int i = 0; i < kM; ++i) {
          // Centred on ln(1.8e10), where 1.8e10 is the equity of 1e10 plus the debt of 8e9.
          x0[i] = std::log(1.8e10) + 0.01 * (i - 50) / 50.0;
        }
        // Every inversion runs out of passes.
        c.Set(IN_PARTICLES, Column(x0)).Set(IN_EQUITY, Column({1e10, 1.01e10})).Set(IN_DEBT, Column({8e9, 8e9}));
        // Equity has two rows here, so debt and maturity are shortened with it; the default six
        // would be refused for their length.
        c.Set(IN_MATURITY, Column({1.0, 1.0}));
      },
  };
  for (const auto& firm : firms) {
    Call call;
    firm(call);
    const CallResult alone = call.Run();
    ASSERT_FALSE(alone.misuse) << *alone.misuse;
    for (const double threads : {1.0, 2.0, 5.0}) {
      SCOPED_TRACE(threads);
      Call threaded;
      firm(threaded);
      threaded.Set(IN_PARAMS, WithThreads(Scalar(threads)));
      const CallResult result = threaded.Run();
      ASSERT_FALSE(result.misuse) << *result.misuse;
      EXPECT_EQ(result.printed, alone.printed);
      EXPECT_EQ(result.warnings.size(), alone.warnings.size());
      // Fatal, because the next lines read both errors once one is known to be set.
      ASSERT_EQ(result.error.has_value(), alone.error.has_value());
      if (alone.error) {
        EXPECT_EQ(result.error->identifier, alone.error->identifier);
        EXPECT_EQ(result.error->text, alone.error->text);
        // A failed run stores no outputs, so the comparisons below would index an empty list.
        continue;
      }
      EXPECT_EQ(Bits(result.outputs[OUT_LOGLIK]), Bits(alone.outputs[OUT_LOGLIK]));
      EXPECT_EQ(Bits(result.outputs[OUT_MEANV]), Bits(alone.outputs[OUT_MEANV]));
    }
  }
}

TEST(GatewayRun, PassLimitWarningReachesTheHostAndTheCallGoesOn) {
  // E = 1e10 with K = 8e9: neighbouring log asset values differ by more than
  // the 1e-7 tolerance in call value, so every inversion runs all its passes.
  Call call;
  std::vector<double> x0(kM);
  for (int i = 0; i < kM; ++i) {
    // ln(1.8e10) is about 23.61, where neighbouring doubles lie 2^-48 or 3.6e-15 apart. One such
    // step moves the asset value by about 1.8e10 * 3.6e-15 = 6.4e-5, far more than the tolerance
    // of 1e-7.
    x0[i] = std::log(1.8e10) + 0.01 * (i - 50) / 50.0;
  }
  call.Set(IN_PARTICLES, Column(x0)).Set(IN_EQUITY, Column({1e10})).Set(IN_DEBT, Column({8e9}));
  call.Set(IN_MATURITY, Column({1.0}));
  Outputs direct;
  RunDirect(call, 7, direct);
  // Makes sure the case does hit the limit; with no warning on either side the equal counts below
  // would prove nothing.
  ASSERT_FALSE(direct.console.warnings.empty());

  const CallResult result = call.Run();
  ASSERT_NO_FATAL_FAILURE(ExpectRanClean(result, 2));
  // One host warning for each one the filter gave directly: none dropped, merged or repeated.
  ASSERT_EQ(result.warnings.size(), direct.console.warnings.size());
  for (const auto& warning : result.warnings) {
    EXPECT_EQ(warning.identifier, Id(Reason::kMaxIter));
    EXPECT_EQ(warning.text, "MAXITER reached in GetlnV_center");
  }
  // Warnings travel by the host's warning channel and not as printed text; only the bracket
  // failure prints lines.
  EXPECT_TRUE(result.printed.empty());
  // The warning does not end the run: both columns arrive complete, with the bits of the direct
  // run that gave the same warnings.
  EXPECT_EQ(Bits(result.outputs[OUT_LOGLIK]), Bits(direct.logLik));
  EXPECT_EQ(Bits(result.outputs[OUT_MEANV]), Bits(direct.meanV));
}

}  // namespace
