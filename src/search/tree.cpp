#include "search/tree.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <new>

#include "game/error.h"
#include "game/pass_finished.h"
#include "kernels/anchor_listing.h"
#include "search/dirichlet.h"

namespace kestrix::search {

void Tree::reset(const Game& root, const Options& options, std::uint64_t index) {
  options_ = options;
  stream_ = kernels::RandomStream(options.seed, index);
  nodes_.clear();
  nodes_.reserve(std::size_t{options.simulations} + 1);
  actions_.clear();
  priors_.clear();
  children_.clear();
  path_.clear();
  path_.reserve(std::size_t{options.simulations} + 2);
  listed_.resize(ActionSet::NUM_ACTIONS);
  fill_ = kernels::masks_filler(kernels::widest_supported());
  Game game = root;
  pass_finished(game);
  if (game.is_over()) internal_error("A search was given a game that is over");
  root_frames_.rebuild(game);
  leaf_frames_ = root_frames_;
  path_.push_back(add_node(game));
}

std::uint32_t Tree::add_node(const Game& game) {
  const auto index = static_cast<std::uint32_t>(nodes_.size());
  Node& node = nodes_.emplace_back(Node{game});
  node.first_edge = static_cast<std::uint32_t>(actions_.size());
  if (game.is_over()) return index;
  leaf_seen_ = leaf_frames_.observe(game, game.current_agent(), fill_);
  const std::size_t count = kernels::AnchorListing::get().list(leaf_seen_, listed_.data());
  // Edges are numbered in 32 bits: a tree beyond that is as out of room as one beyond memory.
  if (actions_.size() + count > NONE) throw std::bad_alloc();
  node.edges = static_cast<std::uint32_t>(count);
  actions_.insert(actions_.end(), listed_.begin(), listed_.begin() + count);
  priors_.resize(actions_.size());
  children_.resize(actions_.size(), NONE);
  return index;
}

// Unvisited edges are valued at the node's own mean for its mover, so that a well-valued node
// tries its priors' favourites before it doubts them. Scores are in double, where no finite
// c_puct, value or prior overflows them.
std::uint32_t Tree::select(const Node& node) const {
  const std::size_t mover = node.game.current_agent();
  const double own = node.value_sum[mover] / node.visits;
  const double scale = options_.c_puct * std::sqrt(static_cast<double>(node.visits));
  std::uint32_t best = node.first_edge;
  double best_score = -std::numeric_limits<double>::infinity();
  for (std::uint32_t e = node.first_edge; e < node.first_edge + node.edges; ++e) {
    const std::uint32_t child = children_[e];
    const std::uint32_t n = child == NONE ? 0 : nodes_[child].visits;
    const double q = n == 0 ? own : nodes_[child].value_sum[mover] / n;
    const double score = q + scale * priors_[e] / (1.0 + n);
    if (score > best_score) {
      best_score = score;
      best = e;
    }
  }
  return best;
}

bool Tree::descend() {
  path_.resize(1);
  leaf_frames_ = root_frames_;
  while (true) {
    const Node& node = nodes_[path_.back()];
    if (node.game.is_over()) {
      add_values(*node.game.outcome(options_.reward_mode));
      return false;
    }
    const std::uint32_t e = select(node);
    const std::size_t mover = node.game.current_agent();
    if (children_[e] != NONE) {
      leaf_frames_.place(nodes_[children_[e]].game, mover, actions_[e]);
      path_.push_back(children_[e]);
      continue;
    }
    Game next = node.game;
    if (next.step(actions_[e])) internal_error("A listed placement was refused by the game");
    leaf_frames_.place(next, mover, actions_[e]);
    pass_finished(next);
    const std::uint32_t child = add_node(next);
    children_[e] = child;
    path_.push_back(child);
    if (!next.is_over()) return true;
    add_values(*next.outcome(options_.reward_mode));
    return false;
  }
}

// The total is in double, where no float priors overflow it and denormal ones keep their
// proportions.
void Tree::backup(const Values& values) {
  const std::span<float> priors = leaf_priors();
  double total = 0.0;
  for (const float p : priors) total += p;
  for (float& p : priors) {
    p = static_cast<float>(total > 0.0 ? p / total : 1.0 / static_cast<double>(priors.size()));
  }
  if (path_.size() == 1 && options_.dirichlet_alpha) {
    add_dirichlet_noise(priors, *options_.dirichlet_alpha, options_.dirichlet_weight, stream_);
  }
  add_values(values);
}

void Tree::add_values(const Values& values) {
  for (const std::uint32_t index : path_) {
    Node& node = nodes_[index];
    ++node.visits;
    for (std::size_t a = 0; a < NUM_AGENTS; ++a) node.value_sum[a] += values[a];
  }
}

std::span<const std::uint16_t> Tree::root_actions() const {
  return {actions_.data() + nodes_[0].first_edge, nodes_[0].edges};
}

std::uint32_t Tree::visits_of(std::size_t root_edge) const {
  const std::uint32_t child = children_[nodes_[0].first_edge + root_edge];
  return child == NONE ? 0 : nodes_[child].visits;
}

Values Tree::root_values() const {
  Values values;
  for (std::size_t a = 0; a < NUM_AGENTS; ++a) {
    values[a] = static_cast<float>(nodes_[0].value_sum[a] / nodes_[0].visits);
  }
  return values;
}

// Without visits the prior decides; at temperature 0 the most visited, the first of a tie.
std::size_t Tree::choose(float temperature) {
  const std::size_t count = nodes_[0].edges;
  std::uint32_t most = 0;
  std::size_t best = 0;
  for (std::size_t e = 0; e < count; ++e) {
    if (visits_of(e) > most) {
      most = visits_of(e);
      best = e;
    }
  }
  if (most == 0) {
    const auto priors = std::span(priors_).subspan(nodes_[0].first_edge, count);
    return static_cast<std::size_t>(std::max_element(priors.begin(), priors.end()) -
                                    priors.begin());
  }
  if (temperature <= 0.0f) return best;
  // Weights relative to the most visited keep count^(1/temperature) finite at low temperatures.
  const double power = 1.0 / temperature;
  auto weight = [&](std::size_t e) { return std::pow(visits_of(e) / double(most), power); };
  double total = 0.0;
  for (std::size_t e = 0; e < count; ++e) total += weight(e);
  double draw = static_cast<double>(stream_.next() >> 11) * 0x1.0p-53 * total;
  for (std::size_t e = 0; e < count; ++e) {
    draw -= weight(e);
    if (draw < 0.0) return e;
  }
  return best;
}

}  // namespace kestrix::search
