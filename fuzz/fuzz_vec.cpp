// Fuzz target: the batch against the engine. The input (the format of play_input.h) is played
// through batches of two games at every vector width the processor has, and after every call
// each game's seat, state, results and, where they are kept, its legal lists, mask, planes,
// pieces and finished flags are compared with those of a Game played alongside by the same
// actions, with the batch's own rules: finished agents passed, an ended game started again.
//
// Game 0 starts from the input's state, game 1 from a new game. Each action value serves both:
// game 1 reads it with its bytes swapped. A value ending in 0xF is a random step seeded with
// it instead, whose draws are foretold from the games' listings. A width has two batches: one
// whose rows are watched throughout, and one whose rows are not kept (random steps then count
// instead of list) and are watched only now and then, to check that writing them late is right.
// A third batch, watched, plays the chosen actions by send() and recv() on two workers, the
// games sent in either order and received together or one at a time, and its random steps as
// the others do: the legal lists recv() returns must be those of the positions reached.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "check.h"
#include "game/pass_finished.h"
#include "kernels/plane_bytes.h"
#include "kernels/random_stream.h"
#include "play_input.h"
#include "vec/vec_env.h"

namespace {

using fuzz::Game;
using kestrix::Observation;
using kestrix::pass_finished;
using kestrix::RewardMode;
using kestrix::kernels::RandomStream;
using kestrix::kernels::Vectors;
using kestrix::vec::BatchBuffers;
using kestrix::vec::VecEnv;

constexpr std::size_t GAMES = 2;
constexpr RewardMode MODES[] = {RewardMode::Score, RewardMode::WinShare, RewardMode::Rank};
constexpr Vectors WIDTHS[] = {Vectors::Generic, Vectors::Avx2, Vectors::Avx512};
constexpr const char* WIDTH_NAMES[] = {"generic", "avx2", "avx512"};

struct Batches {
  std::unique_ptr<VecEnv> watched, blind, sent;
  // The legal lists of sent's games as its last recv() returned them, while recv() played last.
  std::optional<std::array<std::vector<std::uint16_t>, GAMES>> received;
};

// Watches the mask and the planes, and with them the lists.
void watch_rows(VecEnv& env) {
  env.watch(BatchBuffers::View::Mask);
  env.watch(BatchBuffers::View::Planes);
}

// One pair of batches per supported width and reward mode, built once: every input replaces
// their games.
std::vector<std::array<Batches, 3>>& batches() {
  static std::vector<std::array<Batches, 3>> all = [] {
    std::vector<std::array<Batches, 3>> made;
    for (Vectors v : WIDTHS) {
      if (!kestrix::kernels::supported(v)) continue;
      std::array<Batches, 3>& per_mode = made.emplace_back();
      for (std::size_t m = 0; m < 3; ++m) {
        per_mode[m].watched = std::make_unique<VecEnv>(GAMES, MODES[m], 1, 0, v);
        watch_rows(*per_mode[m].watched);
        per_mode[m].blind = std::make_unique<VecEnv>(GAMES, MODES[m], 1, 0, v);
        per_mode[m].sent = std::make_unique<VecEnv>(GAMES, MODES[m], GAMES, 0, v);
        watch_rows(*per_mode[m].sent);
      }
    }
    return made;
  }();
  return all;
}

// A game of the reference with what the batch's last call must have reported for it.
struct Reference {
  Game game;
  std::array<float, 4> rewards{};
  bool ended = false;

  // Plays a listed action as the batch does; a further turn of the same call adds its outcome
  // to the results of those before.
  void play(std::uint32_t action, RewardMode mode, bool further = false) {
    FUZZ_CHECK(!game.step(action).has_value());
    pass_finished(game);
    const auto outcome = game.outcome(mode);
    if (!further) {
      ended = false;
      rewards = {};
    }
    if (!outcome) return;
    ended = true;
    for (std::size_t j = 0; j < 4; ++j) rewards[j] += (*outcome)[j];
    game.reset();
  }
};

template <class T>
std::span<const T> row(const T* data, std::size_t i, std::size_t per_game) {
  return {data + i * per_game, per_game};
}

// What one game's rows must hold, from the reference's observation as a single game presents
// it: the cells written as bytes by the engine's own writer.
struct Rows {
  std::vector<std::uint32_t> slots;  // the legal actions, ascending
  std::vector<std::uint8_t> mask, planes, pieces, done;

