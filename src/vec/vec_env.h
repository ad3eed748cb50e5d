// A batch of independent games stepped together, for training loops that want many turns per
// call. Between calls every game waits for a real decision: agents that are finished are passed
// on the spot (the engine's pass), and a game that ends is reported and started again. The work
// of a call is spread over a pool of worker threads; each game's result depends only on that
// game and the call's arguments, never on the thread count. Calls of many turns are played in
// pieces, between which their caller can stop them (pieces.h). After construction a step
// allocates nothing: the planes and the action mask are allocated by the first view of each.
//
// Games can also be played asynchronously: send() hands some games their actions, the pool's
// threads play them in the background (see runtime::StepQueues), and recv() returns
// games as they are done, so that the caller chooses actions for some while others are played. A
// game in flight (sent, not yet received) belongs to its worker: until the last is received,
// only send(), recv(), reset() and the views that need no writing may be used.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

#include "game/game.h"
#include "kernels/frame_cells.h"
#include "kernels/vectors.h"
#include "policy/opponent.h"
#include "runtime/pieces.h"
#include "runtime/step_queues.h"
#include "runtime/worker_pool.h"
#include "vec/batch_buffers.h"

namespace kestrix::vec {

// Why send() refused a game, at the position `at` of its lists.
struct SendRefusal {
  enum class Why : std::uint8_t {
    NoGame,    // the index is no game of the batch
    InFlight,  // the game is in flight, or sent twice in the call
    Illegal,   // the action is not legal in the game
  };
  Why why;
  std::size_t at;
};

enum class StateRefusal : std::uint8_t {
  NotAState,  // not a byte form that Game::from_bytes accepts, or of the wrong length
  GameOver,   // a finished game: nobody is left to move
};

class VecEnv {
 public:
  // The batch's byte form: the 278-byte form of every game in turn, then the seed and the
  // number of seeds drawn of the random-step sequence, each a little-endian 64-bit number.
  static constexpr std::size_t SEQUENCE_BYTES = 16;
  // What a batch takes of memory for each game as it starts: the bytes it writes, and all it
  // asks of the system, most of it the room of the legal lists, which only their use fills.
  static constexpr std::size_t WRITTEN_PER_GAME =
      BatchBuffers::WRITTEN_PER_GAME + sizeof(Game) + sizeof(kernels::FrameCells);
  static constexpr std::size_t RESERVED_PER_GAME = WRITTEN_PER_GAME + BatchBuffers::LISTS_PER_GAME;

  // `seed` starts the sequence of seeds that step_random draws from when given none. The hot
  // loops run the code for `vectors`, which the processor must have; tests choose each width,
  // and the time of a piece of a long call.
  VecEnv(std::size_t games, RewardMode mode, std::size_t threads, std::uint64_t seed,
         kernels::Vectors vectors = kernels::widest_supported(),
         std::chrono::nanoseconds piece = runtime::PIECE_TIME);

  std::size_t size() const { return games_.size(); }
  RewardMode reward_mode() const { return mode_; }
  std::size_t threads() const { return pool_.size(); }
  const BatchBuffers& buffers() const { return buffers_; }
  // Keeps a view of the buffers up to date after every call until unwatch() (see BatchBuffers),
  // writing it first where it is not kept. Any thread may watch, but not during another call.
  // While games are in flight a mask that is not kept cannot be written: then false.
  bool watch(BatchBuffers::View view);
  void unwatch(BatchBuffers::View view) { buffers_.close_watch(view); }
  const Game& game(std::size_t i) const;

  // Starts every game anew, once the games in flight are done; a seed restarts the random-step
  // sequence.
  void reset(std::optional<std::uint64_t> seed);
  // Plays actions[i] (an action index in the frame of game i's agent to move) in every game.
  // Every action is checked before any is played: if one is not legal, the index of the first
  // such game is returned and nothing has changed.
  std::optional<std::size_t> step(std::span<const std::uint32_t> actions);
  // Every game plays `steps` turns (at least one), each a legal action drawn uniformly from
  // the stream of (seed, game index): turn k with the seed seed + k, or without a seed with the
  // next seed of the batch's own sequence, as `steps` calls of one turn would. The rewards are
  // the sum of the outcomes of the episodes that ended meanwhile, and a game's ended flag tells
  // whether any did. Played in pieces (pieces.h): once stop() answers true the call ends after
  // the piece being played and returns how far it came, every game's rows, rewards and ended
  // flag those of the turns it played, and the sequence moved on by the seeds any game drew.
  runtime::Progress step_random(std::optional<std::uint64_t> seed, std::size_t steps = 1,
                                const runtime::StopCheck& stop = {});
  // Every game plays `steps` turns (at least one), each the choice of the built-in greedy
  // opponent for its agent to move; rewards, ended flags and stops as step_random's.
  runtime::Progress step_greedy(std::size_t steps = 1, const runtime::StopCheck& stop = {});

