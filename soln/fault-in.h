#ifndef PLEXA_FAULT_IN_H
#define PLEXA_FAULT_IN_H

// Faulting in memory ahead of its writes, many pages to a call, rather
// than page by page as the writes reach it: a page fault is dear, and
// dearer still in a virtual machine. The room faulted in is asked for on
// huge pages where the system gives them: it is all written soon after,
// and one fault for 2 MB costs far less than 512 for 4 KB each.

#include <sys/mman.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <utility>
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

// The room past a list's elements, up to n of them, as a stretch of
// whole pages (empty when there is none).
template <typename List>
std::pair<std::uintptr_t, std::uintptr_t> RoomPages(const List& v, std::size_t n) {
  const std::uintptr_t page = 4096;
  const std::uintptr_t b =
      (reinterpret_cast<std::uintptr_t>(v.data() + v.size()) + page - 1) & ~(page - 1);
  const std::uintptr_t e =
      reinterpret_cast<std::uintptr_t>(v.data() + std::min(n, v.capacity())) & ~(page - 1);
  return {b, std::max(b, e)};
}

// Faults in the pages of several stretches side by side, laid end to end
// and cut in one share per thread: threads faulting in pages near each
// other wait on each other's page-table locks. With threads, twice as many
// as asked: a thread faulting in a page can wait on a virtual machine's
// host, and a core then goes on with another's.
inline void PrefaultSideBySide(const std::vector<std::pair<std::uintptr_t, std::uintptr_t>>& pages,
                               int threads) {
  std::uintptr_t total = 0;
  for (const auto& p : pages) {
    total += p.second - p.first;
    // Once per stretch, before the threads: it changes the mapping.
    if (p.second > p.first)
      ::madvise(reinterpret_cast<void*>(p.first), p.second - p.first, MADV_HUGEPAGE);
  }
  if (threads > 1) threads *= 2;
  const std::size_t shares = static_cast<std::size_t>(std::max(1, threads));
  const std::uintptr_t share = (total / shares + 4095) & ~std::uintptr_t(4095);
  if (share == 0) return;
  ParallelFor(threads, shares, [&](std::size_t i) {
    // Share i is [i * share, (i + 1) * share) of the stretches end to end.
    std::uintptr_t from = share * i;
    std::uintptr_t to = from + share;
    std::uintptr_t at = 0;
    for (const auto& p : pages) {
      const std::uintptr_t n = p.second - p.first;
      const std::uintptr_t b = std::max(from, at);
      const std::uintptr_t e = std::min(to, at + n);
      if (b < e) Prefault(reinterpret_cast<void*>(p.first + (b - at)), e - b);
      at += n;
    }
  });
}

// Runs job(from, to) on [0, n) cut in `shares` stretches, side by side.
template <typename Job>
void InStretches(std::size_t n, std::size_t shares, int threads, const Job& job) {
  const std::size_t share = (n + shares - 1) / shares;
  ParallelFor(threads, shares, [&](std::size_t i) {
    const std::size_t from = std::min(n, i * share);
    job(from, std::min(n, from + share));
  });
}

// Grows a list's room to n elements, its elements copied into the new room
// side by side, two stretches a thread: a long list copied by one thread
// alone, faulting in every fresh page, holds up all the others. The room
// past the elements is left untouched.
template <typename List>
void ReserveSideBySide(List* v, std::size_t n, int threads) {
  if (n <= v->capacity()) return;
  List bigger;
  bigger.reserve(n);
  bigger.resize(v->size());  // the lists' allocator writes nothing here
  InStretches(v->size(), static_cast<std::size_t>(std::max(1, 2 * threads)), threads,
              [&](std::size_t from, std::size_t to) {
                std::copy(v->data() + from, v->data() + to, bigger.data() + from);
              });
  v->swap(bigger);
}

// Fills [b, e) with x side by side: the elements a list gains when it is
// first kept, late in a long model, are many.
template <typename T>
void FillSideBySide(T* b, T* e, const T& x, int threads) {
  InStretches(static_cast<std::size_t>(e - b), static_cast<std::size_t>(std::max(1, threads)),
              threads, [&](std::size_t from, std::size_t to) { std::fill(b + from, b + to, x); });
}

// Reserves room for n elements and faults in what the list does not hold
// yet side by side: a long list is otherwise first touched by one thread
// alone.
template <typename List>
void ReserveFaultedIn(List* v, std::size_t n, int threads) {
  if (n <= v->capacity()) return;
  v->reserve(n);
  PrefaultSideBySide({RoomPages(*v, n)}, threads);
}

#endif  // PLEXA_FAULT_IN_H
