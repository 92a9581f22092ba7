// Replaces the global operator new and delete of the robustness tests with
// ones that keep the largest request (a reader that trusted a declared chunk
// size would ask for up to 4 GB here for a file of a few bytes) and the peak
// of the bytes held at once. Requests above a set size can be refused, as a
// system out of memory would.
#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <new>

#include "robust_util.h"

namespace {

std::atomic<std::size_t> largest{0};
std::atomic<std::size_t> refusedAbove{~std::size_t{0}};
std::atomic<std::size_t> held{0};
std::atomic<std::size_t> peak{0};

// Each block carries its size in front, so that a delete knows what it frees.
constexpr std::size_t kPrefix = alignof(std::max_align_t);

void Raise(std::atomic<std::size_t>& most, std::size_t value) {
  std::size_t seen = most.load();
  while (value > seen && !most.compare_exchange_weak(seen, value)) {
  }
}

void* Allocate(std::size_t size) noexcept {
  Raise(largest, size);
  if (size > refusedAbove.load()) return nullptr;
  auto* block = static_cast<unsigned char*>(std::malloc(kPrefix + size));
  if (block == nullptr) return nullptr;
  *reinterpret_cast<std::size_t*>(block) = size;
  Raise(peak, held += size);
  return block + kPrefix;
}

void Release(void* p) noexcept {
  if (p == nullptr) return;
  unsigned char* block = static_cast<unsigned char*>(p) - kPrefix;
  held -= *reinterpret_cast<std::size_t*>(block);
  std::free(block);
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
void ResetPeakHeld() { peak = held.load(); }
std::size_t PeakHeld() { return peak.load(); }
std::size_t Held() { return held.load(); }
}  // namespace robust

void* operator new(std::size_t size) { return AllocateOrThrow(size); }
void* operator new[](std::size_t size) { return AllocateOrThrow(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return Allocate(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return Allocate(size); }
void operator delete(void* p) noexcept { Release(p); }
void operator delete[](void* p) noexcept { Release(p); }
void operator delete(void* p, std::size_t) noexcept { Release(p); }
void operator delete[](void* p, std::size_t) noexcept { Release(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { Release(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { Release(p); }
