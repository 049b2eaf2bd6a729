/*
 * Sends the replaced forms of operator new through one shared counter, and the matching deletes to
 * free. A test sets the target, runs its code, then reads the count.
 */
#include "alloc_fault.h"

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <new>

namespace {

std::atomic<long long> fail_at{0};
std::atomic<long long> count{0};

// nullptr for the allocation that is to fail.
void* Allocate(std::size_t n) {
  // fetch_add returns the old count, so numbering starts at 1 and a target of 0 matches nothing.
  // With target 3, the call that finds 2 fails, whichever thread makes it.
  if (count.fetch_add(1) + 1 == fail_at.load()) return nullptr;
  // malloc(0) may return null, which would pass for a failure.
  return std::malloc(n > 0 ? n : 1);
}

void* AllocateOrThrow(std::size_t n) {
  void* p = Allocate(n);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}

}  // namespace

namespace alloc_fault {

void FailAllocation(long long n) {
  // Two separate stores: call this while no other thread allocates.
  count = 0;
  fail_at = n;
}

long long Allocations() { return count.load(); }

}  // namespace alloc_fault

void* operator new(std::size_t n) { return AllocateOrThrow(n); }
void* operator new[](std::size_t n) { return AllocateOrThrow(n); }
void* operator new(std::size_t n, const std::nothrow_t&) noexcept { return Allocate(n); }
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept { return Allocate(n); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
