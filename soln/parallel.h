#ifndef PLEXA_PARALLEL_H
#define PLEXA_PARALLEL_H

// Running jobs side by side on the cores the process may use.

#include <sched.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <exception>
#include <functional>
#include <mutex>
#include <new>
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

// Threads kept for ParallelFor between calls: starting a thread per helper
// on every call can take longer than the short jobs it runs. One call at a
// time has the pool.
class WorkerPool {
 public:
  // Never destroyed: its threads wait for work until the process ends.
  static WorkerPool& Instance() {
    static WorkerPool* pool = new WorkerPool;
    return *pool;
  }

  // Runs work() on the calling thread and on up to helpers threads of the
  // pool at once, and returns once all of them are done. False, with
  // nothing run, while another call has the pool (from a job, or from
  // another thread). An exception that leaves work() on any of them leaves
  // Run too, on the calling thread, once all are done (the first of them,
  // when there are several): the helpers use what work() refers to.
  bool Run(std::size_t helpers, const std::function<void()>& work) {
    std::unique_lock<std::mutex> owner(_owner, std::try_to_lock);
    if (!owner.owns_lock()) return false;
    {
      std::lock_guard<std::mutex> lock(_m);
      while (_threads < helpers && Start()) ++_threads;
      _work = &work;
      _taken = 0;
      _finished = 0;
      _wanted = std::min(helpers, _threads);
    }
    // Only as many as are wanted: the others would wake to find nothing.
    for (std::size_t i = 0; i < _wanted; ++i) _wake.notify_one();
    std::exception_ptr failed;
    try {
      work();
    } catch (...) {
      failed = std::current_exception();
    }
    std::unique_lock<std::mutex> lock(_m);
    _wanted = _taken;  // a helper that has not woken yet stays out
    _done.wait(lock, [&] { return _finished == _taken; });
    _work = nullptr;
    if (!failed) failed = _failed;
    _failed = nullptr;
    lock.unlock();
    if (failed) std::rethrow_exception(failed);
    return true;
  }

 private:
  bool Start() {
    try {
      std::thread([this] { Serve(); }).detach();
      return true;
    } catch (const std::system_error&) {
      return false;  // fewer helpers; the caller still gets the work done
    } catch (const std::bad_alloc&) {
      return false;
    }
  }

  void Serve() {
    std::unique_lock<std::mutex> lock(_m);
    for (;;) {
      _wake.wait(lock, [&] { return _taken < _wanted; });
      ++_taken;
      const std::function<void()>* work = _work;
      lock.unlock();
      std::exception_ptr failed;
      try {
        (*work)();
      } catch (...) {
        failed = std::current_exception();
      }
      lock.lock();
      if (failed && !_failed) _failed = failed;
      if (++_finished == _taken) _done.notify_one();
    }
  }

  std::mutex _owner;
  std::mutex _m;
  std::condition_variable _wake;
  std::condition_variable _done;
  const std::function<void()>* _work = nullptr;
  std::exception_ptr _failed;  // the first a helper of this call met
  std::size_t _threads = 0;
  std::size_t _wanted = 0;    // helpers this call may still take
  std::size_t _taken = 0;     // helpers that took part
  std::size_t _finished = 0;  // of those, done
};

// Runs job(i) for every i in [0, n), handing out the indices in ascending
// order to up to `threads` threads, the caller's among them. Without threads
// to spare (or when none can be started) the caller does it all, in order.
// A job that throws (std::bad_alloc, say) stops the handing out; the jobs
// under way are finished, and then the exception leaves ParallelFor on the
// calling thread, whichever thread met it (the first, of several).
template <typename Job>
void ParallelFor(int threads, std::size_t n, const Job& job) {
  if (threads <= 1 || n <= 1) {
    for (std::size_t i = 0; i < n; ++i) job(i);
    return;
  }
  std::atomic<std::size_t> next(0);
  const std::function<void()> work = [&] {
    try {
      for (std::size_t i = next.fetch_add(1); i < n; i = next.fetch_add(1)) job(i);
    } catch (...) {
      next.store(n);  // the other threads take no more
      throw;
    }
  };
  const std::size_t extra = std::min(static_cast<std::size_t>(threads), n) - 1;
  if (WorkerPool::Instance().Run(extra, work)) return;
  // The pool is taken: threads of this call's own, each handing what it
  // meets to the caller.
  std::mutex m;
  std::exception_ptr failed;
  const auto take_part = [&] {
    try {
      work();
    } catch (...) {
      std::lock_guard<std::mutex> lock(m);
      if (!failed) failed = std::current_exception();
    }
  };
  std::vector<std::thread> pool;
  try {
    pool.reserve(extra);
    for (std::size_t k = 0; k < extra; ++k) pool.emplace_back(take_part);
  } catch (const std::system_error&) {
    // fewer helpers; the work still gets done
  } catch (const std::bad_alloc&) {
  }
  take_part();
  for (std::thread& t : pool) t.join();
  if (failed) std::rethrow_exception(failed);
}

#endif  // PLEXA_PARALLEL_H
