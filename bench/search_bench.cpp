// The random-rollout search from the corpus' mid-game positions: simulations per second on one
// thread, the share of its time spent outside the playouts, and simulations per second on every
// core next to one thread over the same roots, all in one run. Prints one JSON object.
//   search_bench [SIMULATIONS] [THREADS] [ROOTS_PER_THREAD]   (defaults 256, the processor
//   count, 4)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include "corpus.h"
#include "search/rollout.h"
#include "search/searcher.h"
#include "search/tree.h"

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
  std::printf(
      "{\"mid_game_roots\": %zu, \"simulations\": %u, \"share_outside_rollouts\": %.4f,\n"
      " \"roots\": %zu, \"threads\": %zu, \"one_thread_sims_per_s\": %.0f,\n"
      " \"all_threads_sims_per_s\": %.0f, \"scaling_over_threads\": %.3f}\n",
      mid.size(), options.simulations, share, roots.size(), threads, one, all,
      all / one / static_cast<double>(threads));
  return 0;
}
