// The error exits release everything. A call that ends in a failed bracket
// in the middle of a run, or that the gateway refuses, must leave the heap as
// it found it, over a thousand calls; and at the moment of the error exit the
// module must hold no storage of its own, since a host whose error exit does
// not unwind would lose whatever was still held then.
//
// The heap is measured in bytes (heap_bytes.hpp). In the sanitizer build
// LeakSanitizer also looks for unreachable blocks after the loops, and again
// when the program ends.

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "host/host.hpp"
#include "heap_bytes.hpp"
#include "host_call.hpp"

namespace {

using namespace structpf::host;
using structpf_test::FilterInputs;
using structpf_test::HeapBytes;
using structpf_test::HostInputs;
using structpf_test::LeakCheck;

constexpr int kCalls = 1000;

FilterInputs Firm(int M) {
  FilterInputs in;
  in.p = structpf::ModelParams{0.2, 0.05, 0.05, 0.25, 0.05};
  for (int i = 0; i < M; ++i) {
    in.x0.push_back(std::log(100.0) + 0.1 * (i / double(M - 1) - 0.5));
  }
  in.R = M;
  in.seed = 7;
  in.equity.assign(5, 25.0);
  in.debt.assign(5, 80.0);
  in.maturity.assign(5, 1.0);
  // Not a number at the third observation: two full steps run, then the
  // bracket of the first inversion fails.
  in.equity[2] = std::numeric_limits<double>::quiet_NaN();
  return in;
}

void ExpectCleanErrorExit(const CallResult& result, int nlhs) {
  ASSERT_FALSE(result.misuse) << *result.misuse;
  ASSERT_TRUE(result.error) << "the call returned";
  EXPECT_FALSE(result.error->text.empty());
  EXPECT_TRUE(result.outputs.empty());
  EXPECT_EQ(result.heldAtErrorExit, 0) << "nlhs = " << nlhs << ": " << result.error->text;
}

TEST(ErrorExitLeaks, ThousandBracketFailuresMidRunLoseNothing) {
  const HostInputs host = structpf_test::ToHost(Firm(64));
  const auto pointers = host.Pointers();
  // One call first, so that lazily built state of the process (the console's
  // stream buffers and the like) is in place before the count starts.
  CallMex(2, pointers);
  const std::size_t before = HeapBytes();
  for (int i = 0; i < kCalls; ++i) {
    const int nlhs = i % 4;  // 0 to 3 outputs: with and without the spare output and the credit struct
    const CallResult result = CallMex(nlhs, pointers);
    ExpectCleanErrorExit(result, nlhs);
    ASSERT_EQ(result.error->text, "bracketing is not done in GetlnV_center");
    ASSERT_EQ(structpf_test::Lines(result.printed).size(), 3u);
  }
  const std::size_t after = HeapBytes();
  EXPECT_EQ(after, before);
  EXPECT_EQ(LeakCheck(), 0);
  std::printf("%d bracket failures: heap %zu bytes before, %zu after\n", kCalls, before, after);
}

// One refusal per check of the gateway, each an input list that breaks one
// rule of the call.
std::vector<std::function<void(std::vector<Array>&, int&)>> Refusals() {
  const auto params = [](std::vector<std::pair<std::string, double>> fields) { return ScalarStruct(fields); };
  const std::vector<std::pair<std::string, double>> five = {
      {"sigma", 0.2}, {"r", 0.05}, {"mu", 0.05}, {"dt", 0.25}, {"delta", 0.05}};
  return {
      [](std::vector<Array>& a, int&) { a.pop_back(); },                        // six inputs
      [](std::vector<Array>& a, int&) { a.push_back(Scalar(1)); },              // eight inputs
      [](std::vector<Array>&, int& nlhs) { nlhs = 4; },                         // four outputs
      [](std::vector<Array>& a, int&) { a[0] = Scalar(0.2); },                  // params not a struct
      [five](std::vector<Array>& a, int&) { a[0] = Struct(1, 2, {"sigma"}); },  // a 1x2 struct
      [params, five](std::vector<Array>& a, int&) {
        auto four = five;
        four.pop_back();
        a[0] = params(four);  // no field delta
      },
      [five](std::vector<Array>& a, int&) {
        a[0] = Struct(1, 1, {"sigma", "r", "mu", "dt", "delta"});
        for (const auto& field : five) {
          SetField(*a[0], 0, field.first, field.first == "mu" ? Matrix(1, 2, {0.05, 0.05}) : Scalar(field.second));
        }
      },
      [](std::vector<Array>& a, int&) { a[1] = ComplexMatrix(64, 1, std::vector<double>(64, 4.6), std::vector<double>(64, 0)); },
      [](std::vector<Array>& a, int&) { a[1] = SparseMatrix(64, 1); },
      [](std::vector<Array>& a, int&) { a[1] = ClassMatrix(mxCHAR_CLASS, 64, 1, std::vector<double>(64, 52)); },
      [](std::vector<Array>& a, int&) { a[1] = UnbackedMatrix(std::size_t{1} << 31, 1); },  // more rows than an int
      [](std::vector<Array>& a, int&) { a[2] = Scalar(63.9); },                             // R differs from M
      [](std::vector<Array>& a, int&) {
        a[1] = Column({4.6, 4.6});
        a[2] = Scalar(2);  // too few particles
      },
      [](std::vector<Array>& a, int&) { a[2] = Scalar(std::numeric_limits<double>::quiet_NaN()); },
      [](std::vector<Array>& a, int&) { a[3] = Scalar(std::numeric_limits<double>::infinity()); },
      [](std::vector<Array>& a, int&) { a[3] = Scalar(1e19); },  // beyond 2^63
      [](std::vector<Array>& a, int&) { a[3] = Matrix(0, 0); },
      [](std::vector<Array>& a, int&) { a[4] = ClassMatrix(mxSINGLE_CLASS, 5, 1, std::vector<double>(5, 25)); },
      [](std::vector<Array>& a, int&) { a[4] = UnbackedMatrix(5, 0); },  // rows without elements
      [](std::vector<Array>& a, int&) { a[5] = Column({80, 80}); },      // debt too short
      [](std::vector<Array>& a, int&) { a[6] = ClassMatrix(mxINT32_CLASS, 5, 1, std::vector<double>(5, 1)); },
  };
}

TEST(ErrorExitLeaks, ThousandRefusalsLoseNothing) {
  FilterInputs good = Firm(64);
  good.equity[2] = 25.0;
  const auto refusals = Refusals();
  const auto call = [&](std::size_t i) {
    HostInputs host = structpf_test::ToHost(good);
    int nlhs = 2;
    refusals[i % refusals.size()](host.arrays, nlhs);
    return CallMex(nlhs, host.Pointers());
  };
  for (std::size_t i = 0; i < refusals.size(); ++i) {
    SCOPED_TRACE(i);
    const CallResult result = call(i);
    ExpectCleanErrorExit(result, 2);
    EXPECT_TRUE(result.printed.empty());
  }
  const std::size_t before = HeapBytes();
  for (int i = 0; i < kCalls; ++i) {
    const CallResult result = call(static_cast<std::size_t>(i));
    ASSERT_TRUE(result.error && !result.misuse) << i;
  }
  const std::size_t after = HeapBytes();
  EXPECT_EQ(after, before);
  EXPECT_EQ(LeakCheck(), 0);
  std::printf("%d refusals (%zu kinds): heap %zu bytes before, %zu after\n", kCalls, refusals.size(), before, after);
}

// What is on the heap when the error exit is reached: the host's own state
// of the call (its slots, the two outputs, the text printed, the message),
// which does not depend on the particle count, and nothing else. A run's
// storage still held there would grow with M.
TEST(ErrorExitLeaks, NothingOfTheRunIsHeldAtTheErrorExit) {
  const auto heldAtExit = [](int M, int nlhs) {
    const HostInputs host = structpf_test::ToHost(Firm(M));
    const auto pointers = host.Pointers();
    std::size_t atExit = 0;
    CallHooks hooks;
    hooks.atErrorExit = [&atExit] { atExit = HeapBytes(); };
    CallMex(nlhs, pointers, hooks);  // the same again below, measured
    const std::size_t before = HeapBytes();
    const CallResult result = CallMex(nlhs, pointers, hooks);
    EXPECT_TRUE(result.error);
    return static_cast<long long>(atExit) - static_cast<long long>(before);
  };
  for (int nlhs : {1, 2}) {
    SCOPED_TRACE(nlhs);
    const long long small = heldAtExit(64, nlhs);
    const long long large = heldAtExit(4096, nlhs);  // a grid of 204 points, sets 64 times larger
    EXPECT_EQ(large, small);
    std::printf("nlhs %d: %lld bytes on the heap at the error exit with 64 particles, %lld with 4096\n", nlhs, small,
                large);
  }
}

}  // namespace
