#pragma once

#include <cstddef>

namespace structpf_test {

// Bytes of heap storage the program holds at this moment, as the allocator
// counts them: the sanitizer runtime's count of allocated bytes in the
// sanitizer build; otherwise the usable sizes of the blocks that operator new
// (replaced by support/counting_new.cpp, for this test binary) handed out and
// that were not yet released. Every block the core and our host obtain comes
// from operator new.
std::size_t HeapBytes();

// The number of leaks LeakSanitizer finds now (unreachable blocks); 0 where it
// is not built in.
int LeakCheck();

}  // namespace structpf_test
