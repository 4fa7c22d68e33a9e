/*
 * Runs a MEX module's entry point in-process against a small array implementation and records what
 * the module did. CallMexEntry installs a per-thread call context. The C interface functions that
 * create, set, destroy, print, warn or fail find it through that thread's pointer, while the plain
 * queries need only the array. Arrays made during a call are owned by the context's live list
 * until they move into a struct field, are destroyed, or are handed over as outputs at the end.
 * The error exit and broken host rules both leave the module as private exceptions, which
 * CallMexEntry turns into fields of the result.
 */
#include "host.hpp"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <exception>
#include <limits>
#include <new>
#include <stdexcept>

using structpf::host::Array;

// One layout serves all classes. Numeric arrays keep their elements in `re`, struct arrays keep
// theirs in `fields` and leave `re` empty, and an unbacked array has only its sizes.
struct structpf_host_array {
  mxClassID classId = mxDOUBLE_CLASS;
  std::size_t m = 0;
  std::size_t n = 0;
  bool complex = false;
  bool sparse = false;
  bool backed = true;  // false: sizes only, no elements
  // Numeric elements of every class, held as their double values.
  std::vector<double> re;
  // Filled only when `complex` is set, and then as long as `re`.
  std::vector<double> im;
  // Struct arrays: element e's field f is fields[e * fieldNames.size() + f].
  std::vector<std::string> fieldNames;
  // The struct owns its field values, so deleting it deletes them too. A null entry is a field
  // that was never set.
  std::vector<Array> fields;
};

namespace structpf::host {
namespace {

// Thrown by the error exit. What ended the call is already in the result.
struct ErrorExit {};

// Thrown when the module breaks a rule of the host.
struct Misuse {
  std::string what;
};

// Slots past max(nlhs, 1) that the host watches for stores it never offered.
constexpr std::size_t kGuardSlots = 4;

// State of the one running call. The pointers refer to locals and parameters of CallMexEntry, so
// they are valid only until it returns. `live` holds no null entries, and an array whose pointer
// the module has put in a slot stays in `live` until the call ends.
struct CallContext {
  std::vector<Array> live;  // created during the call, neither stored nor destroyed yet
  mxArray** slots = nullptr;
  std::size_t slotCount = 0;
  CallResult* result = nullptr;
  const CallHooks* hooks = nullptr;
};

// The C interface passes no context argument, so its functions reach the call through this
// pointer. It is null whenever no call is running on the thread.
thread_local CallContext* current = nullptr;

// Throws std::logic_error rather than Misuse, because outside a call there is no CallMexEntry on
// the stack to turn a Misuse into a result.
CallContext& Current(const char* function) {
  if (current == nullptr) {
    throw std::logic_error(std::string(function) + " called outside a call of the host");
  }
  return *current;
}

// Turns a null argument into a misuse that names the interface function, before anything
// dereferences it.
const mxArray& Checked(const mxArray* array, const char* function) {
  if (array == nullptr) {
    throw Misuse{std::string(function) + " was given a null array"};
  }
  return *array;
}

// A printf format applied to a variadic function's arguments. Formatting
// throws nothing, so that the caller's va_end always runs before a failure
// (a format vsnprintf refuses, no memory for the text) leaves through Take().
class Formatted {
 public:
  // Formats in two passes: the first only measures, the second writes. Whatever goes wrong is kept
  // in `failure_`, so the noexcept promise holds.
  Formatted(const char* format, std::va_list args) noexcept {
    try {
      std::va_list copy;
      // vsnprintf uses up the list it is given, so the measuring pass works on a copy and `args`
      // is still fresh for the writing pass.
      va_copy(copy, args);
      const int length = std::vsnprintf(nullptr, 0, format, copy);
      va_end(copy);
      if (length < 0) {
        throw Misuse{std::string("a format the host cannot apply: ") + format};
      }
      text_.assign(static_cast<std::size_t>(length), '\0');
      // The extra 1 is for the terminating null, which lands on the string's own terminator. For
      // "n=%d" with 12 the length is 4 and vsnprintf may write 5 characters.
      std::vsnprintf(text_.data(), text_.size() + 1, format, args);
    } catch (...) {
      failure_ = std::current_exception();
    }
  }

