/*
 * Runs gnuplot as a child process and collects its plot, and quotes strings for use in its
 * scripts. The script travels through a pipe to the child's standard input, while the image lands
 * in a temporary file that is read back after the child has ended. The sequence matters: spawn,
 * close the read end, write, close the write end, wait, then read.
 */
#include "gnuplot.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "data/descriptor.hpp"

extern char** environ;

namespace structpf::cli {
namespace {

// Ties the spawn actions to a scope, so that each early return destroys them. Copying is deleted
// because two owners would destroy the same actions.
class SpawnActions {
 public:
  SpawnActions() { posix_spawn_file_actions_init(&actions_); }
  ~SpawnActions() { posix_spawn_file_actions_destroy(&actions_); }
  SpawnActions(const SpawnActions&) = delete;
  SpawnActions& operator=(const SpawnActions&) = delete;
  posix_spawn_file_actions_t* get() { return &actions_; }

 private:
  posix_spawn_file_actions_t actions_;
};

}  // namespace

// For example, it's becomes 'it''s'.
std::string GnuplotQuoted(const std::string& text) {
  std::string quoted = "'";
  for (const char c : text) {
    quoted += c;
    if (c == '\'') {
      quoted += '\'';
    }
  }
  return quoted + "'";
}

PlotOutcome RunGnuplot(const std::string& script, std::string& image, std::string& error) {
  // gnuplot's standard output, the image, goes to an unnamed file rather than
  // a pipe: then the script can be written whole before anything is read,
  // however large both are.
  const std::unique_ptr<std::FILE, decltype(&std::fclose)> output(std::tmpfile(), &std::fclose);
  if (output == nullptr) {
    error = std::string("no file for gnuplot's output: ") + std::strerror(errno);
    return PlotOutcome::kFailed;
  }
  int ends[2];
  // Close-on-exec keeps the child from inheriting the write end, which would hold its own input
  // open forever. The copies made by dup2 do not carry the flag.
  if (::pipe2(ends, O_CLOEXEC) != 0) {
    error = std::string("no pipe to gnuplot: ") + std::strerror(errno);
    return PlotOutcome::kFailed;
  }
  Descriptor readEnd(ends[0]);
  Descriptor writeEnd(ends[1]);
  SpawnActions actions;
  posix_spawn_file_actions_adddup2(actions.get(), readEnd.get(), STDIN_FILENO);
  posix_spawn_file_actions_adddup2(actions.get(), ::fileno(output.get()), STDOUT_FILENO);
  std::string program = "gnuplot";
  char* argv[] = {program.data(), nullptr};
  pid_t pid = 0;
  // The error number is returned, not left in errno, hence strerror(spawned) below.
  const int spawned = ::posix_spawnp(&pid, program.c_str(), actions.get(), nullptr, argv, environ);
  if (spawned == ENOENT) {
    return PlotOutcome::kNotInstalled;
  }
  if (spawned != 0) {
    error = std::string("gnuplot could not be started: ") + std::strerror(spawned);
    return PlotOutcome::kFailed;
  }
  // With the parent's read end closed, a gnuplot that quits early makes the write fail instead of
  // block.
  readEnd.Close();
  const bool sent = WriteAll(writeEnd.get(), script);
  // Closing gives gnuplot its end of input; waiting first could leave both processes waiting for
  // each other.
  writeEnd.Close();
  int status = 0;
  // The child is waited for even if the write failed, so that it leaves no zombie. A wait
  // interrupted by a signal is repeated.
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) {
      error = std::string("waiting for gnuplot failed: ") + std::strerror(errno);
      return PlotOutcome::kFailed;
    }
  }
  if (!sent || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    error = "gnuplot did not finish the plot";
    return PlotOutcome::kFailed;
  }
  // Parent and child share one file offset, which gnuplot's output has moved forward.
  std::rewind(output.get());
  image.clear();
  char buffer[1 << 16];
  for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, output.get())) > 0;) {
    image.append(buffer, got);
  }
  // fread returns 0 both at the end and on an error; ferror tells them apart.
  if (std::ferror(output.get()) || image.empty()) {
    error = "gnuplot wrote no image";
    return PlotOutcome::kFailed;
  }
  return PlotOutcome::kDone;
}

}  // namespace structpf::cli
