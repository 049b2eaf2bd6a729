#include <gtest/gtest.h>

#include <atomic>
#include <cstddef>
#include <mutex>
#include <stdexcept>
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

// A job that throws, on a helper or on the caller: the exception leaves
// ParallelFor on the calling thread, and only once no job runs any more
// (a helper left running would use the caller's frame after it is gone).
// The pool serves the next call as before; and the same holds for the
// threads of a call's own, when a job's own ParallelFor finds the pool taken.
TEST(ParallelFor, AThrowingJobIsRethrownOnTheCallerOnceAllJobsAreDone) {
  for (const bool on_helper : {true, false}) {
    for (const bool nested : {false, true}) {
      SCOPED_TRACE(std::string(on_helper ? "thrown on a helper" : "thrown on the caller") +
                   (nested ? ", threads of the call's own" : ", the pool's threads"));
      std::atomic<int> running(0);
      std::atomic<bool> thrown(false);
      std::atomic<int> ran_after_return(0);
      std::atomic<bool> returned(false);
      auto run = [&] {
        const std::thread::id caller = std::this_thread::get_id();
        ParallelFor(4, 1000, [&](std::size_t) {
          ++running;
          const bool mine = std::this_thread::get_id() == caller;
          if (mine != on_helper && !thrown.exchange(true)) {
            --running;
            throw std::runtime_error("job failed");
          }
          // The others go on a while after the throw, as a long job would.
          while (!thrown.load()) std::this_thread::yield();
          for (int k = 0; k < 100000 && !returned.load(); ++k) std::this_thread::yield();
          if (returned.load()) ++ran_after_return;
          --running;
        });
      };
      auto caught = [&] {
        bool got = false;
        try {
          run();
        } catch (const std::runtime_error& e) {
          got = std::string(e.what()) == "job failed";
        }
        returned = true;
        return got;
      };
      if (nested) {
        ParallelFor(2, 2, [&](std::size_t i) {
          if (i == 0) {
            EXPECT_TRUE(caught());
          }
        });
      } else {
        EXPECT_TRUE(caught());
      }
      EXPECT_EQ(running.load(), 0);
      EXPECT_EQ(ran_after_return.load(), 0);
      EXPECT_EQ(Runs(4, 1000), std::vector<int>(1000, 1));
    }
  }
}

}  // namespace