  // Call it once, after va_end: it either rethrows the stored failure or moves the text out.
  std::string Take() {
    if (failure_) {
      std::rethrow_exception(failure_);
    }
    return std::move(text_);
  }

 private:
  std::string text_;
  std::exception_ptr failure_;
};

// Records the message and the count of held arrays first, then runs the hook, then throws. The
// hook therefore sees the thread before any of the module's destructors run, with the call still
// installed.
[[noreturn]] void ErrorExitWith(std::string identifier, std::string text) {
  CallContext& call = Current("the error exit");
  call.result->error = Message{std::move(identifier), std::move(text)};
  int held = 0;
  for (const Array& array : call.live) {
    // A stored array is still in `live`, so it has to be recognised by its pointer in the slots.
    // With three live arrays and one of them in plhs[0], `held` becomes 2.
    const bool stored = std::find(call.slots, call.slots + call.slotCount, array.get()) != call.slots + call.slotCount;
    held += stored ? 0 : 1;
  }
  call.result->heldAtErrorExit = held;
  if (call.hooks->atErrorExit) {
    call.hooks->atErrorExit();
  }
  throw ErrorExit{};
}

std::size_t CheckedProduct(std::size_t m, std::size_t n) {
  // Dividing tests for overflow without causing it, and n == 0 is let through first because it
  // would divide by zero and its product is 0 anyway.
  if (n != 0 && m > std::numeric_limits<std::size_t>::max() / n) {
    throw std::length_error("array dimensions overflow");
  }
  return m * n;
}

// Where field `name` of struct element `index` is kept in `fields`; none when
// the array is no struct or has no such element or field.
std::optional<std::size_t> FieldPosition(const mxArray& array, std::size_t index, const std::string& name) {
  if (array.classId != mxSTRUCT_CLASS || index >= array.m * array.n) {
    return std::nullopt;
  }
  const auto& names = array.fieldNames;
  // If a name occurs twice, the first occurrence is the one found.
  const auto found = std::find(names.begin(), names.end(), name);
  if (found == names.end()) {
    return std::nullopt;
  }
  // With 3 fields per element, the field at position 1 of element 2 is at 2 * 3 + 1 = 7.
  return index * names.size() + static_cast<std::size_t>(found - names.begin());
}

Array NewArray(mxClassID id, std::size_t m, std::size_t n) {
  // make_unique yields a pointer with the default deleter, so it is released into an Array, which
  // carries ArrayDeleter.
  Array array(std::make_unique<mxArray>().release());
  array->classId = id;
  array->m = m;
  array->n = n;
  return array;
}

// A new array of this call, made by `make`, held by the module from now on;
// the error exit when there is no memory for it.
template <typename Make>
mxArray* CreateInCall(const char* function, Make make) {
  // Looked up before `make` runs, so a call from outside the host fails without building anything.
  CallContext& call = Current(function);
  Array array;
  try {
    array = make();
    // Room is reserved inside the try block so that running out of memory here also becomes the
    // error exit, and the push_back below cannot fail after the array exists.
    call.live.reserve(call.live.size() + 1);
  } catch (const std::length_error&) {
    ErrorExitWith("host:outOfMemory", "array dimensions too large");
  } catch (const std::bad_alloc&) {
    ErrorExitWith("host:outOfMemory", "out of memory");
  }
  mxArray* const created = array.get();
  call.live.push_back(std::move(array));
  ++call.result->created;
  return created;
}

}  // namespace

// Defined here because deleting needs the complete array type, which the header only declares by
// name. For a struct array the deletion goes on into its field values.
void ArrayDeleter::operator()(mxArray* array) const noexcept { std::default_delete<mxArray>()(array); }

Array Matrix(std::size_t m, std::size_t n, std::vector<double> values) {
  return ClassMatrix(mxDOUBLE_CLASS, m, n, std::move(values));
}

Array Column(std::vector<double> values) {
  // Read in a statement of its own: as an argument beside std::move(values) it could be evaluated
  // after the vector had been emptied.
  const std::size_t m = values.size();
  return Matrix(m, 1, std::move(values));
}

Array Scalar(double x) { return Matrix(1, 1, {x}); }

Array ComplexMatrix(std::size_t m, std::size_t n, std::vector<double> re, std::vector<double> im) {
  Array array = Matrix(m, n, std::move(re));
  // `re` has already been checked or zero-filled by Matrix, so its size is m * n here. The
  // imaginary part gets no zero fill and must be given in full.
  if (im.size() != array->re.size()) {
    throw std::invalid_argument("ComplexMatrix: the imaginary part must have m * n elements");
  }
  array->complex = true;
  array->im = std::move(im);
  return array;
}

Array SparseMatrix(std::size_t m, std::size_t n) {
  Array array = NewArray(mxDOUBLE_CLASS, m, n);
  array->sparse = true;
  array->backed = false;
  return array;
}

Array ClassMatrix(mxClassID id, std::size_t m, std::size_t n, std::vector<double> values) {
  if (id == mxSTRUCT_CLASS || id == mxUNKNOWN_CLASS) {
    throw std::invalid_argument("ClassMatrix: not a class of numeric elements");
  }
  const std::size_t count = CheckedProduct(m, n);
  // No values means zeros: 2 x 3 with an empty list gives six of them. For a 0 x 5 array the count
  // is 0 and the empty list is already right.
  if (values.empty()) {
    values.assign(count, 0.0);
  }
  if (values.size() != count) {
    throw std::invalid_argument("ClassMatrix: expected m * n values");
  }
  Array array = NewArray(id, m, n);
  array->re = std::move(values);
  return array;
}

Array UnbackedMatrix(std::size_t m, std::size_t n) {
  // Called only for its exception: the product must fit in size_t so that mxGetNumberOfElements
  // can report it, even though no elements are allocated.
  CheckedProduct(m, n);
  Array array = NewArray(mxDOUBLE_CLASS, m, n);
  array->backed = false;
  return array;
}

Array Struct(std::size_t m, std::size_t n, std::vector<std::string> fieldNames) {
  Array array = NewArray(mxSTRUCT_CLASS, m, n);
  // One slot per element and field, all null at first: a 2 x 3 struct array with 4 fields gets 24.
  // Both multiplications are checked for overflow.
  array->fields.resize(CheckedProduct(CheckedProduct(m, n), fieldNames.size()));
  array->fieldNames = std::move(fieldNames);
  return array;
}

void SetField(mxArray& structArray, std::size_t index, const std::string& name, Array value) {
  const std::optional<std::size_t> position = FieldPosition(structArray, index, name);
  if (!position) {
    throw std::invalid_argument("SetField: no field " + name + " at that index");
  }
  // Takes ownership of `value` and frees whatever the field held before.
  structArray.fields[*position] = std::move(value);
}

Array ScalarStruct(const std::vector<std::pair<std::string, double>>& fields) {
  std::vector<std::string> names;
  for (const auto& field : fields) {
    names.push_back(field.first);
  }
  Array array = Struct(1, 1, names);
  for (const auto& field : fields) {
    SetField(*array, 0, field.first, Scalar(field.second));
  }
  return array;
}

std::vector<double> Values(const mxArray& array) {
  if (array.classId == mxSTRUCT_CLASS || !array.backed) {
    throw std::invalid_argument("Values: the array holds no numeric elements");
  }
  return array.re;
}

CallResult CallMexEntry(MexEntry entry, int nlhs, const std::vector<const mxArray*>& inputs,
                        const CallHooks& hooks) {
  // A nested call would replace `current` and clear it on leaving, cutting the outer call off from
  // its context.
  if (current != nullptr) {
    throw std::logic_error("CallMex: a call is already running on this thread");
  }
  if (nlhs < 0) {
    throw std::invalid_argument("CallMex: nlhs must not be negative");
  }
  CallResult result;
  // With nlhs 0 there is still one slot, which the module may fill or leave null.
  const std::size_t slotCount = std::max<std::size_t>(static_cast<std::size_t>(nlhs), 1);
  std::vector<mxArray*> slots(slotCount + kGuardSlots, nullptr);
  // The entry point takes a pointer to modifiable pointers, so it gets a copy and cannot reorder
  // the caller's list.
  std::vector<const mxArray*> prhs(inputs);

  CallContext call;
  call.slots = slots.data();
  call.slotCount = slotCount;
  call.result = &result;
  call.hooks = &hooks;
  // Clears `current` on every way out, exceptions included. It is declared after `call` and so
  // destroyed before it, which keeps the pointer from outliving the context.
  struct Installed {
    explicit Installed(CallContext* c) { current = c; }
    ~Installed() { current = nullptr; }
    Installed(const Installed&) = delete;
    Installed& operator=(const Installed&) = delete;
  } installed(&call);

  // Stays false when an exception cut the module short, and then the slots are not turned into
  // outputs.
  bool ended = false;
  try {
    entry(nlhs, slots.data(), static_cast<int>(prhs.size()), prhs.data());
    ended = true;
  } catch (const ErrorExit&) {
  } catch (const Misuse& misuse) {
    // Misuse does not derive from std::exception, so it needs its own handler. ErrorExit needs no
    // action because ErrorExitWith has already filled in the result.
    result.misuse = misuse.what;
  } catch (const std::exception& e) {
    result.misuse = std::string("an exception escaped mexFunction: ") + e.what();
  } catch (...) {
    result.misuse = "an exception of unknown type escaped mexFunction";
  }

  // Runs after an error exit too. With nlhs 2 the module has slots 0 and 1, and a pointer found in
  // slots 2 to 5 is reported.
  for (std::size_t i = slotCount; i < slots.size() && !result.misuse; ++i) {
    if (slots[i] != nullptr) {
      result.misuse = "an array was stored in plhs[" + std::to_string(i) + "], past the " +
                      std::to_string(slotCount) + " slot(s) the host gave";
    }
  }
  if (ended && !result.misuse) {
    for (std::size_t i = 0; i < slotCount && !result.misuse; ++i) {
      if (slots[i] == nullptr) {
        if (nlhs > 0) {
          result.misuse = "output " + std::to_string(i) + " was not assigned";
        }
        // A null placeholder keeps outputs[i] matched to plhs[i].
        result.outputs.emplace_back();
        continue;
      }
      const auto owned = std::find_if(call.live.begin(), call.live.end(),
                                      [&](const Array& array) { return array.get() == slots[i]; });
      if (owned == call.live.end()) {
        result.misuse = "plhs[" + std::to_string(i) + "] holds an array this call did not create, or one stored twice";
        break;
      }
      result.outputs.push_back(std::move(*owned));
      // Erasing the entry is what exposes an array stored twice: the second slot with the same
      // pointer no longer finds it in `live`.
      call.live.erase(owned);
    }
    // What remains was neither returned, destroyed nor put into a field. It is freed when `call`
    // goes out of scope.
    result.freedAtEnd = static_cast<int>(call.live.size());
  }
  if (result.misuse) {
    // A misuse may be found after earlier slots were already moved over, so those arrays are freed
    // here.
    result.outputs.clear();
  }
  return result;
}

}  // namespace structpf::host

