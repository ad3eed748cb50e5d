// The batch of games: the rows it presents against a single Game played with the same actions,
// the passing of finished agents, the restart of ended games, the refusals that change nothing,
// thread-count independence of random steps, stopped long calls, and no allocation per step.
#include "vec/vec_env.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdlib>
#include <new>
#include <optional>
#include <random>
#include <utility>
#include <vector>

#include "fixtures.h"
#include "kernels/random_stream.h"
#include "vec_fixtures.h"

// Every allocation of the test program is counted, so that a test can see that a stretch of
// code made none. Every form of new and delete is replaced, so that none of them pairs with a
// library's own. Kept out of line: inlined into a call site, the malloc and free inside would
// look to the compiler like a mismatch with the new and delete written there.
namespace {

std::atomic<long> allocations{0};

void* counted_alloc(std::size_t size, std::size_t align) {
  allocations.fetch_add(1, std::memory_order_relaxed);
  const std::size_t rounded = (std::max<std::size_t>(size, 1) + align - 1) / align * align;
  return align <= alignof(std::max_align_t) ? std::malloc(rounded)
                                            : std::aligned_alloc(align, rounded);
}

void* counted_or_throw(std::size_t size, std::size_t align) {
  if (void* p = counted_alloc(size, align)) return p;
  throw std::bad_alloc();
}

constexpr std::size_t PLAIN = alignof(std::max_align_t);

}  // namespace

[[gnu::noinline]] void* operator new(std::size_t n) { return counted_or_throw(n, PLAIN); }
[[gnu::noinline]] void* operator new[](std::size_t n) { return counted_or_throw(n, PLAIN); }
[[gnu::noinline]] void* operator new(std::size_t n, std::align_val_t a) {
  return counted_or_throw(n, static_cast<std::size_t>(a));
}
[[gnu::noinline]] void* operator new[](std::size_t n, std::align_val_t a) {
  return counted_or_throw(n, static_cast<std::size_t>(a));
}
[[gnu::noinline]] void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
  return counted_alloc(n, PLAIN);
}
[[gnu::noinline]] void* operator new[](std::size_t n, const std::nothrow_t&) noexcept {
  return counted_alloc(n, PLAIN);
}
[[gnu::noinline]] void* operator new(std::size_t n, std::align_val_t a,
                                     const std::nothrow_t&) noexcept {
  return counted_alloc(n, static_cast<std::size_t>(a));
}
[[gnu::noinline]] void* operator new[](std::size_t n, std::align_val_t a,
                                       const std::nothrow_t&) noexcept {
  return counted_alloc(n, static_cast<std::size_t>(a));
}
[[gnu::noinline]] void operator delete(void* p) noexcept { std::free(p); }
[[gnu::noinline]] void operator delete[](void* p) noexcept { std::free(p); }
[[gnu::noinline]] void operator delete(void* p, std::size_t) noexcept { std::free(p); }
[[gnu::noinline]] void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
[[gnu::noinline]] void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
[[gnu::noinline]] void operator delete[](void* p, std::align_val_t) noexcept { std::free(p); }
[[gnu::noinline]] void operator delete(void* p, std::size_t, std::align_val_t) noexcept {
  std::free(p);
}
[[gnu::noinline]] void operator delete[](void* p, std::size_t, std::align_val_t) noexcept {
  std::free(p);
}
[[gnu::noinline]] void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
[[gnu::noinline]] void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
[[gnu::noinline]] void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept {
  std::free(p);
}
[[gnu::noinline]] void operator delete[](void* p, std::align_val_t,
                                         const std::nothrow_t&) noexcept {
  std::free(p);
}

namespace kestrix::vec {
namespace {

using fixture::AgentSetup;
using fixture::bit;
using fixture::cells_of;
using fixture::Seats;
using fixture::state_bytes;

constexpr RewardMode MODES[] = {RewardMode::Score, RewardMode::WinShare, RewardMode::Rank};

// Everything a batch shows, for checking that a refused call changed nothing.
struct Snapshot {
  std::vector<std::uint8_t> state;
  std::vector<Rows> rows;
  std::vector<float> rewards;
  std::vector<bool> ended;

