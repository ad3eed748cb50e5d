// The random-rollout search from the corpus' mid-game positions: simulations per second on one
// thread, the share of its time spent outside the playouts, and simulations per second on every
// core next to one thread over the same roots, all in one run; then the search in waves that a
// Python evaluator drives, its rows written and uniform answers read as the binding does, with
// no Python: the cost per leaf outside the evaluator; and what a rollout search of those roots
// allocates on a searcher made for it and on one kept, and the trees' bytes per node. Prints one
// JSON object.
//   search_bench [SIMULATIONS] [THREADS] [ROOTS_PER_THREAD] [WAVE_ROOTS] [WAVE_SIMULATIONS]
//   (defaults 256, the processor count, 4, 256, 64)
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <thread>
#include <vector>

#include "corpus.h"
#include "kernels/plane_bytes.h"
#include "kernels/vectors.h"
#include "python/search/leaf_rows.h"
#include "search/rollout.h"
#include "search/searcher.h"
#include "search/tree.h"

namespace {

// Every allocation of the program, counted by the replacements of operator new below.
std::atomic<std::size_t> allocated_bytes{0};
std::atomic<std::size_t> allocation_count{0};

void* counted_allocation(std::size_t size, std::size_t alignment) {
  allocated_bytes.fetch_add(size, std::memory_order_relaxed);
  allocation_count.fetch_add(1, std::memory_order_relaxed);
  const std::size_t rounded =
      (std::max<std::size_t>(size, 1) + alignment - 1) / alignment * alignment;
  if (void* p = std::aligned_alloc(alignment, rounded)) return p;
  throw std::bad_alloc();
}

}  // namespace

void* operator new(std::size_t size) { return counted_allocation(size, alignof(std::max_align_t)); }
void* operator new(std::size_t size, std::align_val_t alignment) {
  return counted_allocation(size, std::max(static_cast<std::size_t>(alignment), sizeof(void*)));
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }

