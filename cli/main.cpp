// structpf: the particle filter of the structural credit model from the
// command line. Parses, reads, calls the library layers, writes.
//
// Exit codes: 0 success; 1 a run that failed (a failed inversion, a failed
// write, no memory); 2 bad usage or bad input, refused before any work. A
// reader that closes the pipe the output goes to ends the program quietly by
// SIGPIPE, as it ends the standard tools (status 141 in a shell).

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <new>
#include <regex>
#include <string>
#include <system_error>
#include <vector>

#include <CLI/CLI.hpp>

#include "commands.hpp"
#include "data/input_error.hpp"
#include "data/output_file.hpp"
#include "flags.hpp"
#include "man_page.hpp"
#include "model/console.hpp"
#include "model/errors.hpp"
#include "output.hpp"
#include "terminal.hpp"

namespace {

constexpr int kFailed = 1;
constexpr int kBadUsage = 2;
const std::string kVersion = std::string("structpf ") + STRUCTPF_VERSION;

void Error(const std::string& message) { std::fprintf(stderr, "structpf: %s\n", message.c_str()); }

// Ctrl-C, a kill or a lost terminal: remove the temporaries of the output
// files, then end as the signal would have.
extern "C" void OnTerminatingSignal(int signal) {
  structpf::RemovePendingTemporaries();
  std::signal(signal, SIG_DFL);
  std::raise(signal);
}

// The reader of standard output or of a stream given to --out has closed it:
// nothing more is wanted, which is no error to report. Called once the
// output files' destructors have removed their temporaries.
[[noreturn]] void EndByClosedPipe() {
  std::signal(SIGPIPE, SIG_DFL);
  std::raise(SIGPIPE);
  std::_Exit(128 + SIGPIPE);  // where SIGPIPE is blocked
}

// CLI11's words for a flag given twice ("--seed: At Most 1 required but
// received 2") said plainly; any other message as it is.
std::string Reworded(const std::string& message) {
  static const std::regex repeated("(.*): At Most 1 required but received ([0-9]+)");
  std::smatch match;
  if (std::regex_match(message, match, repeated)) {
    return match[1].str() + ": given " + match[2].str() + " times; expected it once";
  }
  return message;
}

// The first option of `sub` given an empty value ("--out ''", as an unset
// shell variable gives), which the commands would take for one left out:
// rows on standard output, the default column, the maturity as horizon.
const CLI::Option* GivenEmpty(const CLI::App& sub) {
  for (const CLI::Option* option : sub.get_options()) {
    for (const std::string& value : option->results()) {
      if (option->get_type_size_min() > 0 && value.empty()) {
        return option;
      }
    }
  }
  return nullptr;
}

// The edit distance of two names (insertions, deletions, substitutions and
// swaps of neighbours, each 1: the optimal string alignment distance), for the
// flag a typo most likely meant.
std::size_t EditDistance(const std::string& a, const std::string& b) {
  std::vector<std::vector<std::size_t>> d(a.size() + 1, std::vector<std::size_t>(b.size() + 1));
  for (std::size_t i = 0; i <= a.size(); ++i) {
    d[i][0] = i;
  }
  for (std::size_t j = 0; j <= b.size(); ++j) {
    d[0][j] = j;
  }
  for (std::size_t i = 1; i <= a.size(); ++i) {
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const std::size_t cost = a[i - 1] == b[j - 1] ? 0 : 1;
      d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + cost});
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) {
        d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
      }
    }
  }
  return d[a.size()][b.size()];
}

