#ifndef PLEXA_PARALLEL_H
#define PLEXA_PARALLEL_H

#include <sched.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <system_error>
#include <thread>
#include <vector>

// The cores this process may run on (its affinity mask, which containers and
// taskset narrow), at least 1.
inline int HardwareThreads() {
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    const int n = CPU_COUNT(&set);
    if (n > 0) return n;
  }
  const unsigned n = std::thread::hardware_concurrency();
  return n > 0 ? static_cast<int>(n) : 1;
}

// Runs job(i) for every i in [0, n), handing out the indices in ascending
// order to up to `threads` threads, the caller's among them. Without threads
// to spare (or when none can be started) the caller does it all, in order.
template <typename Job>
void ParallelFor(int threads, std::size_t n, const Job& job) {
  if (threads <= 1 || n <= 1) {
    for (std::size_t i = 0; i < n; ++i) job(i);
    return;
  }
  std::atomic<std::size_t> next(0);
  auto work = [&] {
    for (std::size_t i = next.fetch_add(1); i < n; i = next.fetch_add(1)) job(i);
  };
  const std::size_t extra = std::min(static_cast<std::size_t>(threads), n) - 1;
  std::vector<std::thread> pool;
  pool.reserve(extra);
  for (std::size_t k = 0; k < extra; ++k) {
    try {
      pool.emplace_back(work);
    } catch (const std::system_error&) {
      break;  // fewer helpers; the work still gets done
    }
  }
  work();
  for (std::thread& t : pool) t.join();
}

#endif  // PLEXA_PARALLEL_H
