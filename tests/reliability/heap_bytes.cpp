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

#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <new>

// glibc's own totals (mallinfo2) count blocks parked in its per-thread caches
// as in use, so they miss most small frees; the usable size of each block
// counts exactly.
namespace {

std::atomic<std::size_t> liveBytes{0};

void* Obtain(std::size_t size) {
  void* p = std::malloc(size == 0 ? 1 : size);
  if (p != nullptr) {
    liveBytes += malloc_usable_size(p);
  }
  return p;
}

void* ObtainAligned(std::size_t size, std::align_val_t align) {
  const auto a = static_cast<std::size_t>(align);
  void* p = std::aligned_alloc(a, ((size == 0 ? 1 : size) + a - 1) / a * a);
  if (p != nullptr) {
    liveBytes += malloc_usable_size(p);
  }
  return p;
}

void Release(void* p) noexcept {
  if (p != nullptr) {
    liveBytes -= malloc_usable_size(p);
    std::free(p);
  }
}

void* OrThrow(void* p) {
  if (p == nullptr) {
    throw std::bad_alloc();
  }
  return p;
}

}  // namespace

void* operator new(std::size_t size) { return OrThrow(Obtain(size)); }
void* operator new[](std::size_t size) { return OrThrow(Obtain(size)); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return Obtain(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return Obtain(size); }
void* operator new(std::size_t size, std::align_val_t align) { return OrThrow(ObtainAligned(size, align)); }
void* operator new[](std::size_t size, std::align_val_t align) { return OrThrow(ObtainAligned(size, align)); }
void* operator new(std::size_t size, std::align_val_t align, const std::nothrow_t&) noexcept {
  return ObtainAligned(size, align);
}
void* operator new[](std::size_t size, std::align_val_t align, const std::nothrow_t&) noexcept {
  return ObtainAligned(size, align);
}
void operator delete(void* p) noexcept { Release(p); }
void operator delete[](void* p) noexcept { Release(p); }
void operator delete(void* p, std::size_t) noexcept { Release(p); }
void operator delete[](void* p, std::size_t) noexcept { Release(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { Release(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { Release(p); }
void operator delete(void* p, std::align_val_t) noexcept { Release(p); }
void operator delete[](void* p, std::align_val_t) noexcept { Release(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { Release(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { Release(p); }
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept { Release(p); }
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept { Release(p); }

namespace structpf_test {

std::size_t HeapBytes() { return liveBytes.load(); }

int LeakCheck() { return 0; }

}  // namespace structpf_test

#endif