  explicit Rows(const Game& game)
      : slots(fuzz::listed_slots(game, game.current_agent())),
        mask(fuzz::GRID_SIZE),
        planes(kestrix::kernels::PLANES_PER_GAME),
        pieces(kestrix::kernels::PIECES_PER_GAME),
        done(4) {
    for (std::uint32_t slot : slots) mask[slot] = 1;
    const Observation seen = game.observe(game.current_agent());
    std::uint8_t* plane = planes.data();
    for (const auto* sets : {&seen.occupied, &seen.corners, &seen.blocked}) {
      for (const kestrix::Bitboard& set : *sets) {
        set.write_cell_bytes(plane);
        plane += 400;
      }
    }
    for (std::size_t j = 0; j < 4; ++j) {
      for (std::size_t k = 0; k < 21; ++k) pieces[j * 21 + k] = (seen.pieces[j] >> k) & 1;
      done[j] = seen.done[j];
    }
  }
};

template <class T>
bool same(std::span<const T> got, const std::vector<T>& expected) {
  return std::equal(got.begin(), got.end(), expected.begin(), expected.end());
}

// The rows that are always kept, and the game itself.
void check_game(const VecEnv& env, std::size_t i, const Reference& ref, const Rows& rows,
                bool results) {
  const BatchBuffers& b = env.buffers();
  FUZZ_CHECK(env.game(i) == ref.game);
  FUZZ_CHECK(env.game(i).to_bytes() == ref.game.to_bytes());
  FUZZ_CHECK(b.seat()[i] == ref.game.current_agent());
  FUZZ_CHECK(same(row(b.pieces(), i, kestrix::kernels::PIECES_PER_GAME), rows.pieces));
  FUZZ_CHECK(same(row(b.done(), i, 4), rows.done));
  if (!results) return;
  FUZZ_CHECK(b.ended()[i] == ref.ended);
  FUZZ_CHECK(std::equal(ref.rewards.begin(), ref.rewards.end(), b.rewards() + 4 * i));
}

// The rows kept only while watched.
void check_rows(const VecEnv& env, std::size_t i, const Rows& rows) {
  const BatchBuffers& b = env.buffers();
  FUZZ_CHECK(b.listed());
  const auto legal = b.legal().subspan(b.offsets()[i], b.offsets()[i + 1] - b.offsets()[i]);
  FUZZ_CHECK(std::equal(legal.begin(), legal.end(), rows.slots.begin(), rows.slots.end()));
  FUZZ_CHECK(same(row(b.action_mask(), i, fuzz::GRID_SIZE), rows.mask));
  FUZZ_CHECK(same(row(b.planes(), i, kestrix::kernels::PLANES_PER_GAME), rows.planes));
}

struct Turn {
  std::array<std::uint32_t, GAMES> actions{};
  std::optional<std::uint64_t> random_seed;
  std::size_t random_steps = 1;  // turns of the random step, the first drawn into `actions`
  std::array<bool, GAMES> illegal{};
  std::optional<std::size_t> first_illegal;
};

// What a value of the input asks of the batch, given each game's rows.
Turn turn_of(std::uint16_t v, const std::array<std::optional<Rows>, GAMES>& rows) {
  Turn turn;
  if ((v & 0xF) == 0xF) {
    turn.random_seed = v;
    turn.random_steps = (v & 0x30) == 0x30 ? 2 : 1;
    for (std::size_t i = 0; i < GAMES; ++i) {
      RandomStream stream(v, i);
      const auto count = static_cast<std::uint32_t>(rows[i]->slots.size());
      turn.actions[i] = rows[i]->slots[stream.below(count)];
    }
    return turn;
  }
  for (std::size_t i = 0; i < GAMES; ++i) {
    const auto value = static_cast<std::uint16_t>(i == 0 ? v : (v >> 8 | v << 8));
    turn.actions[i] = fuzz::decode_action(value, rows[i]->slots).value_or(UINT32_MAX);
    const auto& s = rows[i]->slots;
    turn.illegal[i] = !std::binary_search(s.begin(), s.end(), turn.actions[i]);
    if (!turn.first_illegal && turn.illegal[i]) turn.first_illegal = i;
  }
  return turn;
}

void apply(VecEnv& env, const Turn& turn) {
  if (turn.random_seed) {
    env.step_random(turn.random_seed, turn.random_steps);
  } else {
    FUZZ_CHECK(env.step(turn.actions) == turn.first_illegal);
  }
}

// Plays a turn on the batch of send() and recv(): bit 12 of the value sends game 1 first, bit 13
// receives the games one at a time. A refused send names the first illegal game in its order.
void apply_sent(Batches& pair, const Turn& turn, std::uint16_t v) {
  VecEnv& env = *pair.sent;
  pair.received.reset();
  if (turn.random_seed) {
    env.step_random(turn.random_seed, turn.random_steps);
    return;
  }
  const bool swapped = (v & 0x1000) != 0;
  const std::array<std::uint32_t, GAMES> ids = {swapped ? 1u : 0u, swapped ? 0u : 1u};
  const std::array<std::uint32_t, GAMES> actions = {turn.actions[ids[0]], turn.actions[ids[1]]};
  const auto refused = env.send(ids, actions);
  FUZZ_CHECK(refused.has_value() == turn.first_illegal.has_value());
  if (refused) {
    FUZZ_CHECK(refused->why == kestrix::vec::SendRefusal::Why::Illegal);
    FUZZ_CHECK(refused->at == (turn.illegal[ids[0]] ? 0u : 1u));
    FUZZ_CHECK(env.in_flight() == 0);
    return;
  }
  FUZZ_CHECK(env.in_flight() == GAMES);
  auto& received = pair.received.emplace();
  const std::size_t group = (v & 0x2000) != 0 ? 1 : GAMES;
  while (env.in_flight() != 0) {
    const auto got = env.recv(group);
    const auto legal = env.received_legal();
    const std::int64_t* offsets = env.received_offsets();
    for (std::size_t k = 0; k < got.size(); ++k) {
      FUZZ_CHECK(got[k] < GAMES && received[got[k]].empty());
      received[got[k]].assign(legal.begin() + offsets[k], legal.begin() + offsets[k + 1]);
    }
  }
}

// The lists that recv() returned for the positions reached.
void check_received(const Batches& pair, const std::array<std::optional<Rows>, GAMES>& rows) {
  if (!pair.received) return;
  for (std::size_t i = 0; i < GAMES; ++i) {
    const auto& list = (*pair.received)[i];
    const auto& slots = rows[i]->slots;
    FUZZ_CHECK(std::equal(list.begin(), list.end(), slots.begin(), slots.end()));
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  std::fprintf(stderr, "fuzz_vec: vector widths");
  for (std::size_t w = 0; w < 3; ++w) {
    std::fprintf(stderr, " %s%s", WIDTH_NAMES[w],
                 kestrix::kernels::supported(WIDTHS[w]) ? "" : " (not on this processor)");
  }
  std::fprintf(stderr, "\n");
  batches();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  const std::span<const std::uint8_t> input(bytes, size);
  const std::size_t m = size % 3;
  std::array<Reference, GAMES> refs{{{fuzz::start_state(input)}, {Game()}}};
  if (refs[0].game.is_over()) refs[0].game = Game();
  for (Reference& ref : refs) pass_finished(ref.game);
  const std::array<Game::StateBytes, GAMES> starts = {refs[0].game.to_bytes(),
                                                      refs[1].game.to_bytes()};
  for (auto& per_mode : batches()) {
    per_mode[m].received.reset();
    for (VecEnv* env :
         {per_mode[m].watched.get(), per_mode[m].blind.get(), per_mode[m].sent.get()}) {
      for (std::size_t i = 0; i < GAMES; ++i) FUZZ_CHECK(!env->set_game(i, starts[i]));
    }
  }

  bool results = false;  // whether a step has set the rows of results yet
  const std::span<const std::uint8_t> actions = fuzz::action_bytes(input);
  for (std::size_t k = 0;; k += 2) {
    const bool last = k + 1 >= actions.size();
    const auto v =
        last ? std::uint16_t{0} : static_cast<std::uint16_t>(actions[k] | actions[k + 1] << 8);
    std::array<std::optional<Rows>, GAMES> rows;
    for (std::size_t i = 0; i < GAMES; ++i) {
      rows[i].emplace(refs[i].game);
      FUZZ_CHECK(!rows[i]->slots.empty());  // every game waits for a real decision
    }
    for (auto& per_mode : batches()) {
      Batches& pair = per_mode[m];
      for (std::size_t i = 0; i < GAMES; ++i) {
        check_game(*pair.watched, i, refs[i], *rows[i], results);
        check_game(*pair.blind, i, refs[i], *rows[i], results);
        check_game(*pair.sent, i, refs[i], *rows[i], results);
        check_rows(*pair.watched, i, *rows[i]);
        check_rows(*pair.sent, i, *rows[i]);
      }
      check_received(pair, rows);
      if (last || (v & 0x0700) == 0) {
        watch_rows(*pair.blind);
        for (std::size_t i = 0; i < GAMES; ++i) check_rows(*pair.blind, i, *rows[i]);
        pair.blind->unwatch(BatchBuffers::View::Mask);
        pair.blind->unwatch(BatchBuffers::View::Planes);
      }
    }
    const Turn turn = turn_of(v, rows);
    if (last) break;
    for (auto& per_mode : batches()) {
      apply(*per_mode[m].watched, turn);
      apply(*per_mode[m].blind, turn);
      apply_sent(per_mode[m], turn, v);
    }
    if (turn.first_illegal) continue;
    for (std::size_t i = 0; i < GAMES; ++i) refs[i].play(turn.actions[i], MODES[m]);
    // The second turn of a random step draws with the next seed from the position reached.
    for (std::size_t i = 0; turn.random_steps == 2 && i < GAMES; ++i) {
      const auto slots = fuzz::listed_slots(refs[i].game, refs[i].game.current_agent());
      RandomStream stream(*turn.random_seed + 1, i);
      refs[i].play(slots[stream.below(static_cast<std::uint32_t>(slots.size()))], MODES[m], true);
    }
    results = true;
  }
  return 0;
}
