// The threads that a worker pool or a batch's step queues start, and what both need around them:
// where they and their caller sleep, the first exception their work threw, kept for the caller,
// and what becomes of them in a child made by fork(), which has none of its parent's threads.
// Its user tells the threads to end and wakes them; the group starts, joins or leaves them.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "runtime/fork_child.h"
#include "runtime/pool_sleep.h"

namespace kestrix::runtime {

class ThreadGroup {
 public:
  // A group with `sleeps` sleeps of its own, numbered from 0, and no thread yet.
  explicit ThreadGroup(std::size_t sleeps);
  ThreadGroup(const ThreadGroup&) = delete;
  ThreadGroup& operator=(const ThreadGroup&) = delete;

  // Starts `count` threads, thread k running body(k), and returns once every one runs. A thread
  // allocates while it starts, and a fork taken meanwhile would leave the child an allocator
  // locked by a thread that does not exist there (glibc's guards against that, a sanitizer's
  // may not); once running, the threads allocate nothing, so a group is handed out only when
  // all of them run. Where one cannot be started, end() is called for those that were, which
  // are then joined, and the error is rethrown.
  template <class Body, class End>
  void start(std::size_t count, Body body, End end) {
    forks_ = fork_count();
    started_.store(0, std::memory_order_relaxed);
    threads_.reserve(count);
    try {
      for (std::size_t k = 0; k < count; ++k) {
        threads_.emplace_back([this, k, body] {
          started_.fetch_add(1, std::memory_order_release);
          body(k);
        });
      }
    } catch (...) {
      end();
      join();
      throw;
    }
    while (started_.load(std::memory_order_acquire) < threads_.size()) std::this_thread::yield();
  }

  std::size_t size() const { return threads_.size(); }
  // Whether this process is a fork child of the one that started the threads.
  bool forked() const { return forks_ != fork_count(); }
  // In such a child: leaves the parent's thread handles and sleeps untouched for good, with new
  // sleeps in place of those, so that start() can run again.
  void leave_parents();
  // Joins the threads, once they have been told to end; in a fork child, leaves them instead.
  void join() noexcept;

  PoolSleep& sleep(std::size_t k) { return *sleeps_[k]; }
  const PoolSleep& sleep(std::size_t k) const { return *sleeps_[k]; }

  // Keeps the exception being handled, unless one is kept already: called in a catch block of
  // a thread's work.
  void keep_failure() noexcept;
  // Rethrows the kept exception, if there is one, and forgets it.
  void rethrow_failure();

 private:
  std::vector<std::unique_ptr<PoolSleep>> sleeps_;
  std::mutex failure_mutex_;
  std::exception_ptr failure_;
  std::vector<std::thread> threads_;
  std::atomic<std::size_t> started_{0};  // threads that have entered their body
  std::uint32_t forks_ = 0;              // fork_count() when the threads started
};

}  // namespace kestrix::runtime
