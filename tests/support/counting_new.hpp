#pragma once

#include <cstddef>

// Link counting_new.cpp into a test binary of its own to replace the global
// operator new and delete (all forms) with ones that count; a binary can hold
// only one such replacement. Every other allocation of the process, the test
// framework's included, goes through them too, so read the counters just
// around the code under test.

namespace structpf_test {

struct AllocationCounts {
  long live;               // blocks obtained and not yet released
  long total;              // blocks obtained since the process started
  std::size_t liveBytes;   // usable sizes of the blocks not yet released
  std::size_t totalBytes;  // sizes asked for since the process started
};

AllocationCounts CurrentAllocations();

}  // namespace structpf_test
