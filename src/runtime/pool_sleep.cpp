#include "runtime/pool_sleep.h"

namespace kestrix::runtime {

// A sleeper holds the mutex from the moment it counts itself until it waits, so taking the
// mutex here means that every counted sleeper is waiting, or will see the change itself.
void PoolSleep::wake_all() {
  std::atomic_thread_fence(std::memory_order_seq_cst);
  if (sleepers_.load(std::memory_order_relaxed) == 0) return;
  { const std::lock_guard lock(mutex_); }
  woken_.notify_all();
}

}  // namespace kestrix::runtime
