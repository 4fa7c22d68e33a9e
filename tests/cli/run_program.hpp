#pragma once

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

}  // namespace structpf_test
