#include <gtest/gtest.h>

#include <atomic>
#include <cstddef>
#include <thread>
#include <vector>

#include "parallel.h"

namespace {

// Every index exactly once: counts per index, expected all 1.
std::vector<int> Runs(int threads, std::size_t n) {
  std::vector<std::atomic<int>> seen(n);
  ParallelFor(threads, n, [&](std::size_t i) { seen[i].fetch_add(1); });
  std::vector<int> out;
  for (const auto& s : seen) out.push_back(s.load());
  return out;
}

TEST(ParallelFor, EveryIndexOnceCallAfterCall) {
  const int threads[] = {1, 2, 4, 15, 64};
  const std::size_t sizes[] = {0, 1, 2, 3, 17, 1000};
  for (int round = 0; round < 3; ++round)  // the pool's threads serve call after call
    for (int t : threads)
      for (std::size_t n : sizes)
        EXPECT_EQ(Runs(t, n), std::vector<int>(n, 1)) << t << " threads, " << n;
}

// A job that itself runs ParallelFor, and two callers at once: one of them
// has the pool, the other gets its work done all the same.
TEST(ParallelFor, NestedAndSideBySideCalls) {
  std::vector<std::atomic<int>> seen(8 * 50);
  ParallelFor(4, 8, [&](std::size_t i) {
    ParallelFor(3, 50, [&](std::size_t j) { seen[i * 50 + j].fetch_add(1); });
  });
  for (const auto& s : seen) EXPECT_EQ(s.load(), 1);

  std::vector<std::vector<int>> results(4);
  std::vector<std::thread> callers;
  for (std::size_t c = 0; c < results.size(); ++c)
    callers.emplace_back([&, c] {
      for (int k = 0; k < 20; ++k) results[c] = Runs(6, 300);
    });
  for (std::thread& t : callers) t.join();
  for (const std::vector<int>& r : results) EXPECT_EQ(r, std::vector<int>(300, 1));
}

}  // namespace
