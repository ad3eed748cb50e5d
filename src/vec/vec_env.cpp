#include "vec/vec_env.h"

#include <algorithm>
#include <atomic>
#include <chrono>

#include "game/error.h"
#include "game/pass_finished.h"
#include "kernels/random_stream.h"

namespace kestrix::vec {

namespace {

// Below this size the compact legal list is copied on the calling thread: waking the pool for
// it would take longer than the copy.
constexpr std::size_t PARALLEL_COPY_BYTES = 64 * 1024;

// A game's random and greedy turns on one thread before any is timed: a little longer than they
// take, so that a first piece errs short.
constexpr auto RANDOM_TURN = std::chrono::microseconds(2);
constexpr auto GREEDY_TURN = std::chrono::microseconds(20);

void write_u64(std::uint8_t* out, std::uint64_t value) {
  for (std::size_t k = 0; k < 8; ++k) out[k] = static_cast<std::uint8_t>(value >> (8 * k));
}

std::uint64_t read_u64(const std::uint8_t* in) {
  std::uint64_t value = 0;
  for (std::size_t k = 0; k < 8; ++k) value |= std::uint64_t{in[k]} << (8 * k);
  return value;
}

// Lowers `least` to `value` if that is lower, whatever other threads do to it meanwhile.
void lower_to(std::atomic<std::size_t>& least, std::size_t value) {
  std::size_t seen = least.load();
  while (value < seen && !least.compare_exchange_weak(seen, value)) {
  }
}

}  // namespace

VecEnv::VecEnv(std::size_t games, RewardMode mode, std::size_t threads, std::uint64_t seed,
               kernels::Vectors vectors, std::chrono::nanoseconds piece)
    : mode_(mode),
      buffers_(games, WRITTEN_PER_GAME, vectors),
      games_(games),
      frames_(games),
      chunk_(
          runtime::WorkerPool::chunk_for(games, runtime::WorkerPool::workers_for(threads, games))),
      seed_(seed),
      opponents_(vectors),
      pool_(runtime::WorkerPool::workers_for(threads, games)),
      random_pacer_(RANDOM_TURN, pool_.size(), piece),
      greedy_pacer_(GREEDY_TURN, pool_.size(), piece) {
  present_all();
}

const Game& VecEnv::game(std::size_t i) const {
  if (i >= size()) index_out_of_range("Game", i, size());
  settled();
  return games_[i];
}

template <class Play>
void VecEnv::for_each_game(BatchBuffers::Round round, Play play) {
  buffers_.begin_presenting(round);
  pool_.for_each(size(), chunk_, play);
  end_round();
}

void VecEnv::end_round(bool on_pool) {
  if (!buffers_.end_presenting()) return;
  buffers_.index_legal();
  auto copy = [this](std::size_t i) { buffers_.copy_legal(i); };
  if (!on_pool || buffers_.legal().size_bytes() < PARALLEL_COPY_BYTES) {
    for (std::size_t i = 0; i < size(); ++i) copy(i);
  } else {
    pool_.for_each(size(), chunk_, copy);
  }
}

std::optional<std::array<float, NUM_AGENTS>> VecEnv::advance(std::size_t i, std::uint32_t action) {
  Game& game = games_[i];
  const std::size_t mover = game.current_agent();
  if (game.step(action)) internal_error("A checked action was refused by the game");
  frames_[i].place(game, mover, action);
  pass_finished(game);
  const auto outcome = game.outcome(mode_);
  if (outcome) {
    game.reset();
    frames_[i].clear();
  }
  return outcome;
}

void VecEnv::present_all() {
  buffers_.clear_results();
  for_each_game(BatchBuffers::Round::EveryGame, [this](std::size_t i) {
    pass_finished(games_[i]);
    buffers_.present(i, games_[i], frames_[i]);
  });
}

void VecEnv::refresh(bool planes) {
  if (buffers_.listed() && (!planes || buffers_.planes_kept())) return;
  for_each_game(planes ? BatchBuffers::Round::Rows : BatchBuffers::Round::Lists,
                [this](std::size_t i) { buffers_.present(i, games_[i], frames_[i]); });
}

// A watch that fails to write the rows is closed again: no view is made of them. While games
// are in flight the planes and lists are kept (see send), so only a mask can need writing.
bool VecEnv::watch(BatchBuffers::View view) {
  const std::lock_guard lock(watch_mutex_);
  if (in_flight() != 0 && view == BatchBuffers::View::Mask && !buffers_.mask_kept()) return false;
  buffers_.open_watch(view);
  try {
    refresh(view == BatchBuffers::View::Planes);
    if (view == BatchBuffers::View::Mask) buffers_.keep_mask();
  } catch (...) {
    buffers_.close_watch(view);
    throw;
  }
  return true;
}

void VecEnv::put_game(std::size_t i, const Game& game) {
  games_[i] = game;
  frames_[i].rebuild(game);
}

void VecEnv::reset(std::optional<std::uint64_t> seed) {
  drop_in_flight();
  if (seed) {
    seed_ = *seed;
    seeds_drawn_ = 0;
  }
  for (Game& game : games_) game.reset();
  for (kernels::FrameCells& frames : frames_) frames.clear();
  present_all();
}

// One job of the pool in two passes: every worker checks the actions of the games it played
// last, whose legal lists are still in its cache, and once all are checked, plays them. Checked
// on the calling thread, the lists would come from the other cores' caches one search step at
// a time. The check needs every game's list: where the last call kept none, they are written
// first.
std::optional<std::size_t> VecEnv::step(std::span<const std::uint32_t> actions) {
  settled();
  if (actions.size() != size()) index_out_of_range("Action list", actions.size(), size());
  refresh();
  std::atomic<std::size_t> first_illegal{size()};
  auto check = [&](std::size_t begin, std::size_t end) {
    for (std::size_t i = begin; i < end; ++i) {
      if (!buffers_.is_legal(i, actions[i])) lower_to(first_illegal, i);
    }
  };
  bool all_legal = false;
  auto decide = [&] {
    all_legal = first_illegal.load() == size();
    if (all_legal) buffers_.begin_presenting(BatchBuffers::Round::EveryGame);
  };
  auto play_all = [&](std::size_t begin, std::size_t end) {
    for (std::size_t i = begin; all_legal && i < end; ++i) play(i, actions[i]);
  };
  pool_.run(size(), chunk_, check, decide, play_all);
  if (!all_legal) return first_illegal.load();
  end_round();
  return std::nullopt;
}

// Each game plays its turns one after the other while its data are in the cache, and only the
// last position is presented. Its rows are written once, after the last turn: the rows of
// neighbouring games share cache lines, which a thread playing the next games also writes.
template <class Choose>
void VecEnv::play_turns(std::size_t i, std::size_t begin, std::size_t end, std::size_t steps,
                        Choose choose) {
  float* row = buffers_.rewards_of(i);
  std::array<float, NUM_AGENTS> rewards{};
  if (begin != 0) std::copy_n(row, NUM_AGENTS, rewards.begin());
  bool ended = begin != 0 && buffers_.ended()[i];
  std::uint32_t action = 0;
  for (std::size_t k = begin; k < end; ++k) {
    action = choose(k);
    if (const auto outcome = advance(i, action)) {
      for (std::size_t j = 0; j < NUM_AGENTS; ++j) rewards[j] += (*outcome)[j];
      ended = true;
    }
  }
  std::copy(rewards.begin(), rewards.end(), row);
  buffers_.set_ended(i, ended);
  if (end > begin) buffers_.set_played(i, action);
  if (end == steps) buffers_.present(i, games_[i], frames_[i]);
}

void VecEnv::finish(runtime::Progress done, std::size_t steps) {
  buffers_.present_from(done.finished(steps, size()), games_, frames_, pool_);
  end_round();
}

// The first draw may use the lists of the last call; the others count the placements of
// positions that were never listed.
runtime::Progress VecEnv::step_random(std::optional<std::uint64_t> seed, std::size_t steps,
                                      const runtime::StopCheck& stop) {
  settled();
  const std::uint64_t first_drawn = seeds_drawn_;
  auto seed_of = [&](std::size_t k) {
    return seed ? *seed + k : kernels::RandomStream(seed_, first_drawn + k).next();
  };
  buffers_.begin_presenting(BatchBuffers::Round::EveryGame);
  const runtime::Progress done = runtime::play_in_pieces(
      pool_, random_pacer_, size(), steps, stop,
      [&](std::size_t i, std::size_t begin, std::size_t end) {
        play_turns(i, begin, end, steps, [&](std::size_t k) {
          kernels::RandomStream stream(seed_of(k), i);
          return k == 0 ? buffers_.draw_legal(i, games_[i], frames_[i], stream)
                        : buffers_.pick_legal(games_[i], frames_[i], stream);
        });
      });
  if (!seed) seeds_drawn_ += done.turns + (done.games != 0 ? 1 : 0);
  finish(done, steps);
  return done;
}

void VecEnv::play(std::size_t i, std::uint32_t action) {
  play_turns(i, 0, 1, 1, [action](std::size_t) { return action; });
}

runtime::Progress VecEnv::step_greedy(std::size_t steps, const runtime::StopCheck& stop) {
  settled();
  buffers_.begin_presenting(BatchBuffers::Round::EveryGame);
  const runtime::Progress done = runtime::play_in_pieces(
      pool_, greedy_pacer_, size(), steps, stop,
      [&](std::size_t i, std::size_t begin, std::size_t end) {
        kernels::RandomStream unused(0, i);  // the greedy opponent draws nothing
        play_turns(i, begin, end, steps, [&](std::size_t) {
          return opponents_.act(policy::Opponent::Greedy, games_[i], frames_[i], unused);
        });
      });
  finish(done, steps);
  return done;
}

std::optional<StateRefusal> VecEnv::set_game(std::size_t i, std::span<const std::uint8_t> bytes) {
  settled();
  if (i >= size()) index_out_of_range("Game", i, size());
  const auto game = Game::from_bytes(bytes);
  if (!game) return StateRefusal::NotAState;
  if (game->is_over()) return StateRefusal::GameOver;
  put_game(i, *game);
  pass_finished(games_[i]);
  buffers_.begin_presenting(BatchBuffers::Round::OneGame);
  buffers_.present(i, games_[i], frames_[i]);
  end_round();
  return std::nullopt;
}

void VecEnv::write_states(std::uint8_t* out) const {
  settled();
  for (std::size_t i = 0; i < size(); ++i) games_[i].to_bytes(out + i * Game::BYTES_SIZE);
}

void VecEnv::write_batch_bytes(std::uint8_t* out) const {
  write_states(out);
  std::uint8_t* sequence = out + size() * Game::BYTES_SIZE;
  write_u64(sequence, seed_);
  write_u64(sequence + 8, seeds_drawn_);
}

std::optional<StateRefusal> VecEnv::read_batch_bytes(std::span<const std::uint8_t> bytes) {
  settled();
  if (bytes.size() != batch_bytes_size()) return StateRefusal::NotAState;
  std::vector<Game> games;
  games.reserve(size());
  for (std::size_t i = 0; i < size(); ++i) {
    const auto game = Game::from_bytes(bytes.subspan(i * Game::BYTES_SIZE, Game::BYTES_SIZE));
    if (!game) return StateRefusal::NotAState;
    if (game->is_over()) return StateRefusal::GameOver;
    games.push_back(*game);
  }
  for (std::size_t i = 0; i < size(); ++i) put_game(i, games[i]);
  const std::uint8_t* sequence = bytes.data() + size() * Game::BYTES_SIZE;
  seed_ = read_u64(sequence);
  seeds_drawn_ = read_u64(sequence + 8);
  present_all();
  return std::nullopt;
}

VecEnv::Received::Received(std::size_t games)
    : ids(std::make_unique<std::uint32_t[]>(games)),
      legal(list_room(games * MAX_LEGAL)),
      offsets(std::make_unique<std::int64_t[]>(games + 1)) {}

void VecEnv::settled() const {
  if (in_flight() != 0) internal_error("A batch was used while games were in flight");
}

std::optional<SendRefusal> VecEnv::refusal(std::span<const std::uint32_t> ids,
                                           std::span<const std::uint32_t> actions) {
  for (std::size_t k = 0; k < ids.size(); ++k) {
    const std::uint32_t i = ids[k];
    std::optional<SendRefusal::Why> why;
    if (i >= size()) {
      why = SendRefusal::Why::NoGame;
    } else if (!queues_->claim(i)) {
      why = SendRefusal::Why::InFlight;
    } else if (!buffers_.is_legal(i, actions[k])) {
      why = SendRefusal::Why::Illegal;
    }
    if (why) {
      // Game k was claimed here only where its action was the fault.
      queues_->unclaim(ids.first(*why == SendRefusal::Why::Illegal ? k + 1 : k));
      return SendRefusal{*why, k};
    }
  }
  return std::nullopt;
}

// While games are in flight every game presented is listed and its planes written, whoever
// watches, since recv() returns the lists and send() checks against them, and a view of the
// planes cannot write them while workers play; the mask is kept as it was kept before.
// The queues of a parent are left behind in a fork child (runtime::StepQueues stops none of its
// workers there).
std::optional<SendRefusal> VecEnv::send(std::span<const std::uint32_t> ids,
                                        std::span<const std::uint32_t> actions) {
  if (ids.size() != actions.size()) index_out_of_range("Action list", actions.size(), ids.size());
  if (lost_in_fork()) internal_error("Games lost in a fork were sent again");
  if (!queues_ || queues_->forked()) {
    const auto play = [](void* env, std::size_t i, std::uint32_t action) {
      static_cast<VecEnv*>(env)->play(i, action);
    };
    queues_ = std::make_unique<runtime::StepQueues>(size(), pool_, play, this);
    if (!received_) received_ = std::make_unique<Received>(size());
  }
  const bool starting = in_flight() == 0;
  if (starting) refresh(true);
  if (const auto refused = refusal(ids, actions)) return refused;
  if (starting) buffers_.begin_presenting(BatchBuffers::Round::OneGame);
  queues_->send(ids, actions);
  return std::nullopt;
}

std::span<const std::uint32_t> VecEnv::recv(std::size_t count, const runtime::StopCheck& stop) {
  if (count == 0 || count > in_flight()) index_out_of_range("Received games", count, in_flight());
  Received& received = *received_;
  if (!queues_->recv(count, received.ids.get(), stop)) return {};
  std::int64_t total = 0;
  for (std::size_t k = 0; k < count; ++k) {
    received.offsets[k] = total;
    const auto list = buffers_.legal_of(received.ids[k]);
    std::copy(list.begin(), list.end(), received.legal.get() + total);
    total += static_cast<std::int64_t>(list.size());
  }
  received.offsets[count] = total;
  received.count = count;
  // A job of the pool would take its threads from the queues' loop, to be handed it again by the
  // next send: that would cost more than the copy.
  if (in_flight() == 0) end_round(false);
  return {received.ids.get(), count};
}

std::span<const std::uint16_t> VecEnv::received_legal() const {
  if (!received_) return {};
  return {received_->legal.get(), static_cast<std::size_t>(received_->offsets[received_->count])};
}

// In a fork child the games in flight may have been left half played, their rows half
// written: reset() rewrites every game and row, but a row clears only the mask bytes its lists
// name, so those rows are cleared whole.
void VecEnv::drop_in_flight() {
  if (in_flight() == 0) return;
  if (queues_->forked()) {
    for (std::size_t i = 0; i < size(); ++i) {
      if (queues_->in_flight(i)) buffers_.forget_rows(i);
    }
    queues_.reset();
    return;
  }
  queues_->recv(in_flight(), received_->ids.get());
  received_->count = 0;
  received_->offsets[0] = 0;
}

}  // namespace kestrix::vec
