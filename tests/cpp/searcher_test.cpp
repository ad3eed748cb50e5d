/*
 * Runs the tree searcher on mid-game positions and requires exactly equal results whichever way a
 * search is driven: on one thread or several, in one call, in waves evaluated by the caller, or
 * split over many short calls. A single-threaded run gives the reference, and the other runs are
 * compared with it field by field. Replaced new and delete operators feed one global counter,
 * which the last test reads around repeated searches.
 */
#include "search/searcher.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdlib>
#include <new>
#include <numeric>

#include "search_fixtures.h"

// Every allocation of this program is counted, so that a test can tell that a search made
// none. Every form of new and delete is replaced, so that none pairs with a library's own.
namespace {

std::atomic<std::size_t> allocations{0};

void* counted(std::size_t size, std::size_t align) {
  allocations.fetch_add(1, std::memory_order_relaxed);
  // malloc(0) may return null, which counted_or_throw would take for exhausted memory.
  if (size == 0) size = 1;
  // aligned_alloc is given a multiple of the alignment: 100 bytes at 64 become (100 + 63) / 64 *
  // 64 = 128.
  return align <= alignof(std::max_align_t)
             ? std::malloc(size)
             : std::aligned_alloc(align, (size + align - 1) / align * align);
}

void* counted_or_throw(std::size_t size, std::size_t align) {
  if (void* p = counted(size, align)) return p;
  throw std::bad_alloc();
}

constexpr std::size_t PLAIN = alignof(std::max_align_t);

}  // namespace

void* operator new(std::size_t n) { return counted_or_throw(n, PLAIN); }
void* operator new[](std::size_t n) { return counted_or_throw(n, PLAIN); }
void* operator new(std::size_t n, std::align_val_t a) {
  return counted_or_throw(n, static_cast<std::size_t>(a));
}
void* operator new[](std::size_t n, std::align_val_t a) {
  return counted_or_throw(n, static_cast<std::size_t>(a));
}
// The nothrow forms call counted directly, so a failed allocation reaches the caller as null
// instead of an exception.
void* operator new(std::size_t n, const std::nothrow_t&) noexcept { return counted(n, PLAIN); }
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept { return counted(n, PLAIN); }
void* operator new(std::size_t n, std::align_val_t a, const std::nothrow_t&) noexcept {
  return counted(n, static_cast<std::size_t>(a));
}
void* operator new[](std::size_t n, std::align_val_t a, const std::nothrow_t&) noexcept {
  return counted(n, static_cast<std::size_t>(a));
}
// Blocks from malloc and from aligned_alloc are both released by free, so each delete can ignore
// size and alignment.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept { std::free(p); }

namespace kestrix::search {
namespace {

// Values are compared with == and no tolerance, and spans of different lengths are unequal.
bool same(std::span<const RootResult> a, std::span<const RootResult> b) {
  return std::ranges::equal(a, b, [](const RootResult& x, const RootResult& y) {
    return x.actions == y.actions && x.counts == y.counts && x.action == y.action &&
           x.mover == y.mover && x.values == y.values;
  });
}

// A span owns nothing, so results that must outlast the searcher's next run are copied out first.
std::vector<RootResult> copied(std::span<const RootResult> results) {
  return {results.begin(), results.end()};
}

const Options NOISY{.simulations = 48, .dirichlet_alpha = 0.5f, .temperature = 1.0f, .seed = 21};

TEST(searcher, results_repeat_for_a_seed_whatever_the_thread_count) {
  const auto roots = mid_game(12, 1);
  ASSERT_EQ(roots.size(), 12u);
  Searcher one(1);
  one.run_rollouts(roots, NOISY);
  const auto alone = copied(one.results());
  for (const auto& result : alone) {
    // Each of the 48 simulations adds one to the count of one root action.
    EXPECT_EQ(std::accumulate(result.counts.begin(), result.counts.end(), 0u), 48u);
    EXPECT_TRUE(std::ranges::count(result.actions, result.action) == 1);
  }
  for (const std::size_t threads : {2, 5}) {
    Searcher many(threads);
    many.run_rollouts(roots, NOISY);
    EXPECT_TRUE(same(alone, many.results())) << threads << " threads";
  }
  // Without a seed that changes the results, the equalities above would also hold for a search
  // that ignored its seed.
  Options reseeded = NOISY;
  reseeded.seed = 22;
  one.run_rollouts(roots, reseeded);
  EXPECT_FALSE(same(alone, one.results()));
}

// Waves evaluated by the same playouts, from each tree's own stream, search exactly as the
// built-in evaluator does.
TEST(searcher, waves_search_as_the_built_in_evaluator_does) {
  const auto roots = mid_game(6, 2);
  Searcher direct(1);
  direct.run_rollouts(roots, NOISY);
  Searcher waves(3);
  waves.start(roots, NOISY);
  const Rollout rollout;
  std::size_t waves_run = 0;
  // The callback changes just the tree it is handed, and the playout draws from that tree's
  // stream, so the order in which trees are served cannot alter the draws.
  auto evaluate = [&](std::size_t, Tree& tree) {
    std::ranges::fill(tree.leaf_priors(), 1.0f);
    tree.backup(
        rollout.play(tree.leaf_game(), tree.leaf_frames(), NOISY.reward_mode, tree.stream()));
  };
  while (waves.next_wave()) {
    ++waves_run;
    waves.for_each_waiting(evaluate);
  }
  // One wave more than the 48 simulations.
  EXPECT_EQ(waves_run, 49u);
  EXPECT_TRUE(same(direct.results(), waves.results()));
}

// A deadline already past lets each call make one simulation in all: the search then takes a
// call a simulation, and ends as one made in a single call does.
TEST(searcher, rollouts_split_over_calls_search_as_one_call_does) {
  const auto roots = mid_game(5, 4);
  Searcher whole(1);
  whole.run_rollouts(roots, NOISY);
  for (const std::size_t threads : {1, 3}) {
    Searcher split(threads);
    split.start(roots, NOISY);
    // Starts at 1 because the loop body does not run for the final call, the one that returns
    // true.
    std::size_t calls = 1;
    while (!split.rollouts(std::chrono::steady_clock::now() - std::chrono::seconds(1))) ++calls;
    // Five roots at 48 + 1 steps each take 245 calls.
    EXPECT_EQ(calls, roots.size() * (NOISY.simulations + 1)) << threads << " threads";
    EXPECT_TRUE(same(whole.results(), split.results())) << threads << " threads";
  }
}

TEST(searcher, a_search_allocates_nothing_once_one_as_large_has_run) {
  const auto roots = mid_game(4, 3);
  for (const std::size_t threads : {1, 3}) {
    Searcher searcher(threads);
    searcher.run_rollouts(roots, NOISY);
    // Read after the first run, so the storage that run allocated is not held against the later
    // ones.
    const std::size_t before = allocations.load();
    searcher.run_rollouts(roots, NOISY);
    // This copy falls inside the counted stretch, so Options must not allocate when copied either.
    Options fewer = NOISY;
    fewer.simulations = 20;
    searcher.run_rollouts(roots, fewer);
    // The counter is shared by the whole process, so allocations on worker threads show here too.
    EXPECT_EQ(allocations.load(), before) << threads << " threads";
  }
}

}  // namespace
}  // namespace kestrix::search