namespace {

using Clock = std::chrono::steady_clock;
using kestrix::Game;
using namespace kestrix::search;

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Plies 30 to 50 of the corpus games, where a playout still has most of a game to go.
std::vector<Game> mid_game_roots() {
  std::vector<Game> roots;
  for (const auto& position : kestrix::bench::corpus()) {
    const auto ply = position.game.ply();
    if (ply >= 30 && ply <= 50) roots.push_back(position.game);
  }
  return roots;
}

// Each root searched on this thread with every playout timed on its own: the share of the time
// outside the playouts is the tree work, the copies of games and the listing at expansion.
double share_outside_rollouts(const std::vector<Game>& roots, const Options& options) {
  const Rollout rollout;
  Tree tree;
  double in_rollouts = 0.0;
  const auto start = Clock::now();
  for (std::size_t i = 0; i < roots.size(); ++i) {
    tree.reset(roots[i], options, i);
    for (std::uint32_t s = 0; s <= options.simulations; ++s) {
      if (s > 0 && !tree.descend()) continue;
      std::ranges::fill(tree.leaf_priors(), 1.0f);
      const auto played = Clock::now();
      const Values values =
          rollout.play(tree.leaf_game(), tree.leaf_frames(), options.reward_mode, tree.stream());
      in_rollouts += seconds_since(played);
      tree.backup(values);
    }
  }
  return 1.0 - in_rollouts / seconds_since(start);
}

double simulations_per_second(const std::vector<Game>& roots, const Options& options,
                              std::size_t threads) {
  Searcher searcher(threads);
  searcher.run_rollouts(roots, options);  // warm-up: the trees' storage
  const auto start = Clock::now();
  searcher.run_rollouts(roots, options);
  return static_cast<double>(roots.size()) * options.simulations / seconds_since(start);
}

// What one rollout search of `roots` allocates: on a searcher made for it, as the function
// search does, and on a kept one that has held the same search. Also the bytes the trees hold
// per node.
struct Allocations {
  std::size_t fresh_bytes, fresh_count, kept_bytes, kept_count;
  double bytes_per_node;
};

Allocations allocations_of(const std::vector<Game>& roots, const Options& options) {
  Allocations found{};
  auto counted = [](auto&& call, std::size_t& bytes, std::size_t& count) {
    const std::size_t bytes_before = allocated_bytes.load();
    const std::size_t count_before = allocation_count.load();
    call();
    bytes = allocated_bytes.load() - bytes_before;
    count = allocation_count.load() - count_before;
  };
  counted([&] { Searcher(1).run_rollouts(roots, options); }, found.fresh_bytes,
          found.fresh_count);
  Searcher kept(1);
  kept.run_rollouts(roots, options);
  counted([&] { kept.run_rollouts(roots, options); }, found.kept_bytes, found.kept_count);
  std::size_t bytes = 0, nodes = 0;
  for (std::size_t i = 0; i < roots.size(); ++i) {
    bytes += kept.tree(i).bytes();
    nodes += kept.tree(i).nodes();
  }
  found.bytes_per_node = static_cast<double>(bytes) / static_cast<double>(nodes);
  return found;
}

// The waves of a search of `roots` on one thread, as the binding runs them for a Python
// evaluator whose answer is ready-made: uniform priors over the grid and one value for all.
// Returns the microseconds per evaluated leaf of the median of five searches after a warm-up.
double us_per_wave_leaf(const std::vector<Game>& roots, const Options& options) {
  namespace py = kestrix::python::search;
  const std::size_t n = roots.size();
  std::vector<std::uint8_t> planes(n * kestrix::kernels::PLANES_PER_GAME);
  std::vector<std::uint8_t> masks(n * py::MASK_SIZE);
  std::vector<std::int64_t> movers(n);
  const std::vector<float> priors(n * py::MASK_SIZE, 1.0f);
  const std::vector<float> values(n * kestrix::NUM_AGENTS, 0.5f);
  const py::LeafRows rows{planes.data(), masks.data(), movers.data(),
                          kestrix::kernels::plane_writer(kestrix::kernels::widest_supported())};
  const py::LeafAnswers answers{priors.data(), values.data()};
  Searcher searcher(1);
  auto write = [&](std::size_t k, Tree& tree) { rows.write(k, tree); };
  auto apply = [&](std::size_t k, Tree& tree) { answers.apply(k, tree, rows); };
  std::vector<double> runs;
  for (int run = 0; run < 6; ++run) {
    std::size_t leaves = 0;
    const auto start = Clock::now();
    searcher.start(roots, options);
    while (searcher.next_wave()) {
      searcher.for_each_waiting(write);
      leaves += searcher.waiting().size();
      searcher.for_each_waiting(apply);
    }
    if (run > 0) runs.push_back(seconds_since(start) / static_cast<double>(leaves) * 1e6);
  }
  std::ranges::sort(runs);
  return runs[runs.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const Options options{
      .simulations = argc > 1 ? static_cast<std::uint32_t>(std::atoi(argv[1])) : 256u, .seed = 1};
  const std::size_t threads =
      argc > 2 ? static_cast<std::size_t>(std::atoi(argv[2])) : std::thread::hardware_concurrency();
  // Several roots per thread, so that a thread's last root does not leave the others idle long.
  const std::size_t per_thread = argc > 3 ? static_cast<std::size_t>(std::atoi(argv[3])) : 4;
  const std::vector<Game> mid = mid_game_roots();
  std::vector<Game> roots;
  for (std::size_t i = 0; i < per_thread * threads; ++i) roots.push_back(mid[i * 7 % mid.size()]);
  const double share = share_outside_rollouts(mid, options);
  const double one = simulations_per_second(roots, options, 1);
  const double all = simulations_per_second(roots, options, threads);
  const std::size_t wave_roots = argc > 4 ? static_cast<std::size_t>(std::atoi(argv[4])) : 256;
  const Options waves{
      .simulations = argc > 5 ? static_cast<std::uint32_t>(std::atoi(argv[5])) : 64u, .seed = 1};
  std::vector<Game> wave_games;
  for (std::size_t i = 0; i < wave_roots; ++i) wave_games.push_back(mid[i * 7 % mid.size()]);
  const double per_leaf = us_per_wave_leaf(wave_games, waves);
  const Allocations allocated = allocations_of(wave_games, waves);
  std::printf(
      "{\"mid_game_roots\": %zu, \"simulations\": %u, \"share_outside_rollouts\": %.4f,\n"
      " \"roots\": %zu, \"threads\": %zu, \"one_thread_sims_per_s\": %.0f,\n"
      " \"all_threads_sims_per_s\": %.0f, \"scaling_over_threads\": %.3f,\n"
      " \"wave_roots\": %zu, \"wave_simulations\": %u, \"wave_us_per_leaf\": %.3f,\n"
      " \"tree_bytes_per_node\": %.0f, \"fresh_searcher_bytes\": %zu,\n"
      " \"fresh_searcher_allocations\": %zu, \"kept_searcher_bytes\": %zu,\n"
      " \"kept_searcher_allocations\": %zu}\n",
      mid.size(), options.simulations, share, roots.size(), threads, one, all,
      all / one / static_cast<double>(threads), wave_roots, waves.simulations, per_leaf,
      allocated.bytes_per_node, allocated.fresh_bytes, allocated.fresh_count, allocated.kept_bytes,
      allocated.kept_count);
  return 0;
}
