/*
 * Drives a batch of games in which the caller plays the learner's seat and built-in opponents play
 * the seats given to them. Calls that change positions follow one round: begin presenting, let the
 * pool's workers advance and present their games, then end the round, which presents the games
 * that were not reached and gathers the legal lists. Within a game, the position, its turned
 * frames, its stream and its learner's seat sit at the same index of parallel arrays and must
 * change together. Results are cleared before a round and filled in as episodes end.
 */
#include "vec/seat_batch.h"

#include <algorithm>

#include "game/error.h"
#include "game/pass_finished.h"

namespace kestrix::vec {

namespace {

// The modes of outcomes(), each at the position of its value.
constexpr std::array<RewardMode, SeatBatch::NUM_MODES> MODES = {
    RewardMode::Score, RewardMode::WinShare, RewardMode::Rank};
// record_end() writes the outcomes in the order of MODES but picks the reward by the number of
// mode_, so both numberings must agree.
static_assert(static_cast<std::size_t>(MODES[1]) == 1 && static_cast<std::size_t>(MODES[2]) == 2);

// A game's step (the caller's action and the opponents' turns up to the next decision) and each
// opponent's choice on one thread, before any is timed: a little longer than with greedy
// opponents, so that a first piece errs short.
constexpr auto PLAY_TIME = std::chrono::microseconds(100);
constexpr auto RANDOM_CHOICE = std::chrono::microseconds(2);
constexpr auto GREEDY_CHOICE = std::chrono::microseconds(20);

}  // namespace

// The pacers ask pool_ for its size, so pool_ must stay declared before them in the class.
SeatBatch::SeatBatch(std::size_t games, RewardMode mode, const Roles& roles,
                 std::optional<std::size_t> seat, std::size_t threads, std::uint64_t seed,
                 kernels::Vectors vectors, std::chrono::nanoseconds piece)
    : mode_(mode),
      roles_(roles),
      seat_(seat),
      buffers_(games, WRITTEN_PER_GAME, vectors),
      games_(games),
      frames_(games),
      learner_(games),
      final_seat_(games),
      rewards_(games),
      outcomes_(games * NUM_MODES * NUM_AGENTS),
      final_planes_(zero_bytes(games * kernels::PLANES_PER_GAME)),
      final_pieces_(games * kernels::PIECES_PER_GAME),
      opponents_(vectors),
      fill_masks_(kernels::masks_filler(vectors)),
      write_planes_(kernels::plane_writer(vectors)),
      write_pieces_(kernels::pieces_writer(vectors)),
      chunk_(
          runtime::WorkerPool::chunk_for(games, runtime::WorkerPool::workers_for(threads, games))),
      pool_(runtime::WorkerPool::workers_for(threads, games)),
      play_pacer_(PLAY_TIME, pool_.size(), piece),
      choose_pacers_{runtime::Pacer(RANDOM_CHOICE, pool_.size(), piece),
                     runtime::Pacer(GREEDY_CHOICE, pool_.size(), piece)} {
  // Checked before the first reset, which narrows the seat to a byte and counts turns from it.
  if (seat_ && *seat_ >= NUM_AGENTS) index_out_of_range("Learner seat", *seat_, NUM_AGENTS);
  streams_.reserve(games);
  // With seed 7, game 3 gets the stream of 10, as reset(7) would give it. The streams must exist
  // before the reset below, which may draw seats and opponents' moves from them.
  for (std::size_t i = 0; i < games; ++i) streams_.emplace_back(seed + i, 0);
  reset(std::nullopt);
}

const Game& SeatBatch::game(std::size_t i) const {
  if (i >= size()) index_out_of_range("Game", i, size());
  return games_[i];
}

template <class Play>
void SeatBatch::for_each_game(BatchBuffers::Round round, Play play) {
  buffers_.begin_presenting(round);
  pool_.for_each(size(), chunk_, play);
  end_round(size());
}

// Each game is one turn long here, so the progress comes down to a count of games, and the turn
// range passed to the callback is ignored.
template <class Each>
std::size_t SeatBatch::in_pieces(runtime::Pacer& pacer, const runtime::StopCheck& stop, Each each) {
  return runtime::play_in_pieces(pool_, pacer, size(), 1, stop,
                                 [&](std::size_t i, std::size_t, std::size_t) { each(i); })
      .finished(1, size());
}

// After a stopped call `first` is the number of games played, and the rest are presented here as
// they stand, so the round still covers the whole batch.
void SeatBatch::end_round(std::size_t first) {
  buffers_.present_from(first, games_, frames_, pool_);
  if (!buffers_.end_presenting()) return;
  buffers_.index_legal();
  for (std::size_t i = 0; i < size(); ++i) buffers_.copy_legal(i);
}

// Presents the positions as they are, without playing, and does nothing where the wanted rows are
// already kept.
void SeatBatch::refresh(bool planes) {
  if (buffers_.listed() && (!planes || buffers_.planes_kept())) return;
  for_each_game(planes ? BatchBuffers::Round::Rows : BatchBuffers::Round::Lists,
                [this](std::size_t i) { buffers_.present(i, games_[i], frames_[i]); });
}

void SeatBatch::watch(BatchBuffers::View view) {
  const std::lock_guard lock(watch_mutex_);
  buffers_.open_watch(view);
  try {
    refresh(view == BatchBuffers::View::Planes);
    if (view == BatchBuffers::View::Mask) buffers_.keep_mask();
  } catch (...) {
    buffers_.close_watch(view);
    throw;
  }
}

std::optional<policy::Opponent> SeatBatch::role_of_mover(std::size_t i) const {
  // Adding NUM_AGENTS keeps the difference from going below zero. With learner 3 and agent 1 to
  // move, (1 + 4 - 3) % 4 = 2, so roles_[1] plays.
  const std::size_t after = (games_[i].current_agent() + NUM_AGENTS - learner_[i]) % NUM_AGENTS;
  return after == 0 ? std::nullopt : roles_[after - 1];
}

void SeatBatch::restart(std::size_t i) {
  games_[i].reset();
  frames_[i].clear();
  // A fixed seat takes nothing from the stream.
  learner_[i] = static_cast<std::uint8_t>(seat_ ? *seat_ : streams_[i].below(NUM_AGENTS));
}

// Must run before restart(), which wipes the finished position and may replace the learner's seat.
void SeatBatch::record_end(std::size_t i) {
  const Game& game = games_[i];
  float* outcomes = outcomes_.data() + i * NUM_MODES * NUM_AGENTS;
  for (std::size_t m = 0; m < NUM_MODES; ++m) {
    const auto outcome = game.outcome(MODES[m]);
    if (!outcome) internal_error("A game that is over has no outcome");
    std::copy(outcome->begin(), outcome->end(), outcomes + m * NUM_AGENTS);
  }
  // In mode 2 with the learner at seat 1 this is entry 2 * 4 + 1 = 9 of the game's 12.
  rewards_[i] = outcomes[static_cast<std::size_t>(mode_) * NUM_AGENTS + learner_[i]];
  final_seat_[i] = learner_[i];
  const Observation seen = frames_[i].observe(game, learner_[i], fill_masks_);
  write_planes_(seen, final_planes_.get() + i * kernels::PLANES_PER_GAME);
  write_pieces_(seen, final_pieces_.data() + i * kernels::PIECES_PER_GAME);
  buffers_.set_ended(i, true);
}

// A new game ends only after its learner has moved, so the loop records at most one end.
void SeatBatch::advance(std::size_t i) {
  Game& game = games_[i];
  for (;;) {
    pass_finished(game);
    if (game.is_over()) {
      record_end(i);
      restart(i);
      // Goes round again because opponents may move before the new game's learner.
      continue;
    }
    const auto role = role_of_mover(i);
    if (!role) return;
    // Read before the step, which passes the turn on; the action is placed in the mover's frame.
    const std::size_t mover = game.current_agent();
    const std::uint32_t action = opponents_.act(*role, game, frames_[i], streams_[i]);
    if (game.step(action)) internal_error("A built-in opponent chose an action the game refused");
    frames_[i].place(game, mover, action);
  }
}

void SeatBatch::play(std::size_t i, std::uint32_t action) {
  Game& game = games_[i];
  const std::size_t mover = game.current_agent();
  if (game.step(action)) internal_error("A checked action was refused by the game");
  frames_[i].place(game, mover, action);
  advance(i);
  buffers_.present(i, game, frames_[i]);
}

// The final seats, planes and pieces keep their old contents, since they count only where an
// episode ended.
void SeatBatch::clear_results() {
  buffers_.clear_results();
  std::fill(rewards_.begin(), rewards_.end(), 0.0f);
  std::fill(outcomes_.begin(), outcomes_.end(), 0.0f);
}

// A stopped reset leaves the games it did not reach as they were, streams and all.
std::size_t SeatBatch::reset(std::optional<std::uint64_t> seed, const runtime::StopCheck& stop) {
  clear_results();
  buffers_.begin_presenting(BatchBuffers::Round::EveryGame);
  const std::size_t restarted = in_pieces(play_pacer_, stop, [&](std::size_t i) {
    // Reseeded inside the piece, so that a game the call never reaches keeps its old stream.
    if (seed) streams_[i] = kernels::RandomStream(*seed + i, 0);
    restart(i);
    advance(i);
    buffers_.present(i, games_[i], frames_[i]);
  });
  end_round(restarted);
  return restarted;
}

SeatBatch::Stepped SeatBatch::step(std::span<const std::uint32_t> actions,
                                   std::span<const std::uint8_t> held,
                                   const runtime::StopCheck& stop) {
  if (actions.size() != size()) index_out_of_range("Action list", actions.size(), size());
  if (!held.empty() && held.size() != size()) index_out_of_range("Held list", held.size(), size());
  const auto is_held = [&](std::size_t i) { return !held.empty() && held[i] != 0; };
  // The legality check below reads the lists, which the last call may not have kept.
  refresh();
  for (std::size_t i = 0; i < size(); ++i) {
    if (!is_held(i) && !buffers_.is_legal(i, actions[i])) return {i, 0};
  }
  // Cleared only once every action has passed, so a refused call leaves the last results standing.
  clear_results();
  buffers_.begin_presenting(BatchBuffers::Round::EveryGame);
  const std::size_t played = in_pieces(play_pacer_, stop, [&](std::size_t i) {
    if (is_held(i)) {
      buffers_.present(i, games_[i], frames_[i]);
    } else {
      play(i, actions[i]);
    }
  });
  end_round(played);
  return {std::nullopt, played};
}

// A random choice draws from the game's legal list where the buffers hold it, which is the
// same draw as the opponent's own.
std::size_t SeatBatch::choose(policy::Opponent opponent, std::uint32_t* out,
                            const runtime::StopCheck& stop) {
  // The opponent's value picks its pacer, so the pacers must be built in the order of those
  // values. No position changes, so no round is opened, but the draws move the streams on.
  return in_pieces(choose_pacers_[static_cast<std::size_t>(opponent)], stop, [&](std::size_t i) {
    out[i] = opponent == policy::Opponent::Random
                 ? buffers_.draw_legal(i, games_[i], frames_[i], streams_[i])
                 : opponents_.act(opponent, games_[i], frames_[i], streams_[i]);
  });
}

void SeatBatch::save() {
  if (!saved_) saved_.emplace();
  saved_->games = games_;
  saved_->frames = frames_;
  saved_->streams = streams_;
  saved_->learner = learner_;
}

// The saved copy stays, so the same point can be restored again, and with the streams back the
// same actions bring the same draws.
bool SeatBatch::restore() {
  if (!saved_) return false;
  games_ = saved_->games;
  frames_ = saved_->frames;
  streams_ = saved_->streams;
  learner_ = saved_->learner;
  clear_results();
  for_each_game(BatchBuffers::Round::EveryGame,
                [this](std::size_t i) { buffers_.present(i, games_[i], frames_[i]); });
  return true;
}

}  // namespace kestrix::vec
