#include "search/tree.h"

#include <algorithm>
#include <bit>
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
  links_.clear();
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
  // Node indices are links of 31 bits: a tree beyond that is as out of room as one beyond
  // memory.
  if (nodes_.size() >= CHILD) throw std::bad_alloc();
  const auto index = static_cast<std::uint32_t>(nodes_.size());
  Node& node = nodes_.emplace_back(Node{game});
  node.first_edge = static_cast<std::uint32_t>(actions_.size());
  if (game.is_over()) return index;
  leaf_seen_ = leaf_frames_.observe(game, game.current_agent(), fill_);
  const std::size_t count = kernels::AnchorListing::get().list(leaf_seen_, listed_.data());
  // Edges are numbered in 32 bits: a tree beyond that is as out of room as one beyond memory.
  if (actions_.size() + count > std::numeric_limits<std::uint32_t>::max()) {
    throw std::bad_alloc();
  }
  node.edges = static_cast<std::uint32_t>(count);
  actions_.insert(actions_.end(), listed_.begin(), listed_.begin() + count);
  links_.resize(actions_.size());
  if (leaf_priors_.size() < count) leaf_priors_.resize(count);
  return index;
}

// Unvisited edges are valued at the node's own mean for its mover, so that a well-valued node
// tries its priors' favourites before it doubts them. Scores are in double, where no finite
// c_puct, value or prior overflows them. The edges are scanned in LANES interleaved runs,
// each keeping its own best, so that no comparison waits for the one before it; the best of
// the runs, the lowest edge of a tie, is the first best edge in order, as one run would keep.
std::uint32_t Tree::select(const Node& node) const {
  constexpr std::uint32_t LANES = 4;
  const std::size_t mover = node.game.current_agent();
  const double own = node.value_sum[mover] / node.visits;
  const double scale = options_.c_puct * std::sqrt(static_cast<double>(node.visits));
  auto score_of = [&](std::uint32_t e) {
    const std::uint32_t link = links_[e];
    double q = own;
    std::uint32_t n = 0;
    float prior = std::bit_cast<float>(link);
    if (link & CHILD) {
      const Node& child = nodes_[link & ~CHILD];
      n = child.visits;
      if (n != 0) q = child.value_sum[mover] / n;
      prior = child.prior;
    }
    return q + scale * prior / (1.0 + n);
  };
  std::array<std::uint32_t, LANES> best;
  best.fill(node.first_edge);
  std::array<double, LANES> best_score;
  best_score.fill(-std::numeric_limits<double>::infinity());
  auto consider = [&](std::uint32_t lane, std::uint32_t e) {
    const double score = score_of(e);
    if (score > best_score[lane]) {
      best_score[lane] = score;
      best[lane] = e;
    }
  };
  const std::uint32_t end = node.first_edge + node.edges;
  std::uint32_t e = node.first_edge;
  for (; e + LANES <= end; e += LANES) {
    for (std::uint32_t lane = 0; lane < LANES; ++lane) consider(lane, e + lane);
  }
  for (std::uint32_t lane = 0; e < end; ++e, ++lane) consider(lane, e);
  std::uint32_t chosen = 0;
  for (std::uint32_t lane = 1; lane < LANES; ++lane) {
    if (best_score[lane] > best_score[chosen] ||
        (best_score[lane] == best_score[chosen] && best[lane] < best[chosen])) {
      chosen = lane;
    }
  }
  return best[chosen];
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
    if (links_[e] & CHILD) {
      const std::uint32_t child = links_[e] & ~CHILD;
      leaf_frames_.place(nodes_[child].game, mover, actions_[e]);
      path_.push_back(child);
      continue;
    }
    Game next = node.game;
    if (next.step(actions_[e])) internal_error("A listed placement was refused by the game");
    leaf_frames_.place(next, mover, actions_[e]);
    pass_finished(next);
    const float prior = std::bit_cast<float>(links_[e]);
    const std::uint32_t child = add_node(next);
    nodes_[child].prior = prior;
    links_[e] = CHILD | child;
    path_.push_back(child);
    if (!next.is_over()) return true;
    add_values(*next.outcome(options_.reward_mode));
    return false;
  }
}

// The total is in double, where no float priors overflow it and denormal ones keep their
// proportions. A prior of -0 is linked as 0, leaving the sign bit to the links.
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
  std::uint32_t* links = links_.data() + leaf().first_edge;
  for (std::size_t e = 0; e < priors.size(); ++e) {
    links[e] = std::bit_cast<std::uint32_t>(priors[e]) & ~CHILD;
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
  const std::uint32_t link = links_[nodes_[0].first_edge + root_edge];
  return link & CHILD ? nodes_[link & ~CHILD].visits : 0;
}

float Tree::prior_of(std::uint32_t e) const {
  const std::uint32_t link = links_[e];
  return link & CHILD ? nodes_[link & ~CHILD].prior : std::bit_cast<float>(link);
}

std::size_t Tree::bytes() const {
  return nodes_.capacity() * sizeof(Node) + actions_.capacity() * sizeof(std::uint16_t) +
         links_.capacity() * sizeof(std::uint32_t) + leaf_priors_.capacity() * sizeof(float) +
         path_.capacity() * sizeof(std::uint32_t);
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
    std::size_t first = 0;
    for (std::size_t e = 1; e < count; ++e) {
      if (prior_of(nodes_[0].first_edge + e) > prior_of(nodes_[0].first_edge + first)) first = e;
    }
    return first;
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
