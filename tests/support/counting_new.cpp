#include "counting_new.hpp"

#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <new>

// Live bytes are the usable sizes of the blocks, which is what a release can
// take off again without knowing the size asked for. glibc's own totals
// (mallinfo2) would not do: they count blocks parked in its per-thread caches
// as in use, and so miss most small frees.
namespace {

std::atomic<long> liveBlocks{0};
std::atomic<long> totalBlocks{0};
std::atomic<std::size_t> liveBytes{0};
std::atomic<std::size_t> totalBytes{0};

void* Counted(void* p, std::size_t size) {
  if (p != nullptr) {
    ++liveBlocks;
    ++totalBlocks;
    liveBytes += malloc_usable_size(p);
    totalBytes += size;
  }
  return p;
}

void* Obtain(std::size_t size) { return Counted(std::malloc(size == 0 ? 1 : size), size); }

void* ObtainAligned(std::size_t size, std::align_val_t align) {
  const auto a = static_cast<std::size_t>(align);
  // aligned_alloc wants a size that is a multiple of the alignment.
  const std::size_t rounded = ((size == 0 ? 1 : size) + a - 1) / a * a;
  return Counted(std::aligned_alloc(a, rounded), size);
}

void Release(void* p) noexcept {
  if (p != nullptr) {
    --liveBlocks;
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

namespace structpf_test {

AllocationCounts CurrentAllocations() {
  return {liveBlocks.load(), totalBlocks.load(), liveBytes.load(), totalBytes.load()};
}

}  // namespace structpf_test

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