using structpf::host::Checked;
using structpf::host::Current;
using structpf::host::FieldPosition;
using structpf::host::Misuse;

extern "C" {

bool mxIsStruct(const mxArray* pm) { return Checked(pm, "mxIsStruct").classId == mxSTRUCT_CLASS; }

bool mxIsDouble(const mxArray* pm) { return Checked(pm, "mxIsDouble").classId == mxDOUBLE_CLASS; }

bool mxIsComplex(const mxArray* pm) { return Checked(pm, "mxIsComplex").complex; }

bool mxIsSparse(const mxArray* pm) { return Checked(pm, "mxIsSparse").sparse; }

// Needs only the sizes, so it also answers for unbacked arrays.
bool mxIsEmpty(const mxArray* pm) { return mxGetNumberOfElements(pm) == 0; }

const char* mxGetClassName(const mxArray* pm) {
  switch (Checked(pm, "mxGetClassName").classId) {
    case mxSTRUCT_CLASS:
      return "struct";
    case mxLOGICAL_CLASS:
      return "logical";
    case mxCHAR_CLASS:
      return "char";
    case mxDOUBLE_CLASS:
      return "double";
    case mxSINGLE_CLASS:
      return "single";
    case mxINT32_CLASS:
      return "int32";
    case mxUNKNOWN_CLASS:
      break;
  }
  return "unknown";
}

size_t mxGetM(const mxArray* pm) { return Checked(pm, "mxGetM").m; }

size_t mxGetN(const mxArray* pm) { return Checked(pm, "mxGetN").n; }

size_t mxGetNumberOfElements(const mxArray* pm) {
  const mxArray& array = Checked(pm, "mxGetNumberOfElements");
  return array.m * array.n;
}

// Returns null alike for an array that is no struct, an index or name that does not exist, and a
// field never set. The struct keeps ownership of what is returned.
mxArray* mxGetField(const mxArray* pm, mwIndex index, const char* fieldname) {
  const mxArray& array = Checked(pm, "mxGetField");
  if (fieldname == nullptr) {
    throw Misuse{"mxGetField was given a null field name"};
  }
  const std::optional<std::size_t> position = FieldPosition(array, index, fieldname);
  return position ? array.fields[*position].get() : nullptr;
}

// Works for any numeric class because elements are held as doubles, and gives the real part of a
// complex array.
double mxGetScalar(const mxArray* pm) {
  const mxArray& array = Checked(pm, "mxGetScalar");
  if (array.classId == mxSTRUCT_CLASS || !array.backed) {
    throw Misuse{"mxGetScalar of an array whose elements the host does not hold"};
  }
  if (array.re.empty()) {
    throw Misuse{"mxGetScalar of an empty array"};
  }
  return array.re[0];
}

double* mxGetPr(const mxArray* pm) {
  const mxArray& array = Checked(pm, "mxGetPr");
  // Other numeric classes are refused although `re` holds their values as doubles, so a module
  // that skips its class check is noticed.
  if (array.classId != mxDOUBLE_CLASS || !array.backed) {
    throw Misuse{"mxGetPr of an array that holds no full double data"};
  }
  // Inputs are the caller's and read-only to the module, but the interface
  // hands out one pointer type for inputs and outputs alike.
  return const_cast<double*>(array.re.data());
}

mxArray* mxCreateDoubleMatrix(mwSize m, mwSize n, mxComplexity flag) {
  // Matrix without values gives zeros. Sizes whose product overflows make it throw
  // std::length_error, which CreateInCall turns into the error exit.
  return structpf::host::CreateInCall("mxCreateDoubleMatrix", [&] {
    Array array = structpf::host::Matrix(m, n);
    if (flag == mxCOMPLEX) {
      array->complex = true;
      array->im.assign(array->re.size(), 0.0);
    }
    return array;
  });
}

mxArray* mxCreateStructMatrix(mwSize m, mwSize n, int nfields, const char** fieldnames) {
  // Checked first so that a call from outside the host is reported as such, before the arguments
  // are judged.
  Current("mxCreateStructMatrix");
  if (nfields < 0 || (nfields > 0 && fieldnames == nullptr)) {
    throw Misuse{"mxCreateStructMatrix was given no field names"};
  }
  std::vector<std::string> names;
  for (int f = 0; f < nfields; ++f) {
    if (fieldnames[f] == nullptr) {
      throw Misuse{"mxCreateStructMatrix was given a null field name"};
    }
    // The names are copied, so the module's strings need not outlive this call.
    names.emplace_back(fieldnames[f]);
  }
  return structpf::host::CreateInCall("mxCreateStructMatrix",
                                      [&] { return structpf::host::Struct(m, n, std::move(names)); });
}

void mxSetField(mxArray* pm, mwIndex index, const char* fieldname, mxArray* value) {
  structpf::host::CallContext& call = Current("mxSetField");
  Checked(pm, "mxSetField");
  mxArray& structArray = *pm;
  if (fieldname == nullptr) {
    throw Misuse{"mxSetField was given a null field name"};
  }
  const std::optional<std::size_t> position = FieldPosition(structArray, index, fieldname);
  if (!position) {
    throw Misuse{std::string("mxSetField of a field that the struct element does not have: ") + fieldname};
  }
  const auto owned =
      std::find_if(call.live.begin(), call.live.end(), [&](const Array& array) { return array.get() == value; });
  // `live` holds neither inputs, null, nor arrays already set into a field, so the lookup rejects
  // all three. Arrays in an output slot are still live and need the separate search, and a struct
  // cannot become its own field.
  if (value == pm || owned == call.live.end() ||
      std::find(call.slots, call.slots + call.slotCount, value) != call.slots + call.slotCount) {
    throw Misuse{"mxSetField of an array this call did not create, or one already stored or set"};
  }
  // From here the struct owns the value, and a previous value of the field is freed. The value no
  // longer counts as held: a struct returned with one scalar set gives created 2, destroyed 0,
  // freedAtEnd 0.
  structArray.fields[*position] = std::move(*owned);
  call.live.erase(owned);
}

void mxDestroyArray(mxArray* pm) {
  structpf::host::CallContext& call = Current("mxDestroyArray");
  // Destroying null does nothing and is not counted.
  if (pm == nullptr) {
    return;
  }
  const auto owned =
      std::find_if(call.live.begin(), call.live.end(), [&](const Array& array) { return array.get() == pm; });
  if (owned == call.live.end()) {
    throw Misuse{"mxDestroyArray of an array this call did not create, or one destroyed twice"};
  }
  // Refused because the slot would be left pointing at freed memory, which the end of the call
  // would then look up.
  if (std::find(call.slots, call.slots + call.slotCount, pm) != call.slots + call.slotCount) {
    throw Misuse{"mxDestroyArray of an array stored in an output slot"};
  }
  // Erasing the owner frees the array together with any field values, yet `destroyed` goes up by
  // one only.
  call.live.erase(owned);
  ++call.result->destroyed;
}

int mexPrintf(const char* format, ...) {
  structpf::host::CallContext& call = Current("mexPrintf");
  std::va_list args;
  va_start(args, format);
  structpf::host::Formatted formatted(format, args);
  va_end(args);
  // Taken only after va_end, since this may throw. A failed format leaves `printed` unchanged.
  std::string text = formatted.Take();
  call.result->printed += text;
  return static_cast<int>(text.size());
}

// The message is used as it stands, with no format applied, so a percent sign in it is kept.
void mexErrMsgTxt(const char* message) { structpf::host::ErrorExitWith(std::string(), message); }

void mexErrMsgIdAndTxt(const char* identifier, const char* format, ...) {
  Current("mexErrMsgIdAndTxt");
  std::va_list args;
  va_start(args, format);
  structpf::host::Formatted formatted(format, args);
  va_end(args);
  // A format that cannot be applied throws Misuse here, so the call ends as a misuse and no error
  // message is recorded.
  std::string text = formatted.Take();
  structpf::host::ErrorExitWith(identifier, std::move(text));
}

// Unlike the error functions it returns to the module, and the call goes on.
void mexWarnMsgTxt(const char* message) {
  Current("mexWarnMsgTxt").result->warnings.push_back(structpf::host::Message{std::string(), message});
}

void mexWarnMsgIdAndTxt(const char* identifier, const char* format, ...) {
  structpf::host::CallContext& call = Current("mexWarnMsgIdAndTxt");
  std::va_list args;
  va_start(args, format);
  structpf::host::Formatted formatted(format, args);
  va_end(args);
  std::string text = formatted.Take();
  call.result->warnings.push_back(structpf::host::Message{identifier, std::move(text)});
}

}  // extern "C"
