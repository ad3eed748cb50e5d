// A small persistent pool of worker threads for one batch of games. The calling thread is
// worker 0 and takes part in every job, so a pool of n workers starts n - 1 helper threads.
// Helpers stay alive between jobs: they poll for a while after each job, as long as jobs have
// recently followed each other closely, and then sleep until the next job is posted, in a sleep
// of this pool's own (PoolSleep), so that no other pool's jobs wake them.
//
// Each worker has a home range of the items, the same in every job of the same size, so that a
// game is played by the same thread call after call and its data stay in that core's cache;
// a worker that is through its own range takes chunks from the others', from their far ends
// while their owners take from the near ones, so that neighbouring items, whose data share
// cache lines, are played by one thread at a time. A job is done when all its items are, not
// when every helper has seen it: on a busy machine a helper may not run for milliseconds, and
// the others take its share meanwhile. Once every item is claimed the caller closes the job to
// late comers and waits for the helpers that have noted it in `busy_`, so no helper can touch a
// job's fields after the caller has moved on.
//
// The same threads serve long background work between jobs (run_background): a batch's step
// queues play their games on the helpers and on one spare thread, started for the first such
// work, which sleeps through every job. So a batch that steps its games both ways holds one
// set of threads, and the two kinds of work, which never overlap in time, never poll beside
// each other.
//
// A child made by fork() has none of the parent's helpers: a pool used there starts its own at
// its first job, with sleeps of its own, and one destroyed there joins only those (ThreadGroup).
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "runtime/pool_sleep.h"
#include "runtime/thread_group.h"

namespace kestrix::runtime {

class WorkerPool {
 public:
  explicit WorkerPool(std::size_t workers);
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;
  ~WorkerPool();

  std::size_t size() const { return ranges_.size(); }

  // The workers of a pool asked for `threads` over `items` items: at least one, at most one an
  // item.
  static std::size_t workers_for(std::size_t threads, std::size_t items) {
    return std::clamp<std::size_t>(threads, 1, std::max<std::size_t>(items, 1));
  }
  // A chunk for `items` items over `workers` workers: small enough that items of uneven cost
  // even out over the workers, large enough that claiming a chunk is rare next to running it.
  static std::size_t chunk_for(std::size_t items, std::size_t workers) {
    return std::max<std::size_t>(1, items / (workers * 8));
  }

  // Calls task(begin, end) for consecutive ranges of at most `chunk` items that together cover
  // 0..count exactly once, spread over the workers, and returns when every range is done. Which
  // worker gets which range can vary from run to run, so a task must give the same result for
  // an item whatever thread runs it. The first exception a task throws is rethrown here.
  template <class Task>
  void run(std::size_t count, std::size_t chunk, Task& task) {
    run_erased(count, chunk, Passes{{&call<Task>, &task}, {}, {}}, {});
  }
  // As run(count, chunk, task), with the caller running aside() first while the helpers start
  // on the items: work of its own that need not hold them up.
  template <class Task, class Aside>
  void run(std::size_t count, std::size_t chunk, Task& task, Aside& aside) {
    run_erased(count, chunk, Passes{{&call<Task>, &task}, {}, {}}, {&call_once<Aside>, &aside});
  }
  // Calls each(i) for every item i of 0..count, in ranges of at most `chunk` items as run().
  template <class Each>
  void for_each(std::size_t count, std::size_t chunk, Each& each) {
    auto task = [&each](std::size_t begin, std::size_t end) {
      for (std::size_t i = begin; i < end; ++i) each(i);
    };
    run(count, chunk, task);
  }
  // As run(first), then between() on one of the workers once every item of `first` is done,
  // then as run(second): one job for work in two passes, each worker taking its home range in
  // both, with no return to the caller in between.
  template <class First, class Between, class Second>
  void run(std::size_t count, std::size_t chunk, First& first, Between& between, Second& second) {
    run_erased(
        count, chunk,
        Passes{{&call<First>, &first}, {&call_once<Between>, &between}, {&call<Second>, &second}},
        {});
  }

  // Hands every worker's thread long work of its own: thread k of 0..size() - 1 (the helpers
  // and the spare, not the caller) runs task(k) until end(), called on the caller's thread,
  // tells it to return; a thread that end() comes before runs no task. Returns at once. The
  // next job, or end_background(), calls end() first and waits until every thread has returned;
  // what a thread wrote in task(k) is seen by the caller from then on. Its owner ends it before
  // task or end go, and before the pool does.
  template <class Task, class End>
  void run_background(Task& task, End& end) {
    run_background_erased({&call_at<Task>, &task}, {&call_once<End>, &end});
  }
  // Ends the background work, if there is any, as the next job would.
  void end_background();
  // The threads this pool has started in this process.
  std::size_t threads() const { return threads_.size() + spare_.size(); }

 private:
  using Call = void (*)(void* task, std::size_t begin, std::size_t end);

