#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

namespace structpf_test {

struct ProgramResult {
  int exitCode;  // -1 when the program did not exit normally
  std::string out;
  std::string err;
};

// Runs the structpf program with the arguments (no shell), standard input
// empty, standard output and error captured (not a terminal, so no progress
// line).
ProgramResult RunStructpf(const std::vector<std::string>& args);

// Runs the program as RunStructpf does, as the user `uid` of group `gid` and
// no other groups (through setpriv, which only root may ask). nullopt where
// no such run can be made: not root, or no setpriv.
std::optional<ProgramResult> RunStructpfAs(uid_t uid, gid_t gid, const std::vector<std::string>& args);

// Starts the program without waiting, standard output and error into the
// given files; returns its process id.
pid_t StartStructpf(const std::vector<std::string>& args, const std::string& outPath, const std::string& errPath);

// Runs the program with standard output into a pipe whose reader takes the
// first `bytes` and closes it, as `structpf ... | head -c BYTES` does;
// standard error into `err`. Returns the wait status.
int RunStructpfIntoShortReader(const std::vector<std::string>& args, std::size_t bytes, std::string& err);

// Waits for the process and returns its wait status.
int WaitFor(pid_t pid);

class TestDir;

// The date of observation k, YYYY-MM-DD: one a day from 2020-01-01.
std::string Day(int k);

// A panel of `firms` firms of `nObs` daily observations each, each
// simulated by the program (seeds 40, 41, ...), with a date column, written
// as firm,date,equity,debt,maturity to panel.csv in dir; its path.
std::string WriteSimulatedPanel(const TestDir& dir, int firms, int nObs);

}  // namespace structpf_test