  explicit Snapshot(VecEnv& env) : state(env.batch_bytes_size()) {
    env.write_batch_bytes(state.data());
    for (std::size_t i = 0; i < env.size(); ++i) {
      rows.push_back(rows_of(env, i));
      ended.push_back(env.buffers().ended()[i]);
    }
    rewards.assign(env.buffers().rewards(), env.buffers().rewards() + 4 * env.size());
  }
  friend bool operator==(const Snapshot&, const Snapshot&) = default;
};

// The pass of finished agents and the restart of an ended game, as a single Game's caller
// writes them; the outcome of an ended episode, or nothing.
std::optional<std::array<float, 4>> settle(Game& game, RewardMode mode) {
  while (!game.is_over() && game.agent(game.current_agent()).done) game.step(std::nullopt);
  const auto outcome = game.outcome(mode);
  if (outcome) game.reset();
  return outcome;
}

// With a watch held across the steps the batch keeps what it watches; without, each read writes
// the rows anew.
using VecEnvWidth = kernels::Width;
TEST_P(VecEnvWidth, games_follow_single_games_played_with_the_same_actions_through_their_ends) {
  for (const auto& [mode, watched] : {std::pair{RewardMode::Score, std::optional<View>()},
                                      {RewardMode::WinShare, View::Mask},
                                      {RewardMode::Rank, View::Planes},
                                      {RewardMode::Score, View::Lists},
                                      {RewardMode::Rank, std::optional<View>()}}) {
    VecEnv env(5, mode, 3, 0, GetParam());
    std::optional<Watch> watch;
    if (watched) watch.emplace(env, *watched);
    std::vector<Game> mirrors(5);
    std::vector<int> episodes(5, 0);
    std::mt19937 rng(static_cast<unsigned>(mode));
    std::vector<std::uint32_t> actions(5);
    for (int turn = 0; *std::min_element(episodes.begin(), episodes.end()) < 1; ++turn) {
      ASSERT_LT(turn, 400);
      for (std::size_t i = 0; i < 5; ++i) {
        const Rows expected(mirrors[i]);
        ASSERT_EQ(rows_of(env, i), expected) << "game " << i << " turn " << turn;
        ASSERT_EQ(env.game(i), mirrors[i]);
        actions[i] = expected.legal[rng() % expected.legal.size()];
      }
      ASSERT_FALSE(env.step(actions).has_value());
      for (std::size_t i = 0; i < 5; ++i) {
        ASSERT_FALSE(mirrors[i].step(actions[i]).has_value());
        const auto outcome = settle(mirrors[i], mode);
        ASSERT_EQ(env.buffers().ended()[i], outcome.has_value()) << "game " << i;
        const std::array<float, 4> rewards = outcome.value_or(std::array<float, 4>{});
        ASSERT_TRUE(std::equal(rewards.begin(), rewards.end(), env.buffers().rewards() + 4 * i));
        episodes[i] += outcome.has_value();
      }
    }
  }
}

// Agent 1 holds no cells and its start corner is taken, so it is finished from the start.
Seats with_agent_1_shut_out() {
  Seats seats;
  seats[0].cells = cells_of({{0, 19}});
  return seats;
}

TEST(vec_env, finished_agents_are_passed_so_every_game_waits_for_a_real_decision) {
  VecEnv env(2, RewardMode::Score, 1, 0);
  ASSERT_FALSE(env.set_game(0, state_bytes(with_agent_1_shut_out(), 1)).has_value());
  EXPECT_EQ(env.buffers().seat()[0], 2);
  EXPECT_EQ(env.game(0).current_agent(), 2u);
  EXPECT_EQ(rows_of(env, 0), Rows(env.game(0)));

  ASSERT_FALSE(env.set_game(1, state_bytes(with_agent_1_shut_out(), 0)).has_value());
  ASSERT_EQ(env.buffers().seat()[1], 0);
  const std::uint32_t action = Rows(env.game(1)).legal.front();
  ASSERT_FALSE(env.step(std::vector<std::uint32_t>{Rows(env.game(0)).legal.front(), action}));
  EXPECT_EQ(env.buffers().seat()[1], 2);
  EXPECT_TRUE(env.game(1).agent(1).done);
  EXPECT_FALSE(env.buffers().ended()[1]);
}

// A mask watched again is whole, whatever calls came while nobody watched it: rounds of every
// game and of one, after a watch closed on a kept mask and after one that never saw a step. The
// games are past their first moves, which look the same to every agent.
TEST(vec_env, a_mask_watched_again_is_whole_whatever_came_in_between) {
  VecEnv env(3, RewardMode::Score, 2, 0);
  for (std::uint64_t k = 10; k < 18; ++k) env.step_random(k);
  const auto shut_out = state_bytes(with_agent_1_shut_out(), 1);
  auto expect_whole = [&](const char* after) {
    for (std::size_t i = 0; i < env.size(); ++i) {
      EXPECT_EQ(rows_of(env, i), Rows(env.game(i))) << "game " << i << " after " << after;
    }
  };
  {
    const Watch watch(env, View::Mask);
    env.step_random(1);
  }
  ASSERT_FALSE(env.set_game(1, shut_out).has_value());
  env.step_random(2);
  expect_whole("a kept mask, a state and a step");
  {
    const Watch watch(env, View::Mask);
    ASSERT_FALSE(env.set_game(0, shut_out).has_value());
  }
  env.step_random(3);
  ASSERT_FALSE(env.set_game(2, shut_out).has_value());
  expect_whole("a watched state, a step and a state");
  env.reset(4);
  expect_whole("a reset");
}

// Agent 0's last piece, I1, fits only at (1, 1); the others hold nothing and are finished.
Seats with_one_move_left() {
  Seats seats;
  seats[0] = AgentSetup{cells_of({{0, 0}}), bit(PieceType::I1), 0};
  for (std::size_t a = 1; a < 4; ++a) seats[a].remaining = 0;
  return seats;
}

TEST(vec_env, the_step_that_ends_a_game_reports_its_outcome_and_starts_it_again) {
  struct Case {
    RewardMode mode;
    std::array<float, 4> rewards;  // agent 0 scores 20 (I1 last), the others 15
  };
  const Case cases[] = {
      {RewardMode::Score, {20, 15, 15, 15}},
      {RewardMode::WinShare, {1, 0, 0, 0}},
      {RewardMode::Rank, {1, 1.0f / 3, 1.0f / 3, 1.0f / 3}},
  };
  for (const Case& c : cases) {
    VecEnv env(2, c.mode, 2, 0);
    ASSERT_FALSE(env.set_game(1, state_bytes(with_one_move_left())).has_value());
    ASSERT_EQ(rows_of(env, 1).legal, std::vector<std::uint16_t>{fixture::slot_of(0, 1, 1)});
    const std::vector<std::uint32_t> actions = {Rows(env.game(0)).legal.front(),
                                                fixture::slot_of(0, 1, 1)};
    ASSERT_FALSE(env.step(actions).has_value());
    EXPECT_FALSE(env.buffers().ended()[0]);
    EXPECT_TRUE(env.buffers().ended()[1]);
    for (std::size_t a = 0; a < 4; ++a) {
      EXPECT_EQ(env.buffers().rewards()[a], 0.0f);
      EXPECT_FLOAT_EQ(env.buffers().rewards()[4 + a], c.rewards[a]) << "agent " << a;
    }
    EXPECT_EQ(env.game(1), Game());
    EXPECT_EQ(rows_of(env, 1), Rows(Game()));
  }
}

TEST(vec_env, an_illegal_action_names_the_first_game_and_changes_no_game) {
  VecEnv env(4, RewardMode::Score, 2, 0);
  for (int k = 0; k < 10; ++k) env.step_random(k);
  std::vector<std::uint32_t> legal(4);
  for (std::size_t i = 0; i < 4; ++i) legal[i] = Rows(env.game(i)).legal.front();
  const Snapshot before(env);
  std::vector<std::uint32_t> unmarked;
  for (std::uint32_t s = 0; unmarked.size() < 2; ++s) {
    if (!env.buffers().is_legal(2, s)) unmarked.push_back(s);
  }
  for (std::uint32_t bad : {unmarked[0], unmarked[1], 36400u, 0xFFFFFFFFu}) {
    std::vector<std::uint32_t> actions = legal;
    actions[2] = bad;
    actions[3] = 36400;
    EXPECT_EQ(env.step(actions), std::optional<std::size_t>(2)) << "action " << bad;
    EXPECT_TRUE(Snapshot(env) == before) << "action " << bad;
  }
}

// Nobody watches, so the random steps list nothing: the step checks against lists it writes of
// the games as they are, not against the last ones written.
TEST(vec_env, a_step_after_unwatched_steps_checks_against_the_games_as_they_are) {
  VecEnv env(3, RewardMode::Score, 2, 0);
  std::vector<std::uint32_t> actions;
  for (std::size_t i = 0; i < 3; ++i) actions.push_back(Rows(env.game(i)).legal.front());
  {
    const Watch watch(env, View::Lists);
    env.step_random(1);
  }
  for (std::uint64_t k = 2; k < 12; ++k) env.step_random(k);
  ASSERT_FALSE(env.buffers().listed());
  const std::vector<std::uint32_t> stale = actions;
  for (std::size_t i = 0; i < 3; ++i) actions[i] = Rows(env.game(i)).legal.back();
  EXPECT_EQ(env.step(stale), std::optional<std::size_t>(0));
  std::vector<Game> mirrors{env.game(0), env.game(1), env.game(2)};
  ASSERT_FALSE(env.step(actions).has_value());
  for (std::size_t i = 0; i < 3; ++i) {
    ASSERT_FALSE(mirrors[i].step(actions[i]).has_value());
    settle(mirrors[i], RewardMode::Score);
    EXPECT_EQ(env.game(i), mirrors[i]) << "game " << i;
    EXPECT_EQ(rows_of(env, i), Rows(mirrors[i])) << "game " << i;
  }
}

TEST(vec_env, refused_states_change_nothing) {
  VecEnv env(3, RewardMode::Score, 1, 0);
  env.step_random(7);
  const Snapshot before(env);
  Seats over;
  for (AgentSetup& seat : over) seat.remaining = 0;
  auto short_form = state_bytes(Seats{});
  EXPECT_EQ(env.set_game(1, std::span(short_form).first(277)), StateRefusal::NotAState);
  EXPECT_EQ(env.set_game(1, state_bytes(over)), StateRefusal::GameOver);

  std::vector<std::uint8_t> batch(env.batch_bytes_size());
  env.write_batch_bytes(batch.data());
  EXPECT_EQ(env.read_batch_bytes(std::span(batch).first(batch.size() - 1)),
            StateRefusal::NotAState);
  const auto finished = state_bytes(over);
  std::copy(finished.begin(), finished.end(), batch.begin() + 2 * Game::BYTES_SIZE);
  EXPECT_EQ(env.read_batch_bytes(batch), StateRefusal::GameOver);
  batch[Game::BYTES_SIZE] = 2;  // game 1's version byte
  EXPECT_EQ(env.read_batch_bytes(batch), StateRefusal::NotAState);
  EXPECT_TRUE(Snapshot(env) == before);
}

TEST(vec_env, the_batch_byte_form_restores_games_rows_and_the_random_sequence) {
  VecEnv env(6, RewardMode::Rank, 2, 99);
  for (int k = 0; k < 30; ++k) env.step_random(std::nullopt);
  std::vector<std::uint8_t> bytes(env.batch_bytes_size());
  env.write_batch_bytes(bytes.data());

  VecEnv copy(6, RewardMode::Rank, 3, 5);
  ASSERT_FALSE(copy.read_batch_bytes(bytes).has_value());
  for (int k = 0; k < 30; ++k) {
    env.step_random(std::nullopt);
    copy.step_random(std::nullopt);
  }
  EXPECT_TRUE(Snapshot(copy) == Snapshot(env));
}

// Unwatched, a random step draws by counting the legal placements; watched, from the lists it
// keeps: the draws must be the same.
TEST(vec_env, random_steps_depend_on_the_seed_and_not_on_the_thread_count) {
  auto play = [](std::size_t threads, std::optional<std::uint64_t> first_seed,
                 std::optional<View> watched = std::nullopt) {
    VecEnv env(33, RewardMode::Score, threads, 1234);
    std::optional<Watch> watch;
    if (watched) watch.emplace(env, *watched);
    for (std::uint64_t k = 0; k < 60; ++k) {
      env.step_random(first_seed ? std::optional(*first_seed + k) : std::nullopt);
    }
    return Snapshot(env);
  };
  for (const auto seed : {std::optional<std::uint64_t>(), std::optional<std::uint64_t>(8)}) {
    const Snapshot one = play(1, seed);
    for (std::size_t threads : {2, 5, 16}) {
      EXPECT_TRUE(play(threads, seed) == one) << threads << " threads";
    }
    EXPECT_TRUE(play(1, seed, View::Planes) == one);
    EXPECT_TRUE(play(5, seed, View::Mask) == one);
  }
  EXPECT_FALSE(play(1, 8) == play(1, 9));
}

// A random step's played actions, given to step() on a twin of the batch, play the same moves:
// the twin's games, written by write_states, follow the original's through several episodes.
TEST(vec_env, the_actions_a_random_step_played_replay_it_through_step) {
  VecEnv random(7, RewardMode::Rank, 3, 42);
  VecEnv twin(7, RewardMode::Rank, 1, 0);
  std::vector<std::uint32_t> actions(7);
  std::vector<std::uint8_t> states(7 * Game::BYTES_SIZE);
  std::vector<std::uint8_t> twin_states(states.size());
  std::size_t episodes = 0;
  for (int turn = 0; turn < 250; ++turn) {
    random.step_random(std::nullopt);
    episodes += static_cast<std::size_t>(
        std::count(random.buffers().ended(), random.buffers().ended() + 7, true));
    std::copy_n(random.buffers().played(), 7, actions.begin());
    ASSERT_EQ(twin.step(actions), std::nullopt) << "turn " << turn;
    random.write_states(states.data());
    twin.write_states(twin_states.data());
    ASSERT_EQ(states, twin_states) << "turn " << turn;
    ASSERT_TRUE(std::equal(actions.begin(), actions.end(), twin.buffers().played()));
  }
  EXPECT_GT(episodes, 7u);
  for (std::size_t i = 0; i < 7; ++i) {
    std::vector<std::uint8_t> one(Game::BYTES_SIZE);
    random.game(i).to_bytes(one.data());
    EXPECT_TRUE(std::equal(one.begin(), one.end(), states.begin() + i * Game::BYTES_SIZE)) << i;
  }
}

// Pieces of whole turns: stopped at any piece, a random call is the call of the turns it
// played, rewards, ended flags, rows and the random sequence included; and the two go on alike.
TEST(vec_env, a_stopped_random_call_is_the_call_of_the_turns_it_played) {
  for (const auto seed : {std::optional<std::uint64_t>(), std::optional<std::uint64_t>(5)}) {
    VecEnv env(16, RewardMode::Rank, 2, 7);
    int asked = 0;
    auto third = [&] { return ++asked == 3; };
    const runtime::Progress done = env.step_random(seed, 1000000, runtime::StopCheck(third));
    ASSERT_EQ(done.games, 0u);
    ASSERT_GT(done.turns, 200u) << "episodes ended in the call";
    ASSERT_LT(done.turns, 1000000u);
    VecEnv same(16, RewardMode::Rank, 1, 7);
    EXPECT_EQ(same.step_random(seed, done.turns), (runtime::Progress{done.turns, 0}));
    EXPECT_TRUE(Snapshot(env) == Snapshot(same));
    env.step_random(std::nullopt);
    same.step_random(std::nullopt);
    EXPECT_TRUE(Snapshot(env) == Snapshot(same));
  }
}

// Pieces of one game's turn: a stop inside a turn of the batch leaves the first games one turn
// ahead, each game with the rows, rewards and ended flag of its own turns.
TEST(vec_env, a_call_stopped_inside_a_turn_leaves_the_first_games_a_turn_ahead) {
  struct Case {
    std::size_t steps;
    int stop_at;  // the answer that stops: pieces 1 .. stop_at + 1 are played
    runtime::Progress done;
  };
  for (const Case& c : {Case{1, 5, {0, 6}}, Case{2, 50, {1, 11}}, Case{3, 50, {1, 11}}}) {
    VecEnv env(40, RewardMode::Score, 1, 0, kernels::widest_supported(),
               std::chrono::microseconds(1));
    int asked = 0;
    auto stop = [&] { return ++asked == c.stop_at; };
    ASSERT_EQ(env.step_greedy(c.steps, runtime::StopCheck(stop)), c.done) << c.steps << " steps";
    VecEnv behind(40, RewardMode::Score, 1, 0);
    VecEnv ahead(40, RewardMode::Score, 1, 0);
    if (c.done.turns != 0) behind.step_greedy(c.done.turns);
    ahead.step_greedy(c.done.turns + 1);
    for (std::size_t i = 0; i < 40; ++i) {
      const VecEnv& same = i < c.done.games ? ahead : behind;
      ASSERT_EQ(env.game(i), same.game(i)) << c.steps << " steps, game " << i;
      EXPECT_EQ(rows_of(env, i), Rows(env.game(i))) << c.steps << " steps, game " << i;
      EXPECT_EQ(env.buffers().ended()[i], c.done.turns != 0 && same.buffers().ended()[i]);
    }
  }
}

// Unwatched random steps, a watch that writes the rows, watched steps, and a step that writes
// the lists it checks against, once the planes and the mask have had their first watch, which
// allocates them.
TEST(vec_env, steps_allocate_nothing_once_every_array_has_been_watched) {
  VecEnv env(64, RewardMode::WinShare, 4, 3);
  std::vector<std::uint32_t> actions(64);
  auto last_legal = [&] {
    for (std::size_t i = 0; i < 64; ++i) actions[i] = env.buffers().legal_of(i).back();
  };
  { const Watch mask(env, View::Mask), planes(env, View::Planes); }
  const long before = allocations.load();
  for (int k = 0; k < 100; ++k) env.step_random(std::nullopt);
  {
    const Watch mask(env, View::Mask), planes(env, View::Planes);
    for (int k = 0; k < 300; ++k) {
      env.step_random(std::nullopt);
      last_legal();
      ASSERT_FALSE(env.step(actions).has_value());
    }
  }
  last_legal();
  env.step_random(std::nullopt);
  ASSERT_FALSE(env.buffers().listed());
  EXPECT_EQ(env.step(actions), std::optional<std::size_t>(0));
  env.reset(1);
  EXPECT_EQ(allocations.load() - before, 0);
}

INSTANTIATE_TEST_SUITE_P(vectors, VecEnvWidth, testing::ValuesIn(kernels::WIDTHS),
                         kernels::width_name);

}  // namespace
}  // namespace kestrix::vec