  template <class Task>
  static void call(void* task, std::size_t begin, std::size_t end) {
    (*static_cast<Task*>(task))(begin, end);
  }
  template <class Task>
  static void call_at(void* task, std::size_t k, std::size_t) {
    (*static_cast<Task*>(task))(k);
  }
  template <class Task>
  static void call_once(void* task, std::size_t, std::size_t) {
    (*static_cast<Task*>(task))();
  }

  struct Erased {
    Call call = nullptr;
    void* task = nullptr;
  };
  // A job's tasks: its first pass, and where it has one, what runs between and its second pass.
  struct Passes {
    Erased first, between, second;
  };
  static constexpr std::size_t PASSES = 2;

  // Worker w's home range, begin .. end, as chunks of chunk_ items, and in each pass the chunks
  // not yet claimed: those from the low 32 bits of left[p] up to its high 32 bits, the owner
  // claiming the first of them and the others the last. On a cache line of its own, since its
  // owner claims from it all the time.
  struct alignas(64) Range {
    std::atomic<std::uint64_t> left[PASSES]{};
    std::size_t begin = 0;
    std::size_t end = 0;
  };
  // Claims a chunk of pass p of `range`, the first left or, for a worker not its owner, the
  // last; false where none is left.
  bool claim(Range& range, std::size_t p, bool owner, std::size_t& begin, std::size_t& end);

  // Notes the time since the last job ended and sets how long helpers poll for the next.
  void time_gap();
  std::chrono::nanoseconds poll_time() const {
    return std::chrono::nanoseconds(poll_ns_.load(std::memory_order_relaxed));
  }
  // Runs a job; the caller runs `aside`, where it has one, before its share.
  void run_erased(std::size_t count, std::size_t chunk, const Passes& passes, const Erased& aside);
  // Runs worker w's share of the job: each pass, and between them what the last worker through
  // the first pass runs, or the wait for it.
  void work(std::size_t w) noexcept;
  // Runs chunks of pass p of worker w's home range, then of the others' until none is left;
  // returns the number of items run.
  std::size_t run_pass(std::size_t p, std::size_t w) noexcept;
  void run_guarded(const Erased& task, std::size_t begin, std::size_t end) noexcept;
  void helper_loop(std::size_t w) noexcept;
  // Runs the job of generation `generation` on helper h, unless it has closed or been replaced
  // meanwhile (see run_erased): the background work for thread h - 1, or h's share of a job.
  void join_job(std::size_t h, std::uint32_t generation) noexcept;
  // The spare thread: it waits for background work alone, in a sleep of its own.
  void spare_loop(std::uint32_t done) noexcept;
  void run_background_erased(const Erased& task, const Erased& end);
  // Closes the job of `generation` and waits for the helpers at work on it.
  void close_job(std::uint32_t generation);
  std::uint32_t next_generation();
  // Starts the helpers of this process.
  void start_helpers();
  // In a child made by fork() since the helpers started: leaves theirs and starts anew.
  void restart_after_fork();
  // Tells the helpers and the spare to end and wakes them.
  void end_helpers() noexcept;
  PoolSleep& helpers_sleep() { return threads_.sleep(HELPERS_SLEEP); }
  PoolSleep& caller_sleep() { return threads_.sleep(CALLER_SLEEP); }

  // The posted job, written before its generation is published in `state_`.
  std::size_t count_ = 0;
  std::size_t chunk_ = 1;
  Passes passes_;
  std::vector<Range> ranges_;  // one per worker
  // Items through the first pass, added by each worker once it is through, and whether the
  // second pass is open: 0 until what runs between has run, then 1. Away from the job's fields,
  // which every claim reads.
  alignas(64) std::atomic<std::size_t> first_done_{0};
  std::atomic<std::uint32_t> second_open_{0};

  // The job's generation in the high 32 bits and CLOSED once it takes no more helpers. On a line
  // of its own: waiting helpers poll it.
  alignas(64) std::atomic<std::uint64_t> state_{0};
  // busy_[h]: the generation of the job helper h works on, 0 for none, the spare's last; each on
  // a line of its own.
  struct alignas(64) Busy {
    std::atomic<std::uint32_t> generation{0};
  };
  alignas(64) std::vector<Busy> busy_;
  std::uint32_t generation_ = 0;
  std::atomic<bool> stopping_{false};
  // The background work posted as the open job, with what ends it; its generation, for the spare,
  // which waits on this alone.
  Erased background_;
  Erased background_end_;
  alignas(64) std::atomic<std::uint32_t> spare_generation_{0};

  // Kept by the caller: when the last job ended, the recent gaps between jobs, and from them how
  // long a helper polls for the next job once the last has closed, in nanoseconds.
  std::chrono::steady_clock::time_point last_end_{};
  RecentGaps gaps_;
  std::atomic<std::int64_t> poll_ns_{0};

  // The helpers, with where they sleep for a job or for a job's second pass, and where the
  // caller sleeps for the helpers at work.
  static constexpr std::size_t HELPERS_SLEEP = 0;
  static constexpr std::size_t CALLER_SLEEP = 1;
  ThreadGroup threads_{2};
  ThreadGroup spare_{1};  // the spare, with its sleep
};

}  // namespace kestrix::runtime
