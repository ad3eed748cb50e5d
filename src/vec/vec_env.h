// A batch of independent games stepped together, for training loops that want many turns per
// call. Between calls every game waits for a real decision: agents that are finished are passed
// on the spot (the engine's pass), and a game that ends is reported and started again. The work
// of a call is spread over a pool of worker threads; each game's result depends only on that
// game and the call's arguments, never on the thread count. After construction a step allocates
// nothing.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

#include "game/game.h"
#include "policy/opponent.h"
#include "vec/batch_buffers.h"
#include "vec/frame_cells.h"
#include "vec/vectors.h"
#include "vec/worker_pool.h"

namespace kestrix::vec {

enum class StateRefusal : std::uint8_t {
  NotAState,  // not a byte form that Game::from_bytes accepts, or of the wrong length
  GameOver,   // a finished game: nobody is left to move
};

class VecEnv {
 public:
  // The batch's byte form: the 278-byte form of every game in turn, then the seed and the
  // number of seeds drawn of the random-step sequence, each a little-endian 64-bit number.
  static constexpr std::size_t SEQUENCE_BYTES = 16;

  // `seed` starts the sequence of seeds that step_random draws from when given none. The hot
  // loops run the code for `vectors`, which the processor must have; tests choose each width.
  VecEnv(std::size_t games, RewardMode mode, std::size_t threads, std::uint64_t seed,
         Vectors vectors = widest_supported());

  std::size_t size() const { return games_.size(); }
  RewardMode reward_mode() const { return mode_; }
  std::size_t threads() const { return pool_.size(); }
  const BatchBuffers& buffers() const { return buffers_; }
  // Keeps a view of the buffers up to date after every call until unwatch() (see BatchBuffers),
  // writing it first where it is not kept. Any thread may watch, but not during another call.
  void watch(BatchBuffers::View view);
  void unwatch(BatchBuffers::View view) { buffers_.close_watch(view); }
  const Game& game(std::size_t i) const;

  // Starts every game anew; a seed restarts the random-step sequence.
  void reset(std::optional<std::uint64_t> seed);
  // Plays actions[i] (an action index in the frame of game i's agent to move) in every game.
  // Every action is checked before any is played: if one is not legal, the index of the first
  // such game is returned and nothing has changed.
  std::optional<std::size_t> step(std::span<const std::uint32_t> actions);
  // Every game plays `steps` turns (at least one), each a legal action drawn uniformly from
  // the stream of (seed, game index): turn k with the seed seed + k, or without a seed with the
  // next seed of the batch's own sequence, as `steps` calls of one turn would. The rewards are
  // the sum of the outcomes of the episodes that ended meanwhile, and a game's ended flag tells
  // whether any did.
  void step_random(std::optional<std::uint64_t> seed, std::size_t steps = 1);
  // Every game plays the choice of the built-in greedy opponent for its agent to move.
  void step_greedy();

  // Replaces game i by the game of `bytes`, its finished agents passed.
  std::optional<StateRefusal> set_game(std::size_t i, std::span<const std::uint8_t> bytes);

  // Writes the 278-byte form of every game in turn: size() * Game::BYTES_SIZE bytes.
  void write_states(std::uint8_t* out) const;
  std::size_t batch_bytes_size() const { return size() * Game::BYTES_SIZE + SEQUENCE_BYTES; }
  void write_batch_bytes(std::uint8_t* out) const;
  // Replaces every game and the sequence by those of a batch byte form of the same size, or
  // refuses without changing anything.
  std::optional<StateRefusal> read_batch_bytes(std::span<const std::uint8_t> bytes);

 private:
  // Runs play(i) for every game over the worker pool in a round of presenting, then ends it.
  template <class Play>
  void for_each_game(BatchBuffers::Round round, Play play);
  // Ends a round of presenting: where it listed every game, rebuilds the compact legal list
  // from their lists; a long one is copied over the pool.
  void end_round();
  // Writes every game's rows where they are not kept.
  void refresh();
  // Plays `action`, passes finished agents, restarts a game that ended and returns its outcome.
  std::optional<std::array<float, NUM_AGENTS>> advance(std::size_t i, std::uint32_t action);
  // As advance(), then records the outcome and presents the game.
  void play(std::size_t i, std::uint32_t action);
  // Presents every game after all of them have been replaced.
  void present_all();
  // Replaces game i by `game` and turns its cells into every frame.
  void put_game(std::size_t i, const Game& game);

  RewardMode mode_;
  BatchBuffers buffers_;  // first: it refuses a number of games whose arrays could not exist
  std::vector<Game> games_;
  std::vector<FrameCells> frames_;  // frames_[i]: the cells of games_[i] in every frame
  std::size_t chunk_;
  std::uint64_t seed_ = 0;
  std::uint64_t seeds_drawn_ = 0;
  policy::Opponents opponents_;
  WorkerPool pool_;
  std::mutex watch_mutex_;  // one watch at a time writes rows that are not kept
};

}  // namespace kestrix::vec
