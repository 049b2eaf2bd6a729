#ifndef PLEXA_FAULT_IN_H
#define PLEXA_FAULT_IN_H

// Faulting in memory ahead of its writes, many pages to a call, rather
// than page by page as the writes reach it: a page fault is dear, and
// dearer still in a virtual machine. The lists stay on small pages: a huge
// page is zeroed whole, and once freed memory has gone back to a virtual
// machine's host that makes the host fault in all of it.

#include <sys/mman.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "parallel.h"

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

// Faults in share piece of pieces of the room a list has past its elements,
// up to n of them, whole pages only: the page where the elements end is
// in already, and a partial last page is left to the writes.
template <typename T>
void PrefaultShare(std::vector<T>* v, std::size_t n, std::size_t piece, std::size_t pieces) {
  const std::uintptr_t page = 4096;
  const std::uintptr_t b =
      (reinterpret_cast<std::uintptr_t>(v->data() + v->size()) + page - 1) & ~(page - 1);
  const std::uintptr_t e =
      reinterpret_cast<std::uintptr_t>(v->data() + std::min(n, v->capacity())) & ~(page - 1);
  if (e <= b) return;
  const std::uintptr_t step = ((e - b) / pieces + page - 1) & ~(page - 1);
  const std::uintptr_t s = b + step * piece;
  if (s < e) Prefault(reinterpret_cast<void*>(s), std::min<std::uintptr_t>(step, e - s));
}

// Reserves room for n elements and faults in what the list does not hold
// yet side by side: a long list is otherwise first touched by one thread
// alone.
template <typename T>
void ReserveFaultedIn(std::vector<T>* v, std::size_t n, int threads) {
  if (n <= v->capacity()) return;
  v->reserve(n);
  const std::size_t pieces = static_cast<std::size_t>(std::max(1, threads));
  ParallelFor(threads, pieces, [&](std::size_t i) { PrefaultShare(v, n, i, pieces); });
}

#endif  // PLEXA_FAULT_IN_H