  // Sends game ids[k] to play actions[k] (an action index in its agent's frame), for every k.
  // Every game and action is checked before any is sent; the first refused is returned and
  // then nothing has changed.
  std::optional<SendRefusal> send(std::span<const std::uint32_t> ids,
                                  std::span<const std::uint32_t> actions);
  // Games sent and not yet received.
  std::size_t in_flight() const { return queues_ ? queues_->in_flight() : 0; }
  // Whether this process is a fork child of one that had games in flight when it forked: they
  // cannot be received here, and may have been left half played. reset() starts the batch anew.
  bool lost_in_fork() const { return queues_ && queues_->forked() && queues_->in_flight() != 0; }
  // Waits until `count` games in flight (1 to in_flight()) are done and returns their indices,
  // each worker's in the order it played them. Their rows, rewards, ended flags and played
  // actions are those of their new positions; received_legal() lists their legal actions in
  // the order of the indices. Once no game is in flight the batch is as after step(). While it
  // waits it asks stop() every runtime::PIECE_TIME: a true answer returns no game, leaving all in
  // flight.
  std::span<const std::uint32_t> recv(std::size_t count, const runtime::StopCheck& stop = {});
  // The legal actions of the games of the last recv() in turn, the k-th's at offsets[k] ..
  // offsets[k + 1].
  std::span<const std::uint16_t> received_legal() const;
  const std::int64_t* received_offsets() const { return received_->offsets.get(); }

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
  // from their lists; a long one is copied over the pool, if `on_pool`.
  void end_round(bool on_pool = true);
  // Writes every game's legal lists where they are not kept, and its planes too if `planes`.
  void refresh(bool planes = false);
  // Plays `action`, passes finished agents, restarts a game that ended and returns its outcome.
  std::optional<std::array<float, NUM_AGENTS>> advance(std::size_t i, std::uint32_t action);
  // Plays turns begin .. end - 1 of the `steps` turns of a call in game i, turn k's action
  // choose(k), and presents it after the last; its rewards are the sum of the outcomes of the
  // episodes that ended from turn 0 on.
  template <class Choose>
  void play_turns(std::size_t i, std::size_t begin, std::size_t end, std::size_t steps,
                  Choose choose);
  // Ends the round of a long call of `steps` turns that came as far as `done`, presenting the
  // games that stopped short of their last turn.
  void finish(runtime::Progress done, std::size_t steps);
  // One turn of play_turns(), with `action`.
  void play(std::size_t i, std::uint32_t action);
  // Presents every game after all of them have been replaced.
  void present_all();
  // Replaces game i by `game` and turns its cells into every frame.
  void put_game(std::size_t i, const Game& game);
  // Stops a call that would touch the games while some are in flight.
  void settled() const;
  // Waits for the games in flight and forgets them; in a fork child, drops them as they are.
  void drop_in_flight();
  // The first of `ids` and `actions` that send() refuses.
  std::optional<SendRefusal> refusal(std::span<const std::uint32_t> ids,
                                     std::span<const std::uint32_t> actions);

  // What recv() writes, allocated with the queues.
  struct Received {
    explicit Received(std::size_t games);
    std::unique_ptr<std::uint32_t[]> ids;
    ListRoom legal;  // room for MAX_LEGAL a game, touched as used
    std::unique_ptr<std::int64_t[]> offsets;
    std::size_t count = 0;
  };

  RewardMode mode_;
  BatchBuffers buffers_;  // first: it refuses a number of games whose arrays could not exist
  std::vector<Game> games_;
  std::vector<kernels::FrameCells> frames_;  // frames_[i]: the cells of games_[i] in every frame
  std::size_t chunk_;
  std::uint64_t seed_ = 0;
  std::uint64_t seeds_drawn_ = 0;
  policy::Opponents opponents_;
  runtime::WorkerPool pool_;
  runtime::Pacer random_pacer_;
  runtime::Pacer greedy_pacer_;
  std::unique_ptr<runtime::StepQueues> queues_;  // made by the first send()
  std::unique_ptr<Received> received_;
  std::mutex watch_mutex_;  // one watch at a time writes rows that are not kept
};

}  // namespace kestrix::vec
