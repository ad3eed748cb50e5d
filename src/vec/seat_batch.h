// A batch of single-seat games: in each, one seat is the learner's, whose actions the caller
// gives, and the three others are played by their roles, a built-in opponent or the caller as
// well. A step plays each game's action and then every built-in move until a seat that the caller
// plays is to move again; finished agents are passed, and a game that ends is recorded and
// started again in the same step, with its learner's first decision ahead. Every game draws from
// a random stream of its own, its learner's seat (when not fixed) at every start and the random
// opponents' moves, so that what a game plays depends neither on the threads nor on the other
// games. The learner and every seat the caller plays are presented in the batch's buffers, as in
// VecEnv, whenever they are to move.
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
#include "kernels/plane_bytes.h"
#include "kernels/random_stream.h"
#include "kernels/vectors.h"
#include "policy/opponent.h"
#include "runtime/pieces.h"
#include "runtime/worker_pool.h"
#include "vec/batch_buffers.h"

namespace kestrix::vec {

class SeatBatch {
 public:
  static constexpr std::size_t OPPONENT_SEATS = NUM_AGENTS - 1;
  static constexpr std::size_t NUM_MODES = 3;
  // roles[k] plays the seat k + 1 places after the learner's in turn order: a built-in opponent,
  // or where empty the caller.
  using Roles = std::array<std::optional<policy::Opponent>, OPPONENT_SEATS>;
  // What a batch takes of memory for each game as it starts, as VecEnv's: the bytes it
  // writes, and all it asks of the system, with the room of the legal lists and the final planes,
  // which only their use fills.
  static constexpr std::size_t WRITTEN_PER_GAME =
      BatchBuffers::WRITTEN_PER_GAME + sizeof(Game) + sizeof(kernels::FrameCells) +
      sizeof(kernels::RandomStream) + 2 * sizeof(std::uint8_t) + sizeof(float) +
      NUM_MODES * NUM_AGENTS * sizeof(float) + kernels::PIECES_PER_GAME;
  static constexpr std::size_t RESERVED_PER_GAME =
      WRITTEN_PER_GAME + BatchBuffers::LISTS_PER_GAME + kernels::PLANES_PER_GAME;

  // `seat` fixes the learner's seat in every game; without it, each game draws one at every
  // start. Game i's stream starts from seed + i. The hot loops run the code for `vectors`,
  // which the processor must have; tests choose each width, and the time of a piece of a long
  // call.
  SeatBatch(std::size_t games, RewardMode mode, const Roles& roles, std::optional<std::size_t> seat,
          std::size_t threads, std::uint64_t seed,
          kernels::Vectors vectors = kernels::widest_supported(),
          std::chrono::nanoseconds piece = runtime::PIECE_TIME);

  std::size_t size() const { return games_.size(); }
  RewardMode reward_mode() const { return mode_; }
  const Roles& roles() const { return roles_; }
  std::optional<std::size_t> fixed_seat() const { return seat_; }
  std::size_t threads() const { return pool_.size(); }
  const BatchBuffers& buffers() const { return buffers_; }
  // As VecEnv::watch; not during another call.
  void watch(BatchBuffers::View view);
  void unwatch(BatchBuffers::View view) { buffers_.close_watch(view); }
  const Game& game(std::size_t i) const;

  // learner()[i]: game i's learner seat.
  const std::uint8_t* learner() const { return learner_.data(); }
  // Of the episodes that the last call ended: rewards()[i] is game i's learner's entry of the
  // outcome in the batch's mode, outcomes()[(i * NUM_MODES + m) * NUM_AGENTS + a] agent a's in
  // mode m (score, win_share, rank), zero for the other games; and, only where an episode ended,
  // final_seat()[i] its learner's seat (a new one may be drawn since), and final_planes() and
  // final_pieces() the planes and pieces (plane_bytes.h) of that learner's last observation.
  const float* rewards() const { return rewards_.data(); }
  const float* outcomes() const { return outcomes_.data(); }
  const std::uint8_t* final_seat() const { return final_seat_.data(); }
  const std::uint8_t* final_planes() const { return final_planes_.get(); }
  const std::uint8_t* final_pieces() const { return final_pieces_.data(); }

  // The long calls below play the games in pieces (pieces.h): once stop() answers true a call
  // ends after the piece being played, having played games 0 to n - 1 and left the others as
  // they were, and returns n.