// A flag `sub` does not have, as the first of its arguments that names one
// ("--partciles 300"), with the closest flag it has: CLI11 would first report
// the flag the typo stood for as missing, without naming the typo.
std::string UnknownFlag(const CLI::App& sub, int argc, char** argv) {
  for (int i = 2; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--") {
      break;
    }
    if (arg.size() < 3 || arg.compare(0, 2, "--") != 0) {
      continue;
    }
    const std::string name = arg.substr(0, arg.find('='));
    if (sub.get_option_no_throw(name) != nullptr) {
      continue;
    }
    std::string closest;
    std::size_t best = std::string::npos;
    for (const CLI::Option* option : sub.get_options()) {
      for (const std::string& known : option->get_lnames()) {
        // A flag the name begins is as near as can be.
        const std::size_t d = known.compare(0, name.size() - 2, name, 2) == 0 ? 0 : EditDistance(name, "--" + known);
        if (d < best) {
          best = d;
          closest = "--" + known;
        }
      }
    }
    // Beyond a third of the name, the closest flag is no longer a likely
    // meaning.
    const bool near = best <= std::max<std::size_t>(2, name.size() / 3);
    return name + ": not a flag of " + sub.get_name() + (near ? "; did you mean " + closest + "?" : "");
  }
  return "";
}

class Program {
 public:
  Program() : app_("structpf: a particle filter for a structural credit model (equity as a call on the assets)") {
    app_.name("structpf");
    app_.require_subcommand(1);
    app_.set_version_flag("--version", kVersion, "print the version and exit");
    app_.footer(
        "Run 'structpf help SUBCOMMAND' for the flags of one and an example. The main job:\n"
        "  structpf demo");
    filter_ = structpf::cli::AddFilterCommand(app_, filterOptions_);
    simulate_ = structpf::cli::AddSimulateCommand(app_, simulateOptions_);
    estimate_ = structpf::cli::AddEstimateCommand(app_, estimateOptions_);
    sample_ = structpf::cli::AddSampleCommand(app_, sampleOptions_);
    prepare_ = structpf::cli::AddPrepareCommand(app_, prepareOptions_);
    merge_ = structpf::cli::AddMergeCommand(app_, mergeOptions_);
    study_ = structpf::cli::AddStudyCommand(app_, studyOptions_);
    demo_ = structpf::cli::AddDemoCommand(app_, demoOptions_);
    help_ = app_.add_subcommand("help", "Print this help, or the help of one subcommand");
    help_->add_option("SUBCOMMAND", helpTopic_, "the subcommand to describe")->type_name("NAME");
    help_->add_flag("--man", helpMan_, "print the help of the program and of every subcommand as one manual page (roff)");
  }

  // The exit code of the parse where it ends the program (a refusal, --help,
  // --version), else -1.
  int Parse(int argc, char** argv) {
    if (argc < 2) {
      Error("no subcommand given; expected one of " + Subcommands());
      return kBadUsage;
    }
    const std::string first = argv[1];
    if (first.front() != '-' && Find(first) == nullptr) {
      Error("'" + first + "' is not a subcommand; expected one of " + Subcommands());
      return kBadUsage;
    }
    if (const CLI::App* sub = Find(first)) {
      const std::string unknown = UnknownFlag(*sub, argc, argv);
      if (!unknown.empty()) {
        Error(unknown);
        Error("run 'structpf help " + sub->get_name() + "' for its flags");
        return kBadUsage;
      }
    }
    try {
      app_.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
      if (e.get_exit_code() == 0) {
        return app_.exit(e);  // --help or --version, on standard output
      }
      Error(Reworded(e.what()));
      for (CLI::App* sub : All()) {
        if (sub->parsed()) {
          Error("run 'structpf help " + sub->get_name() + "' for its flags");
        }
      }
      return kBadUsage;
    }
    for (CLI::App* sub : All()) {
      if (const CLI::Option* empty = sub->parsed() ? GivenEmpty(*sub) : nullptr) {
        Error(empty->get_name() + ": given an empty value; expected " + empty->get_type_name());
        Error("run 'structpf help " + sub->get_name() + "' for its flags");
        return kBadUsage;
      }
    }
    return -1;
  }

