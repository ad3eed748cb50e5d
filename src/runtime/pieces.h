// The long calls of a batch (many turns of every game, or one turn of many games) are played in
// pieces of about PIECE_TIME each, so that their caller can stop them in between: the binding
// checks for signals there. Each piece is one job of the worker pool: several turns of every
// game where one turn of the batch takes less than PIECE_TIME, and otherwise one turn of the
// next games in index order. So a stopped call leaves every game at the end of a turn, all of
// them at the same turn or the first ones one turn further. Each piece after the first asks
// whether to stop while the helpers start on it, so that the question keeps no helper waiting
// (it may wait for the interpreter lock); a stop comes after that piece. A question that may be
// slow is wrapped in a SpacedCheck, which lets the pieces after a slow answer go unasked.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <utility>

#include "runtime/worker_pool.h"

namespace kestrix::runtime {

inline constexpr std::chrono::nanoseconds PIECE_TIME = std::chrono::milliseconds(10);
inline constexpr int ASK_SPACING = 10;

// Asked between the pieces of a long call whether to stop it; refers to a callable that must
// outlive it. An empty one never stops.
class StopCheck {
 public:
  StopCheck() = default;
  template <class F>
  explicit StopCheck(F& f) : call_([](void* f) { return (*static_cast<F*>(f))(); }), f_(&f) {}

  explicit operator bool() const { return call_ != nullptr; }
  bool operator()() const { return call_ != nullptr && call_(f_); }

 private:
  bool (*call_)(void*) = nullptr;
  void* f_ = nullptr;
};

// A stop check `F` that is not asked again until ASK_SPACING times as long as its last answer
// took has passed, answering false meanwhile: asking may wait for the interpreter lock, which
// another busy thread can hold for milliseconds, and the caller's share of a piece waits with it.
template <class F>
class SpacedCheck {
 public:
  explicit SpacedCheck(F f) : f_(std::move(f)) {}

  bool operator()() {
    using Clock = std::chrono::steady_clock;
    const auto start = Clock::now();
    if (start < ask_from_) return false;
    const bool stop = f_();
    const auto asked = Clock::now();
    ask_from_ = asked + ASK_SPACING * (asked - start);
    return stop;
  }

 private:
  F f_;
  std::chrono::steady_clock::time_point ask_from_ = std::chrono::steady_clock::time_point::min();
};

// How far a long call has come: every game has played `turns` of its turns, and games 0 to
// games - 1 one more.
struct Progress {
  std::size_t turns = 0;
  std::size_t games = 0;

  // The number of games, the first ones, that have played all `steps` turns of a call over
  // `size` games.
  std::size_t finished(std::size_t steps, std::size_t size) const {
    return turns == steps ? size : turns + 1 == steps ? games : 0;
  }
  friend bool operator==(const Progress&, const Progress&) = default;
};

// Sizes the pieces of one kind of long call on one batch from the time a game's turn took in
// the pieces so far. That time is followed as a maximum that fades over FADE_TIME of play: the
// games of a batch start together and go through the phases of their episodes nearly in step,
// and a turn in one phase can take many times as long as in another.
class Pacer {
 public:
  static constexpr std::chrono::nanoseconds FADE_TIME = std::chrono::milliseconds(250);

  // `guess`: the time of a game's turn on one thread, until a piece has been timed.
  Pacer(std::chrono::nanoseconds guess, std::size_t workers,
        std::chrono::nanoseconds piece = PIECE_TIME)
      : piece_ns_(static_cast<double>(piece.count())),
        turn_ns_(static_cast<double>(guess.count()) / static_cast<double>(workers)) {}

  // The game turns that the next piece may play: at least one.
  std::size_t turns() const {
    return std::max<std::size_t>(1, static_cast<std::size_t>(piece_ns_ / turn_ns_));
  }
  void timed(std::size_t turns, std::chrono::nanoseconds took) {
    const double took_ns = std::max(1.0, static_cast<double>(took.count()));
    const double faded = std::max(0.0, 1.0 - took_ns / static_cast<double>(FADE_TIME.count()));
    turn_ns_ = std::max(took_ns / static_cast<double>(turns), turn_ns_ * faded);
  }

 private:
  double piece_ns_;
  double turn_ns_;
};

// A piece of a long call: turns done.turns .. done.turns + turns - 1 of games begin .. end - 1.
struct Piece {
  std::size_t begin = 0;
  std::size_t end = 0;
  std::size_t turns = 0;
  friend bool operator==(const Piece&, const Piece&) = default;
};

// The piece of at most about `budget` game turns (at least one a worker) that follows `done` in
// a call of `steps` turns of `games` games: as many turns of every game as the budget holds, or
// one turn of the next games, those left shared out evenly over the fewest pieces it allows.
inline Piece next_piece(const Progress& done, std::size_t budget, std::size_t games,
                        std::size_t steps, std::size_t workers) {
  if (done.games == 0 && budget >= games) {
    return {0, games, std::min(steps - done.turns, budget / games)};
  }
  const std::size_t left = games - done.games;
  const std::size_t pieces = (left + budget - 1) / budget;
  const std::size_t size = std::max((left + pieces - 1) / pieces, std::min(left, workers));
  return {done.games, done.games + size, 1};
}

// Plays `steps` turns of each of `games` games in pieces over `pool`: play(i, begin, end) plays
// turns begin .. end - 1 of game i, on any worker. stop() is asked during each piece after the
// first, with the helpers at work on it; once it answers true no piece follows. Returns how far
// the call came.
template <class Play>
Progress play_in_pieces(WorkerPool& pool, Pacer& pacer, std::size_t games, std::size_t steps,
                        const StopCheck& stop, Play play) {
  using Clock = std::chrono::steady_clock;
  Progress done;
  bool stopping = false;
  for (bool first = true; done.turns < steps && !stopping; first = false) {
    const Piece piece = next_piece(done, pacer.turns(), games, steps, pool.size());
    auto task = [&](std::size_t from, std::size_t to) {
      for (std::size_t i = piece.begin + from; i < piece.begin + to; ++i) {
        play(i, done.turns, done.turns + piece.turns);
      }
    };
    const std::size_t count = piece.end - piece.begin;
    // A chunk of as many game turns as the pool's chunk of games of one turn: every piece ends
    // with workers idle while the last chunks finish.
    const std::size_t chunk =
        std::max<std::size_t>(1, WorkerPool::chunk_for(count, pool.size()) / piece.turns);
    const auto start = Clock::now();
    auto asked = start;
    auto ask = [&] {
      stopping = stop();
      asked = Clock::now();
    };
    if (first || !stop) {
      pool.run(count, chunk, task);
    } else {
      pool.run(count, chunk, task, ask);
    }
    // On one thread the question held up the piece, and is no part of its play.
    const auto from = pool.size() == 1 ? asked : start;
    pacer.timed(count * piece.turns, Clock::now() - from);
    done = piece.end == games ? Progress{done.turns + piece.turns, 0}
                              : Progress{done.turns, piece.end};
  }
  return done;
}

}  // namespace kestrix::runtime
