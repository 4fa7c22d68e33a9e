#pragma once

// Running the core without the interpreter lock. What the core prints or
// warns during the run is collected and handed to Python (sys.stdout, the
// warnings module) once the lock is back.

#include <pybind11/pybind11.h>

#include <optional>
#include <string>
#include <vector>

#include "exceptions.hpp"
#include "model/console.hpp"
#include "model/errors.hpp"

namespace structpf::python {

// The console of one call: it only collects, because the core calls it while
// the interpreter lock is released.
class CollectingConsole final : public Console {
 public:
  void Print(const char* text) override { printed_ += text; }

  // A warning repeated inside one call (one per inversion that hits the pass
  // limit) is kept once.
  void Warn(const char* text) override;

  // Hands the collected text to Python; needs the interpreter lock. Printed
  // text goes through sys.stdout, so contextlib.redirect_stdout and test
  // capture see it; warnings go through the warnings module, so its filters
  // apply (and may turn them into exceptions).
  void Flush() const;

 private:
  std::string printed_;
  std::vector<std::string> warnings_;
};

// Whether this is the interpreter's main thread, the only one on which
// Python's signal handlers run (and so Ctrl-C can be seen); needs the lock.
bool OnMainThread();

// Runs `work` with the lock released and a CollectingConsole installed, then,
// with the lock back, hands the console's text to Python and turns a bracket
// failure into structpf.BracketError. Other exceptions pass through: those of
// the standard library become Python's (std::invalid_argument a ValueError,
// std::bad_alloc a MemoryError), and a Python exception raised inside `work`
// (under a reacquired lock) stays what it was.
template <class Work>
void RunUnlocked(Work&& work) {
  CollectingConsole console;
  std::optional<BracketError> bracketFailure;
  {
    pybind11::gil_scoped_release unlocked;
    const ScopedConsole installed(console);
    try {
      work();
    } catch (const BracketError& error) {
      bracketFailure = error;
    }
  }
  console.Flush();
  if (bracketFailure) {
    RaiseBracketError(*bracketFailure);
  }
}

}  // namespace structpf::python
