// structpf: the particle filter of the structural credit model from the
// command line. Parses, reads, calls the library layers, writes.
//
// Exit codes: 0 success; 1 a run that failed (a failed inversion, a failed
// write, no memory); 2 bad usage or bad input, refused before any work.

#include <csignal>
#include <cstdio>
#include <exception>
#include <new>
#include <system_error>

#include <CLI/CLI.hpp>

#include "commands.hpp"
#include "data/atomic_file.hpp"
#include "data/input_error.hpp"
#include "flags.hpp"
#include "model/console.hpp"
#include "model/errors.hpp"
#include "output.hpp"
#include "terminal.hpp"

namespace {

constexpr int kFailed = 1;
constexpr int kBadUsage = 2;

void Error(const char* message) { std::fprintf(stderr, "structpf: %s\n", message); }

// Ctrl-C, a kill or a lost terminal: remove the temporaries of the output
// files, then end as the signal would have.
extern "C" void OnTerminatingSignal(int signal) {
  structpf::RemovePendingTemporaries();
  std::signal(signal, SIG_DFL);
  std::raise(signal);
}

}  // namespace

int main(int argc, char** argv) {
  using namespace structpf::cli;
  // A closed pipe on standard output is a failed write, reported, not a
  // signal that ends the program silently.
  std::signal(SIGPIPE, SIG_IGN);
  for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
    std::signal(signal, OnTerminatingSignal);
  }

  CLI::App app{"structpf: a particle filter for a structural credit model (equity as a call on the assets)"};
  app.require_subcommand(1);
  app.footer(
      "Run 'structpf SUBCOMMAND --help' for the flags and an example. The main job:\n"
      "  structpf demo");
  FilterOptions filter;
  SimulateOptions simulate;
  EstimateOptions estimate;
  StudyOptions study;
  DemoOptions demo;
  CLI::App* filterCmd = AddFilterCommand(app, filter);
  CLI::App* simulateCmd = AddSimulateCommand(app, simulate);
  CLI::App* estimateCmd = AddEstimateCommand(app, estimate);
  CLI::App* studyCmd = AddStudyCommand(app, study);
  CLI::App* demoCmd = AddDemoCommand(app, demo);
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    const int code = app.exit(e);
    return code == 0 ? 0 : kBadUsage;
  }

  StandardErrorConsole console;
  const structpf::ScopedConsole installed(console);
  try {
    int code = 0;
    if (filterCmd->parsed()) {
      code = RunFilterCommand(filter);
    } else if (simulateCmd->parsed()) {
      code = RunSimulateCommand(simulate);
    } else if (estimateCmd->parsed()) {
      code = RunEstimateCommand(estimate);
    } else if (studyCmd->parsed()) {
      code = RunStudyCommand(study);
    } else if (demoCmd->parsed()) {
      code = RunDemoCommand(demo);
    }
    FlushStdout();
    return code;
  } catch (const UsageError& e) {
    Error(e.what());
    return kBadUsage;
  } catch (const structpf::InputError& e) {
    Error(e.what());
    return kBadUsage;
  } catch (const structpf::BracketError& e) {
    // Its three values are on standard error already, as the module prints them.
    Error(e.what());
    return kFailed;
  } catch (const std::bad_alloc&) {
    Error("out of memory");
    return kFailed;
  } catch (const std::exception& e) {
    Error(e.what());
    return kFailed;
  }
}
