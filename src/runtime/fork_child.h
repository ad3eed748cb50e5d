// What the batch's threads need to know about fork(): a child has none of the parent's threads,
// so whatever started threads must tell whether it now lives in a child, and there leave the
// parent's thread handles and sleeps alone.
#pragma once

#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

#include "runtime/pool_sleep.h"

namespace kestrix::runtime {

// The number of fork() calls that lie between the first caller in the process's ancestry and
// this process: a child's count is its parent's plus one, so threads started under another
// count than today's belong to an ancestor and do not run here.
std::uint32_t fork_count();

// Drops, in a fork child, the handles of the parent's threads. Those threads do not exist in the
// child, and the C library hands their descriptors to the child's new threads: joining or
// detaching one would act on another thread, and destroying a joinable std::thread ends the
// process. So the handles are moved where nothing will touch or destroy them.
void abandon(std::vector<std::thread>& threads);

// Replaces, in a fork child, a sleep that the parent's threads may have been sleeping in or
// holding the mutex of: its state speaks of threads that the child does not have (destroying
// its condition would wait for them for good), so it is left untouched for a new one.
void abandon(std::unique_ptr<PoolSleep>& sleep);

}  // namespace kestrix::runtime
