/*
 * Carries what a call printed or warned over to Python: repeated warnings are dropped on arrival,
 * and the flush writes the printed text before it issues the warnings in the order they came.
 */
#include "run_unlocked.hpp"

#include <algorithm>

namespace py = pybind11;

namespace structpf::python {

void CollectingConsole::Warn(const char* text) {
  if (std::find(warnings_.begin(), warnings_.end(), text) == warnings_.end()) {
    warnings_.emplace_back(text);
  }
}

void CollectingConsole::Flush() const {
  if (!printed_.empty()) {
    const py::object out = py::module_::import("sys").attr("stdout");
    // sys.stdout can be None, for example in a process without a console; the text is then
    // dropped.
    if (!out.is_none()) {
      out.attr("write")(printed_);
      out.attr("flush")();
    }
  }
  for (const std::string& text : warnings_) {
    WarnMaxIter(text);
  }
}

bool OnMainThread() {
  const py::module_ threading = py::module_::import("threading");
  return threading.attr("current_thread")().is(threading.attr("main_thread")());
}

}  // namespace structpf::python
