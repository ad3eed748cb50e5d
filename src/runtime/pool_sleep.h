// Where the threads of one worker pool sleep once polling for a change has not paid, and how
// they are woken: a mutex and a condition of the pool's own. The standard library's atomic wait
// would do the same, but its sleepers share a process-wide table of a few slots, in which one
// pool's wake-up rouses the sleeping threads of every other pool, and an idle batch would slow
// a working one.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

namespace kestrix::runtime {

using Deadline = std::chrono::steady_clock::time_point;

class PoolSleep {
 public:
  // Sleeps until changed() holds, or `deadline` passes; returns at once where it holds
  // already. changed() reads the atomics that a thread changes before it calls wake_all().
  template <class Changed>
  void sleep_until(Changed changed, Deadline deadline = Deadline::max()) {
    std::unique_lock lock(mutex_);
    sleepers_.fetch_add(1);
    // With the fence of wake_all: either the waker sees this sleeper, or this sleeper sees the
    // change.
    std::atomic_thread_fence(std::memory_order_seq_cst);
    if (deadline == Deadline::max()) {
      while (!changed()) woken_.wait(lock);
    } else {
      woken_.wait_until(lock, deadline, changed);
    }
    sleepers_.fetch_sub(1);
  }

  // Wakes every sleeper, after a change that one may wait for has been stored. Costs no system
  // call while nobody sleeps.
  void wake_all();

  // The threads asleep here, or about to wait for a wake-up: for tests that a thread sleeps.
  std::uint32_t sleepers() const { return sleepers_.load(); }

 private:
  std::mutex mutex_;
  std::condition_variable woken_;
  std::atomic<std::uint32_t> sleepers_{0};
};

// How long a thread polls for its next piece of work before it sleeps, from the gaps before the
// pieces so far: twice the recent gap, at least `min`; and only `min` once the gap passes
// `followed`, a caller doing other work in between, which may want the cores. The gap is followed
// as a maximum that decays by an eighth a gap, so that the longer gaps of a caller that
// alternates short and long ones set the polling time.
class RecentGaps {
 public:
  RecentGaps(std::chrono::nanoseconds min, std::chrono::nanoseconds followed)
      : min_(min), followed_(followed) {}

  void add(std::chrono::nanoseconds gap) { recent_ = std::max(gap, recent_ * 7 / 8); }
  std::chrono::nanoseconds poll() const {
    return recent_ <= followed_ ? std::max(recent_ * 2, min_) : min_;
  }

 private:
  std::chrono::nanoseconds min_;
  std::chrono::nanoseconds followed_;
  std::chrono::nanoseconds recent_{0};
};

// Tells the core that this thread is polling, where the processor has a way to.
inline void relax() {
#if defined(__x86_64__)
  __builtin_ia32_pause();
#endif
}

// Polls `value` until it differs from `old` and returns it: for `poll`, giving way to other
// threads now and then, since a pool may have more threads than the machine has free cores;
// then sleeps in `sleep` until woken. Between polls it pauses rather than gives way each time:
// a yield is a system call, which would put microseconds between new work and the thread that
// waits for it. Past `deadline` it returns `old` if nothing has changed.
template <class T>
T wait_for_change(const std::atomic<T>& value, T old, std::chrono::nanoseconds poll,
                  PoolSleep& sleep, Deadline deadline = Deadline::max()) {
  const auto polled = std::chrono::steady_clock::now() + poll;
  for (unsigned i = 1;; ++i) {
    const T now = value.load(std::memory_order_acquire);
    if (now != old) return now;
    relax();
    if (i % 64 == 0) {
      if (std::chrono::steady_clock::now() > std::min(polled, deadline)) break;
      std::this_thread::yield();
    }
  }
  T now = old;
  sleep.sleep_until([&] { return (now = value.load(std::memory_order_acquire)) != old; }, deadline);
  return now;
}

}  // namespace kestrix::runtime
