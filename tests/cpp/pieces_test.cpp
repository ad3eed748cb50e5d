// The pieces of a long call: their shapes, the pacing from timed pieces, every game's turns
// played once and in order, a stop that leaves the call at the end of a piece, and questions
// spaced by their length.
#include "runtime/pieces.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <mutex>
#include <thread>
#include <vector>

#include "runtime/worker_pool.h"

namespace kestrix::runtime {
namespace {

using std::chrono::microseconds;
using std::chrono::milliseconds;

TEST(pieces, a_piece_takes_whole_turns_of_the_batch_or_an_even_slice_of_one_turn) {
  struct Case {
    Progress done;
    std::size_t budget, games, steps, workers;
    Piece piece;
  };
  const Case cases[] = {
      {{0, 0}, 1000, 100, 50, 1, {0, 100, 10}},  // ten turns of every game
      {{45, 0}, 1000, 100, 50, 1, {0, 100, 5}},  // only the turns left
      {{0, 0}, 100, 100, 50, 1, {0, 100, 1}},    // one turn exactly
      {{0, 0}, 60, 100, 50, 1, {0, 50, 1}},      // two even slices, not 60 and 40
      {{7, 50}, 60, 100, 50, 1, {50, 100, 1}},   // the last slice of turn 7
      {{0, 0}, 30, 100, 1, 1, {0, 25, 1}},       // four slices of 25
      {{0, 90}, 30, 100, 1, 1, {90, 100, 1}},    // what is left
      {{0, 0}, 1, 100, 1, 8, {0, 8, 1}},         // at least one game a worker
      {{0, 96}, 1, 100, 1, 8, {96, 100, 1}},     // but no game past the last
      {{3, 0}, 1000, 100, 4, 1, {0, 100, 1}},    // the one turn left, whatever the budget
  };
  for (const Case& c : cases) {
    EXPECT_EQ(next_piece(c.done, c.budget, c.games, c.steps, c.workers), c.piece)
        << "done " << c.done.turns << "/" << c.done.games << ", budget " << c.budget;
  }
}

TEST(pieces, the_pacer_follows_the_slowest_recent_turn_and_lets_it_fade) {
  Pacer pacer(microseconds(20), 4, milliseconds(10));
  EXPECT_EQ(pacer.turns(), 2000u);  // 10 ms over 5 us a turn on four workers
  pacer.timed(100, microseconds(100));
  EXPECT_EQ(pacer.turns(), 2000u) << "a faster piece fades the slowest only slowly";
  pacer.timed(1000, milliseconds(20));
  EXPECT_EQ(pacer.turns(), 500u) << "a slower piece counts at once";
  for (int k = 0; k < 10000; ++k) pacer.timed(100, microseconds(100));
  EXPECT_EQ(pacer.turns(), 10000u) << "faded after a second of pieces, to their 1 us a turn";
  Pacer slow(std::chrono::seconds(1), 1, milliseconds(10));
  EXPECT_EQ(slow.turns(), 1u);
}

// Every game's turns in the order played, from play(i, begin, end).
struct Played {
  explicit Played(std::size_t games) : turns(games) {}
  void play(std::size_t i, std::size_t begin, std::size_t end) {
    const std::lock_guard lock(mutex);
    for (std::size_t k = begin; k < end; ++k) turns[i].push_back(k);
  }
  // Whether game i played turns 0 .. count - 1 in order.
  bool played(std::size_t i, std::size_t count) const {
    if (turns[i].size() != count) return false;
    for (std::size_t k = 0; k < count; ++k) {
      if (turns[i][k] != k) return false;
    }
    return true;
  }
  std::mutex mutex;
  std::vector<std::vector<std::size_t>> turns;
};

TEST(pieces, every_turn_of_every_game_is_played_once_in_order_whatever_the_pieces) {
  for (std::size_t workers : {1, 3}) {
    WorkerPool pool(workers);
    for (const microseconds piece : {microseconds(1), microseconds(200), microseconds(100000)}) {
      Pacer pacer(microseconds(2), workers, piece);
      for (std::size_t steps : {1, 7}) {
        Played played(50);
        const Progress done = play_in_pieces(
            pool, pacer, 50, steps, StopCheck(),
            [&](std::size_t i, std::size_t begin, std::size_t end) { played.play(i, begin, end); });
        EXPECT_EQ(done, (Progress{steps, 0}));
        for (std::size_t i = 0; i < 50; ++i) {
          ASSERT_TRUE(played.played(i, steps)) << workers << " workers, game " << i;
        }
      }
    }
  }
}

// Pieces of a game's turn or less: a stop falls inside a turn of the batch, after a slice.
TEST(pieces, a_stop_ends_the_call_after_the_piece_it_was_asked_in) {
  for (const microseconds piece : {microseconds(1), microseconds(100000)}) {
    WorkerPool pool(2);
    Pacer pacer(microseconds(2), 2, piece);
    Played played(40);
    int asked = 0;
    std::size_t pieces = 0;
    auto third = [&] { return ++asked == 3; };
    const Progress done = play_in_pieces(pool, pacer, 40, 1000000, StopCheck(third),
                                         [&](std::size_t i, std::size_t begin, std::size_t end) {
                                           if (i == 0) ++pieces;
                                           played.play(i, begin, end);
                                         });
    EXPECT_EQ(asked, 3) << "the first piece asks nothing, and none follows the stop";
    EXPECT_LT(done.turns, 1000000u);
    for (std::size_t i = 0; i < 40; ++i) {
      ASSERT_TRUE(played.played(i, done.turns + (i < done.games ? 1 : 0))) << "game " << i;
    }
    if (piece == milliseconds(100)) {
      EXPECT_EQ(pieces, 4u) << "whole turns, four pieces";
    }
  }
}

// A spaced question that takes 2 ms, as one waiting for a busy interpreter lock: the next waits for
// ten times that, where pieces of a game's turn would otherwise ask it every 50 us.
TEST(pieces, a_slow_question_is_asked_again_only_after_ten_times_its_length) {
  WorkerPool pool(1);
  Pacer pacer(microseconds(50), 1, microseconds(1));
  int asked = 0;
  auto slow = [&] {
    ++asked;
    std::this_thread::sleep_for(milliseconds(2));
    return false;
  };
  SpacedCheck<decltype(slow)> spaced(slow);
  const auto start = std::chrono::steady_clock::now();
  play_in_pieces(
      pool, pacer, 1, 1000, StopCheck(spaced),
      [](std::size_t, std::size_t, std::size_t) { std::this_thread::sleep_for(microseconds(50)); });
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_GE(asked, 2);
  EXPECT_LE(asked, 1 + took / milliseconds(20));
}

}  // namespace
}  // namespace kestrix::runtime
