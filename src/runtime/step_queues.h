// Games sent to be played in the background and handed back as each is done, so that a caller
// can choose the next actions of some games while others are played, and no call waits for the
// slowest game of the batch.
//
// Each worker thread owns a fixed share of the games, a range of consecutive indices, and plays
// only those: a game stays on one core call after call, and there is nothing to steal and so
// no barrier. Between the caller and each worker run two rings, the games sent to it and the
// games it has done, each with one writer and one reader. A game is in at most one ring at a
// time and a ring holds its worker's share, so neither can overflow and neither side reads the
// other's position. A worker publishes its done games a few at a time, and a counter of all
// games done tells the caller when to collect; a queue operation per game would cost a fair
// part of a turn.
//
// The workers are the threads of the batch's worker pool, one for each of its workers, given
// the queues' loop as background work by the first send after the pool's last job; the pool's
// next job ends it (WorkerPool::run_background). So only the caller of the pool's jobs may send
// and receive; the workers touch a game only between its send and the publication of its end.
// In a child made by fork() the workers do not exist: a child must not use the queues of its
// parent (see forked()).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "runtime/pieces.h"
#include "runtime/pool_sleep.h"
#include "runtime/thread_group.h"
#include "runtime/worker_pool.h"

namespace kestrix::runtime {

class StepQueues {
 public:
  // Plays `action` in game i; called on the worker that owns i, once for each send of i.
  using Play = void (*)(void* context, std::size_t i, std::uint32_t action);

  // Queues for `games` games played on the threads of `pool`, which must outlive them.
  StepQueues(std::size_t games, WorkerPool& pool, Play play, void* context);
  StepQueues(const StepQueues&) = delete;
  StepQueues& operator=(const StepQueues&) = delete;
  ~StepQueues();

  // Games sent and not yet received; any thread may ask.
  std::size_t in_flight() const { return in_flight_.load(std::memory_order_relaxed); }
  bool in_flight(std::size_t i) const { return flying_[i] != 0; }
  // Marks game i to be sent; false where it is in flight or marked already.
  bool claim(std::size_t i);
  // Takes back the marks of games that will not be sent after all.
  void unclaim(std::span<const std::uint32_t> ids);
  // Sends every game of `ids`, each claimed, with its action of `actions`.
  void send(std::span<const std::uint32_t> ids, std::span<const std::uint32_t> actions);
  // Waits until `count` games (at most in_flight()) are done and writes their indices to `out`,
  // each worker's in the order it played them. Rethrows the first exception a play threw.
  // While it waits it asks stop() every PIECE_TIME: on a true answer it returns false, having
  // received nothing.
  bool recv(std::size_t count, std::uint32_t* out, const StopCheck& stop = {});

  // Whether this process is a fork child of the one that made the queues.
  bool forked() const { return group_.forked(); }
  // The workers asleep for games now, polling no more: for tests that they give their cores up.
  std::size_t sleeping() const;

 private:
  // A worker's share and its two rings, each slot a game index; counts only ever grow, and
  // count % share is a ring position. The caller writes `sent`, the worker `done`: each on a
  // line of its own, and so are the worker's own counts, which outlast each run of its loop.
  struct Worker {
    std::size_t begin = 0;
    std::size_t share = 0;
    std::unique_ptr<std::uint32_t[]> inbox;
    std::unique_ptr<std::uint32_t[]> outbox;
    alignas(64) std::atomic<std::uint64_t> sent{0};
    std::uint64_t pushed = 0;  // the caller's copy of sent
    std::uint64_t taken = 0;   // the caller's: games taken from the outbox
    alignas(64) std::atomic<std::uint64_t> done{0};
    alignas(64) std::uint64_t read = 0;  // games taken from the inbox
    std::uint64_t written = 0;           // games written to the outbox
  };
  // The workers' loop and what ends it, as the pool's background work.
  struct Loop {
    StepQueues* queues;
    void operator()(std::size_t w) const noexcept { queues->work(w); }
  };
  struct End {
    StepQueues* queues;
    void operator()() const noexcept { queues->end_workers(); }
  };

  std::size_t owner(std::size_t i) const { return ((i + 1) * workers_.size() - 1) / games_; }
  void work(std::size_t w) noexcept;
  // Plays game i with its action, keeping the first exception.
  void play_guarded(std::size_t i) noexcept;
  // Hands the workers' loop to the pool, every worker told of the games sent so far.
  void start_workers();
  // Tells the workers to end and wakes them.
  void end_workers() noexcept;
  // Where worker w sleeps for games, and where the caller sleeps for games done.
  PoolSleep& worker_sleep(std::size_t w) { return group_.sleep(w + 1); }
  PoolSleep& caller_sleep() { return group_.sleep(0); }

  std::size_t games_;
  WorkerPool& pool_;
  Loop loop_{this};
  End end_{this};
  bool running_ = false;  // the caller's: whether the pool runs the loop
  Play play_;
  void* context_;
  std::unique_ptr<std::uint32_t[]> actions_;  // actions_[i]: the action sent with game i
  std::unique_ptr<std::uint8_t[]> flying_;    // the caller's: 1 for a game claimed or in flight
  std::atomic<std::size_t> in_flight_{0};
  std::uint64_t received_ = 0;   // the caller's: games received in all
  std::size_t next_worker_ = 0;  // the caller's: whose done games recv takes first
  std::vector<Worker> workers_;
  // Games published done by every worker in all: the caller waits on it.
  alignas(64) std::atomic<std::uint64_t> done_{0};
  // The sleeps and the first failure; it starts no thread of its own.
  ThreadGroup group_;
};

}  // namespace kestrix::runtime