  int Run() const {
    using namespace structpf::cli;
    if (filter_->parsed()) {
      return RunFilterCommand(filterOptions_);
    }
    if (simulate_->parsed()) {
      return RunSimulateCommand(simulateOptions_);
    }
    if (estimate_->parsed()) {
      return RunEstimateCommand(estimateOptions_);
    }
    if (sample_->parsed()) {
      return RunSampleCommand(sampleOptions_);
    }
    if (prepare_->parsed()) {
      return RunPrepareCommand(prepareOptions_);
    }
    if (merge_->parsed()) {
      return RunMergeCommand(mergeOptions_);
    }
    if (study_->parsed()) {
      return RunStudyCommand(studyOptions_);
    }
    if (demo_->parsed()) {
      return RunDemoCommand(demoOptions_);
    }
    return Help();
  }

 private:
  std::vector<CLI::App*> All() const {
    return {filter_, simulate_, estimate_, sample_, prepare_, merge_, study_, demo_, help_};
  }

  CLI::App* Find(const std::string& name) const {
    for (CLI::App* sub : All()) {
      if (sub->get_name() == name) {
        return sub;
      }
    }
    return nullptr;
  }

  std::string Subcommands() const {
    std::string names;
    for (const CLI::App* sub : All()) {
      names += (names.empty() ? "" : ", ") + sub->get_name();
    }
    return names;
  }

  int Help() const {
    if (helpMan_) {
      if (!helpTopic_.empty()) {
        throw structpf::cli::UsageError("help: --man writes the page of every subcommand; expected no SUBCOMMAND with it");
      }
      structpf::cli::WriteStdout(structpf::cli::ManPage(app_, kVersion));
      return 0;
    }
    if (helpTopic_.empty()) {
      // Not app_.help(), which describes the subcommand parsed: help itself.
      structpf::cli::WriteStdout(app_.get_formatter()->make_help(&app_, app_.get_name(), CLI::AppFormatMode::Normal));
      return 0;
    }
    const CLI::App* sub = Find(helpTopic_);
    if (sub == nullptr) {
      throw structpf::cli::UsageError("help: '" + helpTopic_ + "' is not a subcommand; expected one of " +
                                      Subcommands());
    }
    structpf::cli::WriteStdout(sub->help(app_.get_name()));
    return 0;
  }

  CLI::App app_;
  structpf::cli::FilterOptions filterOptions_;
  structpf::cli::SimulateOptions simulateOptions_;
  structpf::cli::EstimateOptions estimateOptions_;
  structpf::cli::SampleOptions sampleOptions_;
  structpf::cli::PrepareOptions prepareOptions_;
  structpf::cli::MergeOptions mergeOptions_;
  structpf::cli::StudyOptions studyOptions_;
  structpf::cli::DemoOptions demoOptions_;
  std::string helpTopic_;
  bool helpMan_ = false;
  CLI::App* filter_;
  CLI::App* simulate_;
  CLI::App* estimate_;
  CLI::App* sample_;
  CLI::App* prepare_;
  CLI::App* merge_;
  CLI::App* study_;
  CLI::App* demo_;
  CLI::App* help_;
};

}  // namespace

int main(int argc, char** argv) {
  // A write to a closed pipe fails with EPIPE rather than ending the program
  // at once, so that the output files' temporaries are removed first.
  std::signal(SIGPIPE, SIG_IGN);
  for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
    std::signal(signal, OnTerminatingSignal);
  }

  Program program;
  const int parsed = program.Parse(argc, argv);
  if (parsed >= 0) {
    return parsed;
  }

  structpf::cli::StandardErrorConsole console;
  const structpf::ScopedConsole installed(console);
  try {
    const int code = program.Run();
    structpf::cli::FlushStdout();
    return code;
  } catch (const structpf::cli::UsageError& e) {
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
  } catch (const std::system_error& e) {
    if (e.code() == std::errc::broken_pipe) {
      EndByClosedPipe();
    }
    Error(e.what());
    return kFailed;
  } catch (const std::exception& e) {
    Error(e.what());
    return kFailed;
  }
}
