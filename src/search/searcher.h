// Many roots searched at once, each in a tree of its own, over a pool of threads. A root's
// search depends only on its game, the options and its index among the roots, never on the
// thread count. With the built-in evaluator each worker takes a root and runs its simulations
// one after another, in as many calls as the caller likes to split the time into. With an
// evaluator outside C++ the search goes in waves: each wave walks every tree to one leaf, the
// waiting leaves are evaluated together, and their results are backed up; the first wave's
// leaves are the roots themselves.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "game/game.h"
#include "runtime/worker_pool.h"
#include "search/options.h"
#include "search/rollout.h"
#include "search/tree.h"

namespace kestrix::search {

struct RootResult {
  std::vector<std::uint16_t> actions;  // the legal action indices of the root's mover
  std::vector<std::uint32_t> counts;   // parallel: the visits of each
  std::uint16_t action = 0;            // the chosen one
  std::uint8_t mover = 0;              // whose actions they are, finished agents passed
  Values values{};                     // the root's mean value per agent
};

class Searcher {
 public:
  explicit Searcher(std::size_t threads);

  std::size_t threads() const { return pool_.size(); }

  // Searches every root (none over) with the random-rollout evaluator.
  void run_rollouts(std::span<const Game> roots, const Options& options);

  // Starts a search of every root (none over), to be run by rollouts() or in waves.
  void start(std::span<const Game> roots, const Options& options);
  // Runs simulations of the started search with the random-rollout evaluator until `deadline`,
  // and one more in all; true once every root is done, the results set. How the calls split
  // the time changes no result.
  bool rollouts(std::chrono::steady_clock::time_point deadline);
  // Walks every tree to its next leaf and returns the indices of the trees whose leaf waits
  // for an evaluation, in ascending order; false once every wave is done, the results set.
  bool next_wave();
  std::span<const std::uint32_t> waiting() const { return waiting_; }
  Tree& tree(std::size_t i) { return trees_[i]; }
  // Calls leaf(k, tree) for every waiting tree, k its position in waiting(), over the pool.
  template <class Leaf>
  void for_each_waiting(Leaf& leaf) {
    auto each = [&](std::size_t k) { leaf(k, trees_[waiting_[k]]); };
    pool_.for_each(waiting_.size(), 1, each);
  }

  std::span<const RootResult> results() const { return {results_.data(), roots_}; }

 private:
  void prepare(std::size_t roots, const Options& options);
  void evaluate_by_rollout(Tree& tree) const;
  void record(std::size_t i);

  Options options_;
  std::size_t roots_ = 0;
  std::uint32_t waves_done_ = 0;
  Rollout rollout_;
  std::vector<Tree> trees_;
  std::vector<RootResult> results_;
  std::vector<std::uint8_t> waits_;       // per tree, set by the wave's walk
  std::vector<std::uint32_t> simulated_;  // per tree, the simulations made, the root's first
  std::vector<std::uint32_t> waiting_;
  runtime::WorkerPool pool_;
};

}  // namespace kestrix::search