  // Starts every game anew; a seed restarts every game's stream, game i's from seed + i.
  std::size_t reset(std::optional<std::uint64_t> seed, const runtime::StopCheck& stop = {});
  // What step() did: refused at game `illegal`, changing nothing, or played games 0 to
  // played - 1.
  struct Stepped {
    std::optional<std::size_t> illegal;
    std::size_t played = 0;
  };
  // Plays actions[i] (an action index in the frame of game i's agent to move) in every game.
  // Every action is checked before any is played: if one is not legal, the first such game is
  // named and nothing has changed.
  Stepped step(std::span<const std::uint32_t> actions, const runtime::StopCheck& stop = {}) {
    return step(actions, {}, stop);
  }
  // The same, but for the games that `held` marks (held[i] != 0; none where it is empty), whose
  // actions are neither checked nor played: each stays as it is, its rows presented again, with
  // reward 0 and not ended. A caller holds a game that has just ended an episode for one step
  // to show the episode's end before the next one's start.
  Stepped step(std::span<const std::uint32_t> actions, std::span<const std::uint8_t> held,
               const runtime::StopCheck& stop = {});
  // Writes to out[i] the action that `opponent` would play for game i's agent to move, drawing
  // from game i's stream.
  std::size_t choose(policy::Opponent opponent, std::uint32_t* out,
                     const runtime::StopCheck& stop = {});
  // Keeps a copy of every game with its stream and its learner's seat, in place of the last: a
  // caller that plays a turn over several steps can take the whole turn back if it fails.
  void save();
  // Puts every game back as the last save() kept it, its rows presented again, and clears the
  // results of the last call; false, changing nothing, when nothing was saved.
  bool restore();

 private:
  template <class Play>
  void for_each_game(BatchBuffers::Round round, Play play);
  // Runs each(i) for every game in pieces, as `pacer` sizes them; the games it reached.
  template <class Each>
  std::size_t in_pieces(runtime::Pacer& pacer, const runtime::StopCheck& stop, Each each);
  // Writes every game's legal lists where they are not kept, and its planes too if `planes`.
  void refresh(bool planes = false);
  // Ends a round of presenting, in which the games from `first` on have not been presented yet.
  void end_round(std::size_t first);
  // Plays the built-in moves of game i, records and restarts it if it ends, until a seat the
  // caller plays is to move.
  void advance(std::size_t i);
  void play(std::size_t i, std::uint32_t action);
  // Starts game i anew, drawing its learner's seat where it is not fixed.
  void restart(std::size_t i);
  void record_end(std::size_t i);
  void clear_results();
  // Who plays the agent to move of game i: a built-in opponent, or nothing for the caller.
  std::optional<policy::Opponent> role_of_mover(std::size_t i) const;

  // What save() keeps: every game's state and what it draws from next.
  struct Saved {
    std::vector<Game> games;
    std::vector<kernels::FrameCells> frames;
    std::vector<kernels::RandomStream> streams;
    std::vector<std::uint8_t> learner;
  };

  RewardMode mode_;
  Roles roles_;
  std::optional<std::size_t> seat_;
  BatchBuffers buffers_;  // first of the arrays: it refuses a number of games they could not hold
  std::vector<Game> games_;
  std::vector<kernels::FrameCells> frames_;
  std::vector<kernels::RandomStream> streams_;
  std::vector<std::uint8_t> learner_;
  std::vector<std::uint8_t> final_seat_;
  std::vector<float> rewards_;
  std::vector<float> outcomes_;
  ZeroBytes final_planes_;  // written for a game only once an episode of it ends
  std::vector<std::uint8_t> final_pieces_;
  policy::Opponents opponents_;
  kernels::FillMasks fill_masks_;
  kernels::WritePlanes write_planes_;
  kernels::WritePieces write_pieces_;
  std::size_t chunk_;
  runtime::WorkerPool pool_;
  runtime::Pacer play_pacer_;  // for step() and reset(), whose games play the opponents' turns
  std::array<runtime::Pacer, 2> choose_pacers_;  // for choose(), by opponent
  std::mutex watch_mutex_;              // one watch at a time writes rows that are not kept
  std::optional<Saved> saved_;
};

}  // namespace kestrix::vec
