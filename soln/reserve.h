#ifndef PLEXA_RESERVE_H
#define PLEXA_RESERVE_H

#include <sys/mman.h>

#include <cstddef>
#include <cstdint>
#include <vector>

// Reserves room for n elements and asks for the big lists to live on huge
// pages: far fewer page faults while they fill. The kernel may say no;
// nothing else changes.
template <typename T>
void ReserveHuge(std::vector<T>* v, std::size_t n) {
  v->reserve(n);
  const std::uintptr_t huge = std::uintptr_t(2) << 20;
  const std::uintptr_t b = (reinterpret_cast<std::uintptr_t>(v->data()) + huge - 1) & ~(huge - 1);
  const std::uintptr_t e = reinterpret_cast<std::uintptr_t>(v->data() + v->capacity()) & ~(huge - 1);
  if (e > b) ::madvise(reinterpret_cast<void*>(b), e - b, MADV_HUGEPAGE);
}

// Faults in the pages of [p, p + n) now, in the calling thread, where the
// kernel can (and does nothing where it cannot).
inline void Prefault(void* p, std::size_t n) {
#ifdef MADV_POPULATE_WRITE
  ::madvise(p, n, MADV_POPULATE_WRITE);
#else
  (void)p;
  (void)n;
#endif
}

#endif  // PLEXA_RESERVE_H
