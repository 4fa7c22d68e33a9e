// Our host layer catches the faults the gateway's tests rely on it to catch:
// each small module below breaks (or keeps) one rule of a real host, and the
// call's result must say so.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/host.hpp"

namespace {

using structpf::host::CallMexEntry;
using structpf::host::CallResult;

// Fills two slots without looking at nlhs, so the same function is a misuse with nlhs 0 or 1 and
// correct with nlhs 2.
void StoresPastTheSlots(int, mxArray* plhs[], int, const mxArray*[]) {
  plhs[0] = mxCreateDoubleMatrix(1, 1, mxREAL);
  plhs[1] = mxCreateDoubleMatrix(1, 1, mxREAL);
}

// The second array's pointer is dropped at once, so the module can neither return nor destroy it.
// The 2 by 3 shape of the first lets the test tell which of the two came back as the output.
void ForgetsAnArray(int, mxArray* plhs[], int, const mxArray*[]) {
  plhs[0] = mxCreateDoubleMatrix(2, 3, mxREAL);
  mxCreateDoubleMatrix(1, 1, mxREAL);
}

void CreatesAndDestroys(int, mxArray* plhs[], int, const mxArray*[]) {
  plhs[0] = mxCreateDoubleMatrix(2, 1, mxREAL);
  // 0x1.8p-3 is 1.5 / 8 = 0.1875, exact in binary, so the test can compare with ==. Element 0 is
  // left as mxCreateDoubleMatrix made it, which is zero.
  mxGetPr(plhs[0])[1] = 0x1.8p-3;
  mxDestroyArray(mxCreateDoubleMatrix(4, 4, mxREAL));
}

void StoresAnInput(int, mxArray* plhs[], int, const mxArray* prhs[]) { plhs[0] = const_cast<mxArray*>(prhs[0]); }

void DestroysAnInput(int, mxArray*[], int, const mxArray* prhs[]) { mxDestroyArray(const_cast<mxArray*>(prhs[0])); }

// The output is stored before the input is read, so a refused read also shows that an output
// already in its slot is not handed back.
void ReadsTheScalarOfItsInput(int, mxArray* plhs[], int, const mxArray* prhs[]) {
  plhs[0] = mxCreateDoubleMatrix(1, 1, mxREAL);
  *mxGetPr(plhs[0]) = mxGetScalar(prhs[0]);
}

void ReadsTheDataOfItsInput(int, mxArray*[], int, const mxArray* prhs[]) { mxGetPr(prhs[0]); }

// Counts the times FailsHalfway runs on past its error exit. It is a global because a MEX entry's
// signature has no room for a test's own state.
int afterTheErrorExit = 0;

// Leaves one trace of each kind before the error: a stored array, an unstored one, printed text
// and a warning. The test can then check what outlives the error exit and what is discarded.
void FailsHalfway(int, mxArray* plhs[], int, const mxArray*[]) {
  plhs[0] = mxCreateDoubleMatrix(1, 1, mxREAL);
  mxCreateDoubleMatrix(1, 1, mxREAL);
  mexPrintf("%f \n", 1.5);
  mexWarnMsgIdAndTxt("test:warn", "%d left", 3);
  mexErrMsgIdAndTxt("test:fail", "value %d of %s", 4, "x");
  ++afterTheErrorExit;
}

// Correct with nlhs 0 but a misuse with nlhs 1, where the caller asked for an output and slot 0
// stays empty.
void AssignsNothing(int, mxArray*[], int, const mxArray*[]) {}

// vsnprintf refuses a wide character the "C" locale cannot write.
const wchar_t kUnwritable[] = {0x263A, 0};

void PrintsAnUnwritableFormat(int, mxArray*[], int, const mxArray*[]) { mexPrintf("%ls", kUnwritable); }

void WarnsWithAnUnwritableFormat(int, mxArray*[], int, const mxArray*[]) {
  mexWarnMsgIdAndTxt("test:warn", "%ls", kUnwritable);
}

// The message has to be formatted before the error can be raised, so the test expects a misuse
// here and no error.
void FailsWithAnUnwritableFormat(int, mxArray*[], int, const mxArray*[]) {
  mexErrMsgIdAndTxt("test:fail", "%ls", kUnwritable);
}

// Two names, matching the field count of 2 passed to each mxCreateStructMatrix call below; the two
// must change together.
const char* kFieldNames[] = {"a", "b"};

// A struct whose field a holds a new column: stored as the output, the
// column goes with it.
void SetsAField(int, mxArray* plhs[], int, const mxArray*[]) {
  plhs[0] = mxCreateStructMatrix(1, 1, 2, kFieldNames);
  mxArray* column = mxCreateDoubleMatrix(3, 1, mxREAL);
  // Only the last of three elements is written, so the column reads back as {0, 0, 7}, which shows
  // its length and order as well as its value.
  mxGetPr(column)[2] = 7.0;
  mxSetField(plhs[0], 0, "a", column);
}

// The same struct destroyed by the module: its field goes with it.
void DestroysAStructWithAField(int, mxArray* plhs[], int, const mxArray*[]) {
  plhs[0] = mxCreateDoubleMatrix(1, 1, mxREAL);
  mxArray* s = mxCreateStructMatrix(1, 1, 2, kFieldNames);
  mxSetField(s, 0, "b", mxCreateDoubleMatrix(1, 1, mxREAL));
  mxDestroyArray(s);
}

// A field owns the array set in it, so one array in two fields would have two owners and be freed
// twice with the struct.
void SetsOneArrayTwice(int, mxArray* plhs[], int, const mxArray*[]) {
  plhs[0] = mxCreateStructMatrix(1, 1, 2, kFieldNames);
  mxArray* column = mxCreateDoubleMatrix(1, 1, mxREAL);
  mxSetField(plhs[0], 0, "a", column);
  mxSetField(plhs[0], 0, "b", column);
}

void SetsAFieldItLacks(int, mxArray* plhs[], int, const mxArray*[]) {
  plhs[0] = mxCreateStructMatrix(1, 1, 2, kFieldNames);
  mxSetField(plhs[0], 0, "c", mxCreateDoubleMatrix(1, 1, mxREAL));
}

// The input still belongs to the caller, while setting it as a field would give it to the struct
// as well.
void SetsAnInputAsAField(int, mxArray* plhs[], int, const mxArray* prhs[]) {
  plhs[0] = mxCreateStructMatrix(1, 1, 2, kFieldNames);
  mxSetField(plhs[0], 0, "a", const_cast<mxArray*>(prhs[0]));
}

// The array would belong both to slot 1 and to the struct in slot 0. It is called with nlhs 2, so
// that filling slot 1 is not itself the misuse.
void SetsAStoredOutputAsAField(int, mxArray* plhs[], int, const mxArray*[]) {
  plhs[0] = mxCreateStructMatrix(1, 1, 2, kFieldNames);
  plhs[1] = mxCreateDoubleMatrix(1, 1, mxREAL);
  mxSetField(plhs[0], 0, "a", plhs[1]);
}

TEST(Host, StructFieldsSetByTheModuleBelongToTheStruct) {
  const CallResult set = CallMexEntry(SetsAField, 1, {});
  // The message is evaluated only when the assertion fails, that is, when misuse holds a value to
  // dereference. ASSERT also stops the test before outputs[0] is read.
  ASSERT_FALSE(set.misuse) << *set.misuse;
  // The struct and its column make two. The column is in no output slot itself, yet it must not
  // count as left over, since the struct holds it.
  EXPECT_EQ(set.created, 2);
  EXPECT_EQ(set.freedAtEnd, 0);
  ASSERT_TRUE(mxIsStruct(set.outputs[0].get()));
  EXPECT_EQ(mxGetField(set.outputs[0].get(), 0, "b"), nullptr);
  EXPECT_EQ(structpf::host::Values(*mxGetField(set.outputs[0].get(), 0, "a")), (std::vector<double>{0, 0, 7.0}));

  const CallResult destroyed = CallMexEntry(DestroysAStructWithAField, 1, {});
  ASSERT_FALSE(destroyed.misuse) << *destroyed.misuse;
  EXPECT_EQ(destroyed.freedAtEnd, 0);

  const auto input = structpf::host::Scalar(1);
  struct Case {
    const char* name;
    structpf::host::MexEntry entry;
    int nlhs;
  };
  const Case misuses[] = {
      {"one array set as two fields", SetsOneArrayTwice, 1},
      {"a field the struct lacks", SetsAFieldItLacks, 1},
      {"an input set as a field", SetsAnInputAsAField, 1},
      {"a stored output set as a field", SetsAStoredOutputAsAField, 2},
  };
  for (const Case& c : misuses) {
    SCOPED_TRACE(c.name);
    // Every case is given the input, though only SetsAnInputAsAField reads it.
    EXPECT_TRUE(CallMexEntry(c.entry, c.nlhs, {input.get()}).misuse);
  }
}

TEST(Host, RulesOfTheOutputSlotsAndOfOwnership) {
  using structpf::host::Scalar;
  const auto input = Scalar(2.5);
  const std::vector<const mxArray*> one = {input.get()};

  struct Case {
    const char* name;
    structpf::host::MexEntry entry;
    int nlhs;
    bool misuse;
  };
  const Case cases[] = {
      {"a second output stored with one slot given", StoresPastTheSlots, 1, true},
      {"a second output stored with nlhs 0", StoresPastTheSlots, 0, true},
      {"two outputs stored in two slots", StoresPastTheSlots, 2, false},
      {"an input stored as an output", StoresAnInput, 1, true},
      {"an input destroyed", DestroysAnInput, 1, true},
      {"no output assigned with nlhs 1", AssignsNothing, 1, true},
      {"no output assigned with nlhs 0", AssignsNothing, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const CallResult result = CallMexEntry(c.entry, c.nlhs, one);
    EXPECT_EQ(static_cast<bool>(result.misuse), c.misuse);
    // A broken rule is reported apart from an error the module raises itself; none of these
    // modules raises one.
    EXPECT_FALSE(result.error);
  }
}

TEST(Host, ArraysLeftOverAreFreedAndCounted) {
  const CallResult forgot = CallMexEntry(ForgetsAnArray, 1, {});
  ASSERT_FALSE(forgot.misuse) << *forgot.misuse;
  EXPECT_EQ(forgot.created, 2);
  EXPECT_EQ(forgot.freedAtEnd, 1);
  ASSERT_EQ(forgot.outputs.size(), 1u);
  EXPECT_EQ(mxGetM(forgot.outputs[0].get()), 2u);
  EXPECT_EQ(mxGetN(forgot.outputs[0].get()), 3u);

  const CallResult tidy = CallMexEntry(CreatesAndDestroys, 1, {});
  ASSERT_FALSE(tidy.misuse) << *tidy.misuse;
  EXPECT_EQ(tidy.created, 2);
  EXPECT_EQ(tidy.destroyed, 1);
  EXPECT_EQ(tidy.freedAtEnd, 0);
  EXPECT_EQ(structpf::host::Values(*tidy.outputs[0]), (std::vector<double>{0.0, 0x1.8p-3}));
}

TEST(Host, ReadsOfDataTheHostDoesNotHoldAreMisuse) {
  using namespace structpf::host;
  struct Case {
    const char* name;
    Array input;
    structpf::host::MexEntry entry;
  };
  std::vector<Case> cases;
  cases.push_back({"scalar of an empty array", Matrix(0, 1), ReadsTheScalarOfItsInput});
  cases.push_back({"scalar of a struct", ScalarStruct({{"a", 1}}), ReadsTheScalarOfItsInput});
  cases.push_back({"data of a sparse array", SparseMatrix(3, 1), ReadsTheDataOfItsInput});
  cases.push_back({"data of an int32 array", ClassMatrix(mxINT32_CLASS, 3, 1, {}), ReadsTheDataOfItsInput});
  cases.push_back({"data of an unbacked array", UnbackedMatrix(3, 1), ReadsTheDataOfItsInput});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const CallResult result = CallMexEntry(c.entry, 1, {c.input.get()});
    EXPECT_TRUE(result.misuse);
    EXPECT_TRUE(result.outputs.empty());
  }
  // The counterpart to the cases above: the same entry given a real scalar must succeed, so the
  // host is not merely refusing every read.
  const auto scalar = Scalar(-0.75);
  const CallResult read = CallMexEntry(ReadsTheScalarOfItsInput, 1, {scalar.get()});
  ASSERT_FALSE(read.misuse) << *read.misuse;
  EXPECT_EQ(Values(*read.outputs[0]), std::vector<double>{-0.75});
}

TEST(Host, ErrorExitEndsTheCallAndDiscardsItsArrays) {
  // Reset first, so that the count belongs to this call alone even if the test is run repeatedly
  // in one process.
  afterTheErrorExit = 0;
  const CallResult result = CallMexEntry(FailsHalfway, 1, {});
  ASSERT_FALSE(result.misuse) << *result.misuse;
  ASSERT_TRUE(result.error);
  EXPECT_EQ(result.error->identifier, "test:fail");
  EXPECT_EQ(result.error->text, "value 4 of x");
  // %f writes six decimals, so 1.5 becomes 1.500000. Text printed before the error is kept, as is
  // the warning.
  EXPECT_EQ(result.printed, "1.500000 \n");
  ASSERT_EQ(result.warnings.size(), 1u);
  EXPECT_EQ(result.warnings[0].identifier, "test:warn");
  EXPECT_EQ(result.warnings[0].text, "3 left");
  EXPECT_EQ(afterTheErrorExit, 0);
  EXPECT_EQ(result.created, 2);
  EXPECT_EQ(result.heldAtErrorExit, 1);  // the one not stored in plhs[0]
  // The array in plhs[0] was stored properly, but a call that ends in an error returns no outputs.
  EXPECT_TRUE(result.outputs.empty());
}

TEST(Host, AFormatTheHostCannotApplyIsMisuse) {
  for (const structpf::host::MexEntry entry :
       {PrintsAnUnwritableFormat, WarnsWithAnUnwritableFormat, FailsWithAnUnwritableFormat}) {
    const CallResult result = CallMexEntry(entry, 0, {});
    ASSERT_TRUE(result.misuse);
    // The message quotes the format itself, not its result, so it is the same for printing,
    // warning and failing.
    EXPECT_EQ(*result.misuse, "a format the host cannot apply: %ls");
    EXPECT_TRUE(result.printed.empty());
    EXPECT_TRUE(result.warnings.empty());
    EXPECT_FALSE(result.error);
  }
}

TEST(Host, StructFieldsAreFoundByNameAndElement) {
  using namespace structpf::host;
  // Elements count from zero, so this 1 by 2 struct has elements 0 and 1, and index 2 below is the
  // first one past the end. Only field b of element 1 is set.
  auto s = Struct(1, 2, {"a", "b"});
  SetField(*s, 1, "b", Scalar(3));
  EXPECT_TRUE(mxIsStruct(s.get()));
  EXPECT_EQ(mxGetNumberOfElements(s.get()), 2u);
  EXPECT_EQ(mxGetField(s.get(), 0, "b"), nullptr);  // unset
  EXPECT_EQ(mxGetField(s.get(), 1, "c"), nullptr);  // no such field
  EXPECT_EQ(mxGetField(s.get(), 2, "b"), nullptr);  // no such element
  // ASSERT rather than EXPECT, because the next line reads through this pointer.
  ASSERT_NE(mxGetField(s.get(), 1, "b"), nullptr);
  EXPECT_EQ(mxGetScalar(mxGetField(s.get(), 1, "b")), 3.0);
  const auto d = Scalar(1);
  EXPECT_EQ(mxGetField(d.get(), 0, "b"), nullptr);  // not a struct
}

}  // namespace
