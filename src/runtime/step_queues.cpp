#include "runtime/step_queues.h"

#include <algorithm>
#include <chrono>
#include <limits>
#include <utility>

#include "runtime/fork_child.h"
#include "runtime/worker_pool.h"

namespace kestrix::runtime {

namespace {

// A worker publishes its done games at least this many at a time, and whenever it has played
// every game sent to it so far.
constexpr std::uint64_t GROUP = 4;

// How long a thread polls for games before it sleeps. Waking a sleeping worker costs tens of
// microseconds, far more on a virtual machine whose host must first run the core again, and
// then every game of a send waits for it. So a worker polls for twice the waits it has had of
// late (RecentGaps), where those were short; a caller whose policy takes longer than
// FOLLOWED_GAP between sends may want every core meanwhile, and then workers give theirs up
// after MIN_POLL. The caller waits on games that take microseconds each.
constexpr auto MIN_POLL = std::chrono::microseconds(100);
constexpr auto FOLLOWED_GAP = std::chrono::microseconds(1000);
constexpr auto CALLER_POLL = std::chrono::microseconds(500);

// The count of sent games that tells a worker to stop.
constexpr std::uint64_t STOP = std::numeric_limits<std::uint64_t>::max();

// Waits until `sent` differs from `read` and returns it, polling for as long as the worker's
// recent waits suggest, and adds this wait to them.
std::uint64_t wait_for_games(const std::atomic<std::uint64_t>& sent, std::uint64_t read,
                             PoolSleep& sleep, RecentGaps& waits) {
  const auto start = std::chrono::steady_clock::now();
  const std::uint64_t now = wait_for_change(sent, read, waits.poll(), sleep);
  waits.add(std::chrono::steady_clock::now() - start);
  return now;
}

}  // namespace

StepQueues::StepQueues(std::size_t games, WorkerPool& pool, Play play, void* context)
    : games_(games),
      pool_(pool),
      play_(play),
      context_(context),
      actions_(std::make_unique<std::uint32_t[]>(games)),
      flying_(std::make_unique<std::uint8_t[]>(games)),
      workers_(pool.size()),
      group_(workers_.size() + 1) {
  const std::size_t count = workers_.size();
  for (std::size_t w = 0; w < count; ++w) {
    Worker& worker = workers_[w];
    worker.begin = games * w / count;
    worker.share = games * (w + 1) / count - worker.begin;
    worker.inbox = std::make_unique<std::uint32_t[]>(worker.share);
    worker.outbox = std::make_unique<std::uint32_t[]>(worker.share);
  }
}

StepQueues::~StepQueues() {
  if (!forked() && running_) pool_.end_background();
  group_.join();
}

std::size_t StepQueues::sleeping() const {
  std::size_t asleep = 0;
  for (std::size_t w = 0; w < workers_.size(); ++w) asleep += group_.sleep(w + 1).sleepers();
  return asleep;
}

void StepQueues::start_workers() {
  for (Worker& worker : workers_) worker.sent.store(worker.pushed, std::memory_order_relaxed);
  pool_.run_background(loop_, end_);
  running_ = true;
}

void StepQueues::end_workers() noexcept {
  running_ = false;
  for (std::size_t w = 0; w < workers_.size(); ++w) {
    workers_[w].sent.store(STOP, std::memory_order_release);
    worker_sleep(w).wake_all();
  }
}

bool StepQueues::claim(std::size_t i) {
  if (flying_[i] != 0) return false;
  flying_[i] = 1;
  return true;
}

void StepQueues::unclaim(std::span<const std::uint32_t> ids) {
  for (const std::uint32_t i : ids) flying_[i] = 0;
}

// Every ring is written first and published after, so that each worker wakes once.
void StepQueues::send(std::span<const std::uint32_t> ids, std::span<const std::uint32_t> actions) {
  if (!running_) start_workers();
  for (std::size_t k = 0; k < ids.size(); ++k) {
    const std::uint32_t i = ids[k];
    actions_[i] = actions[k];
    Worker& worker = workers_[owner(i)];
    worker.inbox[worker.pushed++ % worker.share] = i;
  }
  in_flight_.fetch_add(ids.size(), std::memory_order_relaxed);
  for (std::size_t w = 0; w < workers_.size(); ++w) {
    Worker& worker = workers_[w];
    if (worker.sent.load(std::memory_order_relaxed) == worker.pushed) continue;
    worker.sent.store(worker.pushed, std::memory_order_release);
    worker_sleep(w).wake_all();
  }
}

// The workers are taken in turn, each recv starting one further, so that a caller who always
// takes fewer games than are done does not leave one share waiting.
bool StepQueues::recv(std::size_t count, std::uint32_t* out, const StopCheck& stop) {
  std::uint64_t done = done_.load(std::memory_order_acquire);
  // With a check, the wait wakes every PIECE_TIME to ask it.
  auto ask_at = stop ? std::chrono::steady_clock::now() + PIECE_TIME : Deadline::max();
  while (done - received_ < count) {
    done = wait_for_change(done_, done, CALLER_POLL, caller_sleep(), ask_at);
    if (done - received_ >= count || std::chrono::steady_clock::now() < ask_at) continue;
    if (stop()) return false;
    ask_at = std::chrono::steady_clock::now() + PIECE_TIME;
  }
  std::size_t k = 0;
  for (std::size_t n = 0; k < count; ++n) {
    Worker& worker = workers_[(next_worker_ + n) % workers_.size()];
    const std::uint64_t ready = worker.done.load(std::memory_order_acquire) - worker.taken;
    const std::uint64_t take = std::min<std::uint64_t>(ready, count - k);
    for (std::uint64_t j = 0; j < take; ++j) {
      const std::uint32_t i = worker.outbox[worker.taken++ % worker.share];
      flying_[i] = 0;
      out[k++] = i;
    }
  }
  next_worker_ = (next_worker_ + 1) % workers_.size();
  received_ += count;
  in_flight_.fetch_sub(count, std::memory_order_relaxed);
  group_.rethrow_failure();
  return true;
}

void StepQueues::work(std::size_t w) noexcept {
  Worker& worker = workers_[w];
  PoolSleep& sleep = worker_sleep(w);
  std::uint64_t& read = worker.read;
  std::uint64_t& done = worker.written;
  RecentGaps waits(MIN_POLL, FOLLOWED_GAP);
  for (;;) {
    std::uint64_t sent = worker.sent.load(std::memory_order_acquire);
    if (sent == read) sent = wait_for_games(worker.sent, read, sleep, waits);
    if (sent == STOP) return;
    std::uint64_t published = done;
    while (read < sent) {
      const std::uint32_t i = worker.inbox[read++ % worker.share];
      play_guarded(i);
      worker.outbox[done++ % worker.share] = i;
      if (done - published < GROUP && read < sent) continue;
      worker.done.store(done, std::memory_order_release);
      done_.fetch_add(done - published, std::memory_order_acq_rel);
      published = done;
      caller_sleep().wake_all();
    }
  }
}

void StepQueues::play_guarded(std::size_t i) noexcept {
  try {
    play_(context_, i, actions_[i]);
  } catch (...) {
    group_.keep_failure();
  }
}

}  // namespace kestrix::runtime
