#include "heap_bytes.hpp"

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define STRUCTPF_TEST_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define STRUCTPF_TEST_ASAN 1
#endif

#ifdef STRUCTPF_TEST_ASAN

#include <sanitizer/lsan_interface.h>

// Declared in the runtime's allocator interface, whose header gcc does not ship.
extern "C" std::size_t __sanitizer_get_current_allocated_bytes(void);

namespace structpf_test {

std::size_t HeapBytes() { return __sanitizer_get_current_allocated_bytes(); }

int LeakCheck() { return __lsan_do_recoverable_leak_check(); }

}  // namespace structpf_test

#else

#include "support/counting_new.hpp"

namespace structpf_test {

std::size_t HeapBytes() { return CurrentAllocations().liveBytes; }

int LeakCheck() { return 0; }

}  // namespace structpf_test

#endif
