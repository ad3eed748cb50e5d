// The step queues: every game sent is played once with its action, always by the same worker,
// and handed back once; claims; exceptions; a stopped wait; queues destroyed with games in
// flight; workers that give their cores up once the caller stops sending; the pool's jobs
// between sends.
#include "runtime/step_queues.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <random>
#include <stdexcept>
#include <thread>
#include <vector>

namespace kestrix::runtime {
namespace {

// What the plays of each game did: how often it was played, with which actions, on which thread.
struct Record {
  explicit Record(std::size_t games) : plays(games), action_sum(games), thread(games) {}
  std::vector<std::atomic<int>> plays;
  std::vector<std::atomic<std::uint64_t>> action_sum;
  std::vector<std::thread::id> thread;  // written by the game's worker only
  std::atomic<int> moved{0};            // games played on another thread than before

  static void play(void* context, std::size_t i, std::uint32_t action) {
    auto& record = *static_cast<Record*>(context);
    record.plays[i].fetch_add(1);
    record.action_sum[i].fetch_add(action);
    const auto self = std::this_thread::get_id();
    if (record.thread[i] != std::thread::id() && record.thread[i] != self) record.moved++;
    record.thread[i] = self;
  }
};

TEST(step_queues, every_game_sent_is_played_once_and_received_once) {
  std::mt19937 rng(7);
  for (std::size_t workers : {1, 2, 3, 8}) {
    for (std::size_t games : {1, 5, 64}) {
      Record record(games);
      WorkerPool pool(WorkerPool::workers_for(workers, games));
      StepQueues queues(games, pool, &Record::play, &record);
      std::vector<int> sends(games);
      std::vector<std::uint64_t> sums(games);
      std::vector<std::uint32_t> out(games);
      for (int round = 0; round < 300; ++round) {
        std::vector<std::uint32_t> ids, actions;
        for (std::uint32_t i = 0; i < games; ++i) {
          if (rng() % 2 == 0 && queues.claim(i)) {
            ids.push_back(i);
            actions.push_back(static_cast<std::uint32_t>(rng() % 1000));
            ++sends[i];
            sums[i] += actions.back();
          }
        }
        queues.send(ids, actions);
        if (queues.in_flight() == 0) continue;
        const std::size_t count = 1 + rng() % queues.in_flight();
        queues.recv(count, out.data());
        for (std::size_t k = 0; k < count; ++k) ASSERT_FALSE(queues.in_flight(out[k]));
      }
      if (queues.in_flight() != 0) queues.recv(queues.in_flight(), out.data());
      for (std::size_t i = 0; i < games; ++i) {
        ASSERT_EQ(record.plays[i].load(), sends[i]) << workers << " workers, game " << i;
        ASSERT_EQ(record.action_sum[i].load(), sums[i]) << workers << " workers, game " << i;
      }
      EXPECT_EQ(record.moved.load(), 0) << "a game moved between workers";
    }
  }
}

// A game is in flight from its claim to its receipt: claimed twice, or sent and not received,
// it cannot be claimed again; unclaimed, it can.
TEST(step_queues, a_game_is_claimed_once_until_it_is_received) {
  Record record(4);
  WorkerPool pool(2);
  StepQueues queues(4, pool, &Record::play, &record);
  const std::vector<std::uint32_t> ids{1, 2};
  const std::vector<std::uint32_t> actions{10, 20};
  ASSERT_TRUE(queues.claim(1));
  ASSERT_FALSE(queues.claim(1));
  ASSERT_TRUE(queues.claim(2));
  queues.send(ids, actions);
  EXPECT_EQ(queues.in_flight(), 2u);
  EXPECT_FALSE(queues.claim(2));
  ASSERT_TRUE(queues.claim(3));
  queues.unclaim(std::vector<std::uint32_t>{3});
  EXPECT_TRUE(queues.claim(3));
  queues.unclaim(std::vector<std::uint32_t>{3});
  std::uint32_t out[2] = {};
  queues.recv(2, out);
  EXPECT_EQ(std::min(out[0], out[1]), 1u);
  EXPECT_EQ(std::max(out[0], out[1]), 2u);
  EXPECT_TRUE(queues.claim(2));
}

// Each worker hands its games back in the order they were sent to it.
TEST(step_queues, a_worker_returns_its_games_in_the_order_it_got_them) {
  Record record(8);
  WorkerPool pool(1);
  StepQueues queues(8, pool, &Record::play, &record);
  const std::vector<std::uint32_t> ids{5, 0, 7, 2, 3};
  for (const std::uint32_t i : ids) ASSERT_TRUE(queues.claim(i));
  queues.send(ids, std::vector<std::uint32_t>(ids.size(), 1));
  std::vector<std::uint32_t> out(ids.size());
  queues.recv(2, out.data());
  queues.recv(3, out.data() + 2);
  EXPECT_EQ(out, ids);
}

void throw_on_three(void*, std::size_t i, std::uint32_t) {
  if (i == 3) throw std::runtime_error("game 3");
}

TEST(step_queues, the_first_exception_of_a_play_is_rethrown_by_recv) {
  WorkerPool pool(3);
  StepQueues queues(6, pool, &throw_on_three, nullptr);
  std::vector<std::uint32_t> ids{0, 1, 2, 3, 4, 5};
  for (const std::uint32_t i : ids) ASSERT_TRUE(queues.claim(i));
  queues.send(ids, std::vector<std::uint32_t>(6, 0));
  std::vector<std::uint32_t> out(6);
  EXPECT_THROW(queues.recv(6, out.data()), std::runtime_error);
  EXPECT_EQ(queues.in_flight(), 0u);
  ids = {0, 1};
  for (const std::uint32_t i : ids) ASSERT_TRUE(queues.claim(i));
  queues.send(ids, std::vector<std::uint32_t>(2, 0));
  EXPECT_NO_THROW(queues.recv(2, out.data()));
}

// Plays a game once `open` is set.
void gated_play(void* open, std::size_t, std::uint32_t) {
  while (!static_cast<std::atomic<bool>*>(open)->load()) std::this_thread::yield();
}

// A recv that waits is stopped by its check, asked every PIECE_TIME: it receives nothing, and
// the games stay in flight for the next recv.
TEST(step_queues, a_stopped_recv_receives_nothing_and_leaves_the_games_in_flight) {
  std::atomic<bool> open{false};
  WorkerPool pool(2);
  StepQueues queues(4, pool, &gated_play, &open);
  std::vector<std::uint32_t> ids{0, 1, 2, 3}, out(4, 99);
  for (const std::uint32_t i : ids) ASSERT_TRUE(queues.claim(i));
  queues.send(ids, std::vector<std::uint32_t>(4, 0));
  int asked = 0;
  auto second = [&] { return ++asked == 2; };
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(queues.recv(4, out.data(), StopCheck(second)));
  EXPECT_GE(std::chrono::steady_clock::now() - start, 2 * PIECE_TIME);
  EXPECT_EQ(queues.in_flight(), 4u);
  EXPECT_EQ(out, std::vector<std::uint32_t>(4, 99));
  open = true;
  ASSERT_TRUE(queues.recv(4, out.data(), StopCheck(second)));
  std::sort(out.begin(), out.end());
  EXPECT_EQ(out, ids);
}

void slow_play(void*, std::size_t, std::uint32_t) {
  std::this_thread::sleep_for(std::chrono::microseconds(200));
}

// Destroyed with games sent and not received, the queues stop their workers without playing the
// rest; destroyed right after a receipt, with workers awake or asleep, they stop as well.
TEST(step_queues, queues_destroyed_with_games_in_flight_stop) {
  for (int round = 0; round < 20; ++round) {
    WorkerPool pool(4);
    StepQueues queues(64, pool, &slow_play, nullptr);
    std::vector<std::uint32_t> ids(64);
    for (std::uint32_t i = 0; i < 64; ++i) {
      ids[i] = i;
      ASSERT_TRUE(queues.claim(i));
    }
    queues.send(ids, std::vector<std::uint32_t>(64, 0));
    if (round % 2 == 0) {
      std::vector<std::uint32_t> out(64);
      queues.recv(64, out.data());
      if (round % 4 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }
}

// Sends that follow each other closely make the workers poll longer between them; once the
// caller stops sending they still go to sleep, and wake for the next send. How long that takes
// depends on how busy the machine is, so the test waits for it, up to a deadline far beyond
// the longest poll (RecentGaps pins how long that is).
TEST(step_queues, workers_sleep_once_the_caller_stops_sending_and_wake_for_the_next_send) {
  constexpr std::size_t WORKERS = 4;
  Record record(8);
  WorkerPool pool(WORKERS);
  StepQueues queues(8, pool, &Record::play, &record);
  std::vector<std::uint32_t> ids{0, 2, 4, 6}, out(4);
  auto send_and_receive = [&] {
    for (const std::uint32_t i : ids) ASSERT_TRUE(queues.claim(i));
    queues.send(ids, std::vector<std::uint32_t>(4, 0));
    queues.recv(4, out.data());
  };
  for (int round = 0; round < 2000; ++round) {
    send_and_receive();
    const auto gap = std::chrono::steady_clock::now() + std::chrono::microseconds(200);
    while (std::chrono::steady_clock::now() < gap) {
    }
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (queues.sleeping() < WORKERS && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_EQ(queues.sleeping(), WORKERS) << "workers kept polling";
  send_and_receive();
  for (const std::uint32_t i : ids) EXPECT_EQ(record.plays[i].load(), 2001) << "game " << i;
}

// The queues play on the pool's threads, which its jobs take back between sends: every game is
// played once, on the same thread each time, whichever comes first after the other.
TEST(step_queues, the_pools_jobs_between_sends_take_its_threads_and_hand_them_back) {
  for (std::size_t workers : {1, 3}) {
    Record record(6);
    WorkerPool pool(workers);
    StepQueues queues(6, pool, &Record::play, &record);
    std::vector<std::atomic<int>> items(50);
    auto job = [&](std::size_t begin, std::size_t end) {
      for (std::size_t i = begin; i < end; ++i) items[i].fetch_add(1);
    };
    const std::vector<std::uint32_t> ids{0, 1, 2, 3, 4, 5};
    std::vector<std::uint32_t> out(6);
    for (int round = 0; round < 200; ++round) {
      for (const std::uint32_t i : ids) ASSERT_TRUE(queues.claim(i));
      queues.send(ids, std::vector<std::uint32_t>(6, 1));
      queues.recv(6, out.data());
      if (round % 2 == 0) pool.run(items.size(), 3, job);
    }
    EXPECT_EQ(pool.threads(), workers);
    for (std::size_t i = 0; i < 6; ++i) {
      EXPECT_EQ(record.plays[i].load(), 200) << workers << " workers, game " << i;
      EXPECT_NE(record.thread[i], std::this_thread::get_id());
    }
    EXPECT_EQ(record.moved.load(), 0) << "a game moved between threads";
    for (const auto& i : items) EXPECT_EQ(i.load(), 100);
  }
}

}  // namespace
}  // namespace kestrix::runtime
