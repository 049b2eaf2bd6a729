#ifndef PLEXA_RESERVE_H
#define PLEXA_RESERVE_H

#include <sys/mman.h>

#include <cstddef>
#include <cstdint>
#include <vector>

// Reserves room for n elements and asks for the big lists to live on huge
// pages: far fewer page faults while they fill. A list of a few huge pages
// or more gets room for a whole number of them: glibc maps a block that
// big on its own, 32 bytes of it its bookkeeping, and the kernel places a
// mapping of whole huge pages on a huge-page boundary, so that none of its
// pages is left to small ones. The kernel may say no; nothing else changes.
template <typename T>
void ReserveHuge(std::vector<T>* v, std::size_t n) {
  const std::size_t huge = std::size_t(2) << 20;
  const std::size_t bookkeeping = 32;
  if (n <= v->capacity()) return;  // the room there is was advised when it was made
  if (n <= SIZE_MAX / sizeof(T) - huge && n * sizeof(T) >= 2 * huge)
    n = ((n * sizeof(T) + bookkeeping + huge - 1) / huge * huge - bookkeeping) / sizeof(T);
  v->reserve(n);
  if (v->capacity() * sizeof(T) < 2 * huge) return;
  const std::uintptr_t page = 4096;
  const std::uintptr_t b = reinterpret_cast<std::uintptr_t>(v->data()) & ~(page - 1);
  const std::uintptr_t e = (reinterpret_cast<std::uintptr_t>(v->data() + v->capacity()) + page - 1) & ~(page - 1);
  ::madvise(reinterpret_cast<void*>(b), e - b, MADV_HUGEPAGE);
  // glibc's bookkeeping took the first page as a small one before the
  // advice: that huge page is made now, while it holds next to nothing.
  // (Linux 6.1 and later; glibc 2.36 does not name the advice yet.)
  const int collapse = 25;  // MADV_COLLAPSE
  if ((b & (huge - 1)) == 0) ::madvise(reinterpret_cast<void*>(b), huge, collapse);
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
