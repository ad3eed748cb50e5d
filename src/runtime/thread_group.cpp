/*
 * Work failures pass from the threads to the caller through one locked slot, and the fork count
 * decides whether join() joins the threads or abandons them.
 */
#include "runtime/thread_group.h"

namespace kestrix::runtime {

// Taken here as well as in start(), so forked() also answers for a group that starts no threads.
ThreadGroup::ThreadGroup(std::size_t sleeps) : forks_(fork_count()) {
  sleeps_.reserve(sleeps);
  for (std::size_t k = 0; k < sleeps; ++k) sleeps_.push_back(std::make_unique<PoolSleep>());
}

void ThreadGroup::leave_parents() {
  abandon(threads_);
  for (std::unique_ptr<PoolSleep>& sleep : sleeps_) abandon(sleep);
}

void ThreadGroup::join() noexcept {
  if (forked()) {
    leave_parents();
    return;
  }
  for (std::thread& thread : threads_) {
    if (thread.joinable()) thread.join();
  }
  threads_.clear();
}

void ThreadGroup::keep_failure() noexcept {
  const std::lock_guard lock(failure_mutex_);
  if (!failure_) failure_ = std::current_exception();
}

void ThreadGroup::rethrow_failure() {
  const std::lock_guard lock(failure_mutex_);
  // The exchange empties the slot before the throw, so a later call does not rethrow the same
  // failure.
  if (failure_) std::rethrow_exception(std::exchange(failure_, nullptr));
}

}  // namespace kestrix::runtime
