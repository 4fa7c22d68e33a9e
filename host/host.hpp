#pragma once

// The test side of our own MEX host: build the arrays a caller would pass,
// call a module's mexFunction the way a host does, and see everything the
// call produced (outputs, console text, warnings, the error exit) together
// with how the module treated the host's arrays.
//
// Rules of the host, as a real one applies them:
// - plhs has room for max(nlhs, 1) arrays. Storing past them, or storing an
//   array the module did not create, is a misuse.
// - An array created during a call belongs to the module until it is stored
//   in one of those slots or destroyed; whatever is left at the end of the
//   call is freed by the host (and counted).
// - mexErrMsgTxt and mexErrMsgIdAndTxt end the call at once: they unwind out
//   of mexFunction through a host-private exception that only CallMex
//   catches. Every array of the call, stored or not, is then discarded.
// - Reading data the host does not hold (data of a struct, of a class other
//   than double, of a sparse-flagged or unbacked array, the scalar of an
//   empty array) ends the call as a misuse instead of handing out a pointer.

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "mex.h"

namespace structpf::host {

struct ArrayDeleter {
  void operator()(mxArray* array) const noexcept;
};
// An array owned by the test (inputs it builds, outputs a call returned).
using Array = std::unique_ptr<mxArray, ArrayDeleter>;

// A real double m x n matrix; `values` in column-major order, m * n of them,
// or none for a matrix of zeros.
Array Matrix(std::size_t m, std::size_t n, std::vector<double> values = {});
// A real double column holding `values`.
Array Column(std::vector<double> values);
// A real double 1 x 1 matrix.
Array Scalar(double x);
// A double m x n matrix with an imaginary part.
Array ComplexMatrix(std::size_t m, std::size_t n, std::vector<double> re, std::vector<double> im);
// A double m x n array flagged sparse; this host holds no sparse storage.
Array SparseMatrix(std::size_t m, std::size_t n);
// An m x n array of class `id` (logical, char, single, int32), elements given
// as their double values in column-major order.
Array ClassMatrix(mxClassID id, std::size_t m, std::size_t n, std::vector<double> values);
// A double m x n matrix whose elements the host does not hold: its sizes can
// be asked, its data cannot. It stands for arrays too large to build.
Array UnbackedMatrix(std::size_t m, std::size_t n);

// An m x n struct array with the named fields, all unset.
Array Struct(std::size_t m, std::size_t n, std::vector<std::string> fieldNames);
// Sets field `name` of struct element `index` (0-based); the field must exist.
void SetField(mxArray& structArray, std::size_t index, const std::string& name, Array value);
// A 1 x 1 struct whose fields are real double scalars, in the order given.
Array ScalarStruct(const std::vector<std::pair<std::string, double>>& fields);

// The real elements of a numeric array, column-major.
std::vector<double> Values(const mxArray& array);

struct Message {
  std::string identifier;  // empty for mexErrMsgTxt and mexWarnMsgTxt
  std::string text;
};

struct CallResult {
  // After a normal end: the max(nlhs, 1) output slots in order. A slot the
  // module left empty is null (allowed only when nlhs is 0). After the error
  // exit or a misuse: empty, the host discarded them.
  std::vector<Array> outputs;
  std::string printed;            // everything mexPrintf wrote, in order
  std::vector<Message> warnings;  // every warning, in order
  std::optional<Message> error;   // set when the call ended through the error exit
  std::optional<std::string> misuse;  // set when the module broke a rule of the host

  int created = 0;    // arrays the module created during the call
  int destroyed = 0;  // of those, destroyed by the module itself
  int freedAtEnd = 0;  // after a normal end: created, neither stored nor destroyed
  // At the moment of the error exit: created arrays that were neither
  // destroyed nor stored in an output slot, i.e. still held by the module.
  int heldAtErrorExit = 0;
};

// The entry point of a module.
using MexEntry = void (*)(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]);

struct CallHooks {
  // Runs inside the error exit, before it unwinds: a test can look at the
  // state the module left the thread in when it gave up.
  std::function<void()> atErrorExit;
};

// Calls `entry` with nlhs outputs and the given inputs, as a host does. The
// inputs stay owned by the caller. One call at a time per thread.
CallResult CallMexEntry(MexEntry entry, int nlhs, const std::vector<const mxArray*>& inputs,
                        const CallHooks& hooks = {});

// The same for the mexFunction linked into the program.
inline CallResult CallMex(int nlhs, const std::vector<const mxArray*>& inputs, const CallHooks& hooks = {}) {
  return CallMexEntry(&mexFunction, nlhs, inputs, hooks);
}

}  // namespace structpf::host
