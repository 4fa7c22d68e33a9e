/*
 * Starts the program under test as a child process, collects its output and wait status, and
 * builds input panels by running that same program. Every start goes through Spawn, which consumes
 * the file actions its caller prepared; callers differ in where standard output goes: capture
 * files, files of the caller's choosing, or a pipe. WaitFor reaps the child and hands back the raw
 * status, which only RunBehind decodes into an exit code. A pid from StartStructpf must still be
 * passed to WaitFor.
 */
#include "run_program.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <stdexcept>

#include "data/csv.hpp"
#include "data/dates.hpp"
#include "data/test_dir.hpp"

extern char** environ;

namespace structpf_test {

namespace {

// The program, behind `prefix`: a program found on PATH that runs it.
pid_t Spawn(const std::vector<std::string>& args, posix_spawn_file_actions_t* actions,
            const std::vector<std::string>& prefix = {}) {
  std::vector<std::string> argvText = prefix;
  argvText.push_back(STRUCTPF_PROGRAM);
  argvText.insert(argvText.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // By reference, because argv points into the strings of argvText itself; that vector must not
  // change again before the spawn call returns.
  for (std::string& a : argvText) {
    argv.push_back(a.data());
  }
  argv.push_back(nullptr);
  pid_t pid = 0;
  const int spawned = posix_spawnp(&pid, argv[0], actions, nullptr, argv.data(), environ);
  // Freed before the check so that the throwing path releases it too; callers must not touch their
  // actions after Spawn.
  posix_spawn_file_actions_destroy(actions);
  if (spawned != 0) {
    throw std::runtime_error("cannot start " + argvText.front());
  }
  return pid;
}

pid_t StartBehind(const std::vector<std::string>& prefix, const std::vector<std::string>& args,
                  const std::string& outPath, const std::string& errPath) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  return Spawn(args, &actions, prefix);
}

ProgramResult RunBehind(const std::vector<std::string>& prefix, const std::vector<std::string>& args) {
  const TestDir capture;
  const std::string outPath = capture.Path("stdout");
  const std::string errPath = capture.Path("stderr");
  // The wait comes before both reads, as the files are complete only once the child has ended.
  const int status = WaitFor(StartBehind(prefix, args, outPath, errPath));
  return ProgramResult{WIFEXITED(status) ? WEXITSTATUS(status) : -1, ReadFile(outPath), ReadFile(errPath)};
}

// Whether a program of this name is on PATH.
bool OnPath(const std::string& name) {
  const char* path = std::getenv("PATH");
  for (std::string rest = path != nullptr ? path : ""; !rest.empty();) {
    const std::size_t colon = rest.find(':');
    // With no colon left, substr(0, npos) yields the whole remainder, so the last entry is tested
    // before rest becomes empty and ends the loop.
    const std::string dir = rest.substr(0, colon);
    if (::access((dir + "/" + name).c_str(), X_OK) == 0) {
      return true;
    }
    rest = colon == std::string::npos ? "" : rest.substr(colon + 1);
  }
  return false;
}

}  // namespace

pid_t StartStructpf(const std::vector<std::string>& args, const std::string& outPath, const std::string& errPath) {
  return StartBehind({}, args, outPath, errPath);
}

int RunStructpfIntoShortReader(const std::vector<std::string>& args, std::size_t bytes, std::string& err) {
  const TestDir capture;
  const std::string errPath = capture.Path("stderr");
  int ends[2];
  // Close-on-exec keeps the child from inheriting the read end, which would stop its writes from
  // failing once the parent closes. The dup2 copy on standard output does not carry the flag and
  // survives.
  if (pipe2(ends, O_CLOEXEC) != 0) {
    throw std::runtime_error("pipe failed");
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, ends[1], STDOUT_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  const pid_t pid = Spawn(args, &actions);
  // While the parent holds a write end, read would never report end of file for a child that
  // prints fewer than `bytes`.
  close(ends[1]);
  std::string taken(bytes, '\0');
  for (std::size_t got = 0; got < bytes;) {
    const ssize_t n = read(ends[0], taken.data() + got, bytes - got);
    if (n <= 0) {
      break;
    }
    got += static_cast<std::size_t>(n);
  }
  // Closed before the wait: a child blocked on a full pipe would otherwise never end, and the wait
  // would hang.
  close(ends[0]);
  const int status = WaitFor(pid);
  err = ReadFile(errPath);
  return status;
}

int WaitFor(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) {
      throw std::runtime_error("waitpid failed");
    }
  }
  return status;
}

ProgramResult RunStructpf(const std::vector<std::string>& args) { return RunBehind({}, args); }

std::optional<ProgramResult> RunStructpfAs(uid_t uid, gid_t gid, const std::vector<std::string>& args) {
  if (::geteuid() != 0 || !OnPath("setpriv")) {
    return std::nullopt;
  }
  return RunBehind({"setpriv", "--reuid=" + std::to_string(uid), "--regid=" + std::to_string(gid), "--clear-groups"},
                   args);
}

std::string Day(int k) { return structpf::FormatDate(structpf::Date::FromCivil({2020, 1, 1}) + k); }

std::string WriteSimulatedPanel(const TestDir& dir, int firms, int nObs) {
  std::string panel = "firm,date,equity,debt,maturity\n";
  for (int f = 0; f < firms; ++f) {
    // The same file serves each firm in turn, so it is read into the panel before the next run
    // replaces it.
    const std::string one = dir.Path("sim.csv");
    const auto r = RunStructpf({"simulate", "--sigma", "0.25", "--r", "0.03", "--mu", "0.08", "--dt", "0.004",
                                "--delta", "0.02", "--asset-value", "100", "--debt", "80", "--maturity", "1",
                                "--observations", std::to_string(nObs), "--seed", std::to_string(40 + f), "--out",
                                one});
    if (r.exitCode != 0) {
      throw std::runtime_error("simulate failed: " + r.err);
    }
    const structpf::CsvTable t = structpf::ReadCsv(one);
    for (std::size_t k = 0; k < t.rows.size(); ++k) {
      const auto& c = t.rows[k].fields;
      // The simulator's first column is dropped for a date by row number: row 39 becomes
      // 2020-02-09.
      panel += "F" + std::to_string(f) + "," + Day(static_cast<int>(k)) + "," + c[1] + "," + c[2] + "," + c[3] + "\n";
    }
  }
  return dir.Write("panel.csv", panel);
}

}  // namespace structpf_test
