// Where the threads of one worker pool sleep once polling for a change has not paid, and how
// they are woken: a mutex and a condition of the pool's own. The standard library's atomic wait
// would do the same, but its sleepers share a process-wide table of a few slots, in which one
// pool's wake-up rouses the sleeping threads of every other pool, and an idle batch would slow
// a working one.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace kestrix::vec {

class PoolSleep {
 public:
  // Sleeps until changed() holds; returns at once where it holds already. changed() reads the
  // atomics that a thread changes before it calls wake_all().
  template <class Changed>
  void sleep_until(Changed changed) {
    std::unique_lock lock(mutex_);
    sleepers_.fetch_add(1);
    // With the fence of wake_all: either the waker sees this sleeper, or this sleeper sees the
    // change.
    std::atomic_thread_fence(std::memory_order_seq_cst);
    while (!changed()) woken_.wait(lock);
    sleepers_.fetch_sub(1);
  }

  // Wakes every sleeper, after a change that one may wait for has been stored. Costs no system
  // call while nobody sleeps.
  void wake_all();

 private:
  std::mutex mutex_;
  std::condition_variable woken_;
  std::atomic<std::uint32_t> sleepers_{0};
};

}  // namespace kestrix::vec
