#include "runtime/worker_pool.h"

#include <algorithm>
#include <chrono>
#include <memory>
#include <utility>

#include "runtime/fork_child.h"

namespace kestrix::runtime {

namespace {

constexpr std::uint64_t CLOSED = std::uint64_t{1} << 31;

constexpr std::uint32_t generation_of(std::uint64_t state) {
  return static_cast<std::uint32_t>(state >> 32);
}
constexpr std::uint64_t open_state(std::uint32_t generation) {
  return std::uint64_t{generation} << 32;
}

// How long a waiting thread keeps polling before it sleeps. Once asleep a thread takes long to
// wake, longest on a virtual machine whose host runs other work on the idle core meanwhile, and
// a helper that wakes late slows the whole job. So a helper polls as long as the job it waits
// on is open, up to OPEN_POLL at a time, since the next job may follow at once.
// After a job has closed it polls for two of the caller's recent gaps between jobs, at least
// MIN_POLL; gaps longer than FOLLOWED_GAP are a caller doing other work in between, and then
// helpers sleep after MIN_POLL, so as not to take the cores that work may want.
constexpr auto MIN_POLL = std::chrono::microseconds(50);
constexpr auto FOLLOWED_GAP = std::chrono::microseconds(250);
constexpr auto OPEN_POLL = std::chrono::microseconds(1000);

}  // namespace

WorkerPool::WorkerPool(std::size_t workers)
    : ranges_(std::max<std::size_t>(workers, 1)),
      busy_(ranges_.size() + 1),
      gaps_(MIN_POLL, FOLLOWED_GAP) {
  start_helpers();
}

WorkerPool::~WorkerPool() {
  if (!threads_.forked()) end_helpers();
  threads_.join();
  spare_.join();
}

void WorkerPool::start_helpers() {
  threads_.start(
      ranges_.size() - 1, [this](std::size_t k) { helper_loop(k + 1); },
      [this] { end_helpers(); });
}

// The pool's fields are as the parent left them between jobs: a fork during a job leaves the
// job's caller holding its batch for good in the child, so no job follows there. The helpers'
// slots are cleared all the same, since no helper of the child has seen any job.
// So is the background work, which no thread of the child runs; the spare starts again with
// the next.
void WorkerPool::restart_after_fork() {
  threads_.leave_parents();
  spare_.leave_parents();
  for (Busy& busy : busy_) busy.generation.store(0, std::memory_order_relaxed);
  background_ = {};
  background_end_ = {};
  start_helpers();
}

// Generation 0 stands for no job in busy_, so the count passes over it when it wraps.
std::uint32_t WorkerPool::next_generation() {
  if (++generation_ == 0) ++generation_;
  return generation_;
}

void WorkerPool::end_helpers() noexcept {
  stopping_.store(true, std::memory_order_release);
  const std::uint32_t generation = next_generation();
  state_.store(open_state(generation), std::memory_order_release);
  helpers_sleep().wake_all();
  spare_generation_.store(generation, std::memory_order_release);
  spare_.sleep(0).wake_all();
}

void WorkerPool::time_gap() {
  gaps_.add(std::chrono::steady_clock::now() - last_end_);
  poll_ns_.store(gaps_.poll().count(), std::memory_order_relaxed);
}

void WorkerPool::run_erased(std::size_t count, std::size_t chunk, const Passes& passes,
                            const Erased& aside) {
  if (threads_.forked()) restart_after_fork();
  end_background();
  time_gap();
  count_ = count;
  chunk_ = std::max<std::size_t>(chunk, 1);
  passes_ = passes;
  first_done_.store(0, std::memory_order_relaxed);
  second_open_.store(0, std::memory_order_relaxed);
  const std::size_t workers = ranges_.size();
  // Chunks are counted in 32 bits: a job of more items takes larger ones.
  chunk_ = std::max(chunk_, count >> 31);
  for (std::size_t w = 0; w < workers; ++w) {
    Range& range = ranges_[w];
    range.begin = count * w / workers;
    range.end = count * (w + 1) / workers;
    const std::uint64_t chunks = (range.end - range.begin + chunk_ - 1) / chunk_;
    for (auto& left : range.left) left.store(chunks << 32, std::memory_order_relaxed);
  }
  const std::uint32_t generation = next_generation();
  state_.store(open_state(generation), std::memory_order_release);
  if (size() > 1) helpers_sleep().wake_all();
  if (aside.call != nullptr) run_guarded(aside, 0, 0);
  work(0);
  // Every item is claimed now.
  close_job(generation);
  last_end_ = std::chrono::steady_clock::now();
  threads_.rethrow_failure();
}

// A helper notes the job in busy_ before it checks that the job is open, and the close comes
// before the caller reads busy_, so each sees the other's write (both sequentially consistent):
// either the helper finds the job closed, or the caller finds it busy.
void WorkerPool::close_job(std::uint32_t generation) {
  state_.store(open_state(generation) | CLOSED);
  for (std::size_t h = 1; h < busy_.size(); ++h) {
    std::atomic<std::uint32_t>& busy = busy_[h].generation;
    while (busy.load() == generation) wait_for_change(busy, generation, OPEN_POLL, caller_sleep());
  }
}

// The background work is an open job that nobody claims items of, with the spare told of it
// as well; a thread that joins it late still finds it open.
void WorkerPool::run_background_erased(const Erased& task, const Erased& end) {
  if (threads_.forked()) restart_after_fork();
  end_background();
  if (spare_.size() == 0) {
    const std::uint32_t seen = spare_generation_.load(std::memory_order_relaxed);
    spare_.start(1, [this, seen](std::size_t) { spare_loop(seen); }, [] {});
  }
  background_ = task;
  background_end_ = end;
  const std::uint32_t generation = next_generation();
  state_.store(open_state(generation), std::memory_order_release);
  helpers_sleep().wake_all();
  spare_generation_.store(generation, std::memory_order_release);
  spare_.sleep(0).wake_all();
}

// The background work is the last job posted: every job ends it first.
void WorkerPool::end_background() {
  if (background_.call == nullptr) return;
  background_end_.call(background_end_.task, 0, 0);
  close_job(generation_);
  background_ = {};
  background_end_ = {};
}

void WorkerPool::work(std::size_t w) noexcept {
  const std::size_t run = run_pass(0, w);
  if (passes_.second.call == nullptr) return;
  // Every worker adds its items once it has claimed all it can, so the one whose items bring
  // the count to the total is the last through; a worker that ran none cannot be it, except the
  // caller of a job without items.
  const std::size_t before = first_done_.fetch_add(run, std::memory_order_acq_rel);
  if ((run != 0 || (count_ == 0 && w == 0)) && before + run == count_) {
    run_guarded(passes_.between, 0, 0);
    second_open_.store(1, std::memory_order_release);
    helpers_sleep().wake_all();
  } else {
    while (second_open_.load(std::memory_order_acquire) == 0) {
      wait_for_change(second_open_, 0u, OPEN_POLL, helpers_sleep());
    }
  }
  run_pass(1, w);
}

std::size_t WorkerPool::run_pass(std::size_t p, std::size_t w) noexcept {
  const Erased& task = p == 0 ? passes_.first : passes_.second;
  std::size_t run = 0;
  for (std::size_t k = 0; k < ranges_.size(); ++k) {
    Range& range = ranges_[(w + k) % ranges_.size()];
    std::size_t begin = 0;
    std::size_t end = 0;
    while (claim(range, p, k == 0, begin, end)) {
      run_guarded(task, begin, end);
      run += end - begin;
    }
  }
  return run;
}

// Read before claiming: a worker through its own range passes over every other, and claiming
// from a range that is used up would write to a line that its owner is reading.
bool WorkerPool::claim(Range& range, std::size_t p, bool owner, std::size_t& begin,
                       std::size_t& end) {
  std::uint64_t left = range.left[p].load(std::memory_order_relaxed);
  for (;;) {
    const std::uint64_t first = left & 0xffffffffu;
    const std::uint64_t last = left >> 32;
    if (first >= last) return false;
    const std::uint64_t chunk = owner ? first : last - 1;
    const std::uint64_t rest = owner ? left + 1 : left - (std::uint64_t{1} << 32);
    if (range.left[p].compare_exchange_weak(left, rest, std::memory_order_relaxed)) {
      begin = range.begin + static_cast<std::size_t>(chunk) * chunk_;
      end = std::min(begin + chunk_, range.end);
      return true;
    }
  }
}

void WorkerPool::run_guarded(const Erased& task, std::size_t begin, std::size_t end) noexcept {
  try {
    task.call(task.task, begin, end);
  } catch (...) {
    threads_.keep_failure();
  }
}

void WorkerPool::helper_loop(std::size_t w) noexcept {
  std::uint32_t done = 0;  // the last generation this helper has seen
  std::uint64_t state = state_.load(std::memory_order_acquire);
  for (;;) {
    while (generation_of(state) == done) {
      const auto poll = (state & CLOSED) != 0 ? poll_time() : OPEN_POLL;
      state = wait_for_change(state_, state, poll, helpers_sleep());
    }
    if (stopping_.load(std::memory_order_acquire)) return;
    done = generation_of(state);
    if ((state & CLOSED) == 0) join_job(w, done);
    state = state_.load(std::memory_order_acquire);
  }
}

void WorkerPool::join_job(std::size_t h, std::uint32_t generation) noexcept {
  std::atomic<std::uint32_t>& busy = busy_[h].generation;
  busy.store(generation);
  if (state_.load() == open_state(generation)) {
    if (background_.call != nullptr) {
      background_.call(background_.task, h - 1, 0);
    } else {
      work(h);
    }
  }
  busy.store(0);
  caller_sleep().wake_all();
}

// Polls little: background work comes at the first send after jobs, not in a quick series.
void WorkerPool::spare_loop(std::uint32_t done) noexcept {
  for (;;) {
    done = wait_for_change(spare_generation_, done, MIN_POLL, spare_.sleep(0));
    if (stopping_.load(std::memory_order_acquire)) return;
    join_job(ranges_.size(), done);
  }
}

}  // namespace kestrix::runtime
