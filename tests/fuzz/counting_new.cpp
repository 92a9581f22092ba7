// Replaces the global operator new and delete of the robustness tests with
// ones that keep the largest request: a reader that trusted a declared chunk
// size would ask for up to 4 GB here for a file of a few bytes. Requests
// above a set size can be refused, as a system out of memory would.
#include <atomic>
#include <cstdlib>
#include <new>

#include "robust_util.h"

namespace {

std::atomic<std::size_t> largest{0};
std::atomic<std::size_t> refusedAbove{~std::size_t{0}};

void* Allocate(std::size_t size) noexcept {
  std::size_t seen = largest.load();
  while (size > seen && !largest.compare_exchange_weak(seen, size)) {
  }
  if (size > refusedAbove.load()) return nullptr;
  return std::malloc(size == 0 ? 1 : size);
}

void* AllocateOrThrow(std::size_t size) {
  void* p = Allocate(size);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}

}  // namespace

namespace robust {
void ResetLargestAllocation() { largest = 0; }
std::size_t LargestAllocation() { return largest.load(); }
void RefuseAllocationsAbove(std::size_t size) { refusedAbove = size; }
}  // namespace robust

void* operator new(std::size_t size) { return AllocateOrThrow(size); }
void* operator new[](std::size_t size) { return AllocateOrThrow(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return Allocate(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return Allocate(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
