// The search tree of one root: every node holds its game and a value for each agent, and
// selection maximises the mover's own value by PUCT over the evaluator's priors. A search is
// driven from outside one simulation at a time: descend() walks to a leaf and, where the leaf
// is a game over, backs up its outcome at once; otherwise the caller evaluates the leaf, writes
// its priors over leaf_actions() into leaf_priors(), and calls backup(). The first leaf after
// reset() is the root itself. Storage is kept from search to search: once a tree has held a
// search as large, another allocates nothing.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "game/game.h"
#include "kernels/fill_masks.h"
#include "kernels/frame_cells.h"
#include "kernels/random_stream.h"
#include "search/options.h"

namespace kestrix::search {

// On cache lines of its own: the trees of a searcher lie side by side, each written all the
// time by the thread that searches it.
class alignas(64) Tree {
 public:
  // Starts a search of `root` (not over) with its finished agents passed; its random stream is
  // that of (options.seed, index), so that a root's search depends on nothing else.
  void reset(const Game& root, const Options& options, std::uint64_t index);

  // Walks from the root to a leaf and makes it: true when it waits for an evaluation, false
  // when it was a game over and is backed up already.
  bool descend();
  const Game& leaf_game() const { return nodes_[path_.back()].game; }
  // The observation of the waiting leaf by its mover, from which its placements were listed,
  // and the leaf's cells in every frame.
  const Observation& leaf_observation() const { return leaf_seen_; }
  const kernels::FrameCells& leaf_frames() const { return leaf_frames_; }
  // The leaf's legal placements as action indices of its mover's frame, in the order of the
  // batch's listing, and room for a prior of each, to be written before backup().
  std::span<const std::uint16_t> leaf_actions() const {
    return {actions_.data() + leaf().first_edge, leaf().edges};
  }
  std::span<float> leaf_priors() { return {leaf_priors_.data(), leaf().edges}; }
  // Scales the leaf's priors (finite, at least 0) to sum to 1, uniform where they sum to 0,
  // adds the root's noise when the leaf is the root, and adds `values` (finite) along the path.
  void backup(const Values& values);

  kernels::RandomStream& stream() { return stream_; }

  // The bytes the tree holds for its nodes and edges, and the nodes of its search.
  std::size_t bytes() const;
  std::size_t nodes() const { return nodes_.size(); }

  // The root's legal placements, their visit counts, and its mean value per agent.
  std::span<const std::uint16_t> root_actions() const;
  std::uint32_t visits_of(std::size_t root_edge) const;
  Values root_values() const;
  // The agent to move at the root: that of the root game, or the next that is not finished.
  std::size_t root_mover() const { return nodes_[0].game.current_agent(); }
  // An entry of root_actions(): by `temperature` from the visit counts.
  std::size_t choose(float temperature);

 private:
  // The mark of an edge's link to its child; a prior is at least 0, so its float's sign bit is
  // free for it.
  static constexpr std::uint32_t CHILD = 0x80000000u;

  // Sums of values in double, so that no finite values an evaluator gives overflow them. The
  // prior of the edge that leads here, moved from the edge once it has a child, fills what
  // would be padding.
  struct Node {
    Game game;
    std::uint32_t first_edge = 0;
    std::uint32_t edges = 0;
    std::uint32_t visits = 0;
    float prior = 0.0f;
    std::array<double, NUM_AGENTS> value_sum{};
  };

  Node& leaf() { return nodes_[path_.back()]; }
  const Node& leaf() const { return nodes_[path_.back()]; }
  // Appends a node for `game`, its legal placements listed as unexpanded edges.
  std::uint32_t add_node(const Game& game);
  // The edge of `node` that PUCT picks for the node's mover.
  std::uint32_t select(const Node& node) const;
  // The prior of edge e: the edge's own, or its child's once it has one.
  float prior_of(std::uint32_t e) const;
  void add_values(const Values& values);

  Options options_;
  kernels::RandomStream stream_{0, 0};
  std::vector<Node> nodes_;
  // Per edge, parallel: the action index, and its link: the prior's float bits until the edge
  // has a child, then CHILD | the child's node index. An edge takes 6 bytes.
  std::vector<std::uint16_t> actions_;
  std::vector<std::uint32_t> links_;
  // The waiting leaf's priors, written by the evaluator, until backup() links them.
  std::vector<float> leaf_priors_;
  std::vector<std::uint32_t> path_;  // node indices from the root to the current leaf
  std::vector<std::uint16_t> listed_;
  // The root's cells in every frame, turned once, and the current leaf's, the root's with the
  // placements of the path added: observing a leaf then turns no cell.
  kernels::FrameCells root_frames_;
  kernels::FrameCells leaf_frames_;
  kernels::FillMasks fill_ = nullptr;
  Observation leaf_seen_;
};

}  // namespace kestrix::search
