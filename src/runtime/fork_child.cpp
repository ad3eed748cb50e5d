/*
 * Counts forks with a handler that runs in the child, and sets aside thread handles and sleeps
 * without destroying them.
 */
#include "runtime/fork_child.h"

#include <pthread.h>

#include <atomic>
#include <utility>

namespace kestrix::runtime {

namespace {

std::atomic<std::uint32_t> FORKS{0};

void count_fork() { FORKS.fetch_add(1, std::memory_order_relaxed); }

}  // namespace

std::uint32_t fork_count() {
  // Registered once, by the first call; forks before it go uncounted.
  [[maybe_unused]] static const int registered = pthread_atfork(nullptr, nullptr, &count_fork);
  return FORKS.load(std::memory_order_relaxed);
}

void abandon(std::vector<std::thread>& threads) {
  new std::vector<std::thread>(std::move(threads));
  threads.clear();
}

void abandon(std::unique_ptr<PoolSleep>& sleep) {
  // Released first, since the assignment below would otherwise destroy the old sleep.
  static_cast<void>(sleep.release());
  sleep = std::make_unique<PoolSleep>();
}

}  // namespace kestrix::runtime
