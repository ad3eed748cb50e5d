/*
 * Grows one tree per root, the pool giving each tree to one worker at a time. After start(), the
 * caller either repeats rollouts() until it returns true, or alternates next_wave() with
 * evaluating and backing up the waiting leaves. Both ways end in record(), which copies what the
 * root has gathered into results_.
 */
#include "search/searcher.h"

#include <algorithm>
#include <atomic>

namespace kestrix::search {

Searcher::Searcher(std::size_t threads) : pool_(threads) {}

void Searcher::prepare(std::size_t roots, const Options& options) {
  options_ = options;
  roots_ = roots;
  waves_done_ = 0;
  // Grown but not shrunk, so a smaller search keeps the extra trees for later; roots_ bounds those
  // in use.
  if (trees_.size() < roots) trees_.resize(roots);
  if (results_.size() < roots) results_.resize(roots);
  waits_.resize(roots);
  simulated_.resize(roots);
  waiting_.clear();
  waiting_.reserve(roots);
}

void Searcher::evaluate_by_rollout(Tree& tree) const {
  // backup() divides by the total, so with 40 legal placements each prior becomes 1/40.
  std::ranges::fill(tree.leaf_priors(), 1.0f);
  tree.backup(
      rollout_.play(tree.leaf_game(), tree.leaf_frames(), options_.reward_mode, tree.stream()));
}

void Searcher::run_rollouts(std::span<const Game> roots, const Options& options) {
  start(roots, options);
  while (!rollouts(std::chrono::steady_clock::time_point::max())) {
  }
}

void Searcher::start(std::span<const Game> roots, const Options& options) {
  prepare(roots.size(), options);
  auto reset_one = [&](std::size_t i) {
    trees_[i].reset(roots[i], options_, i);
    simulated_[i] = 0;
  };
  pool_.for_each(roots.size(), 1, reset_one);
}

// Past the deadline one more simulation is made in all, by the first worker to ask, so that a
// call makes progress however late its workers start.
bool Searcher::rollouts(std::chrono::steady_clock::time_point deadline) {
  const std::uint32_t all = options_.simulations + 1;
  std::atomic<bool> spare_taken{false};
  auto more = [&] {
    return std::chrono::steady_clock::now() < deadline ||
           !spare_taken.exchange(true, std::memory_order_relaxed);
  };
  auto advance = [&](std::size_t i) {
    Tree& tree = trees_[i];
    std::uint32_t& done = simulated_[i];
    // A finished root must not be recorded again: choose() may draw from the tree's stream, and a
    // second draw could change the action.
    if (done == all) return;
    while (done < all && more()) {
      // After reset() the root itself is the leaf. Where descend() returns false it has already
      // backed up a finished game, which still counts as a simulation.
      if (done == 0 || tree.descend()) evaluate_by_rollout(tree);
      ++done;
    }
    if (done == all) record(i);
  };
  pool_.for_each(roots_, 1, advance);
  return std::all_of(simulated_.begin(), simulated_.begin() + static_cast<std::ptrdiff_t>(roots_),
                     [all](std::uint32_t done) { return done == all; });
}

bool Searcher::next_wave() {
  waiting_.clear();
  if (waves_done_ == 0) {
    for (std::size_t i = 0; i < roots_; ++i) waiting_.push_back(static_cast<std::uint32_t>(i));
  } else if (waves_done_ <= options_.simulations) {
    auto walk = [this](std::size_t i) { waits_[i] = trees_[i].descend(); };
    pool_.for_each(roots_, runtime::WorkerPool::chunk_for(roots_, pool_.size()), walk);
    for (std::size_t i = 0; i < roots_; ++i) {
      if (waits_[i]) waiting_.push_back(static_cast<std::uint32_t>(i));
    }
  } else {
    auto finish = [this](std::size_t i) { record(i); };
    pool_.for_each(roots_, 1, finish);
    return false;
  }
  // With 2 simulations three calls return true, for the roots and two walks, and the fourth
  // records. A wave whose walks all reach finished games returns true with waiting_ empty.
  ++waves_done_;
  return true;
}

void Searcher::record(std::size_t i) {
  Tree& tree = trees_[i];
  RootResult& result = results_[i];
  const auto actions = tree.root_actions();
  result.actions.assign(actions.begin(), actions.end());
  result.counts.resize(actions.size());
  for (std::size_t e = 0; e < actions.size(); ++e) result.counts[e] = tree.visits_of(e);
  result.action = actions[tree.choose(options_.temperature)];
  result.values = tree.root_values();
  result.mover = static_cast<std::uint8_t>(tree.root_mover());
}

}  // namespace kestrix::search
