/*
 * Moves one wave of leaves between the search trees and flat arrays. The offsets are a running sum
 * and must be complete before a row is written, since each row finds its place in the action list
 * through them; the answers are read back by the same offsets.
 */
#include "python/search/legal_rows.h"

#include <algorithm>
#include <cmath>

#include "python/search/leaf_rows.h"

namespace kestrix::python::search {

std::size_t LegalRows::write_offsets(kestrix::search::Searcher& searcher) const {
  const auto waiting = searcher.waiting();
  std::size_t total = 0;
  offsets[0] = 0;
  for (std::size_t k = 0; k < waiting.size(); ++k) {
    // Leaves with 3, 0 and 2 actions give the offsets 0, 3, 3, 5 and return 5.
    total += searcher.tree(waiting[k]).leaf_actions().size();
    offsets[k + 1] = static_cast<std::int64_t>(total);
  }
  return total;
}

void LegalRows::write(std::size_t k, const kestrix::search::Tree& tree) const {
  const Observation& seen = tree.leaf_observation();
  write_planes(seen, planes + k * kernels::PLANES_PER_GAME);
  write_pieces(seen, pieces + k * kernels::PIECES_PER_GAME);
  movers[k] = static_cast<std::int64_t>(tree.leaf_game().current_agent());
  std::ranges::copy(tree.leaf_actions(), actions + offsets[k]);
}

bool LegalAnswers::apply(std::size_t k, kestrix::search::Tree& tree,
                         const LegalRows& questions) const {
  const float* row = priors + questions.offsets[k];
  const auto leaf_priors = tree.leaf_priors();
  bool fine = true;
  for (std::size_t e = 0; e < leaf_priors.size(); ++e) {
    // A NaN fails the comparison, plus infinity only isfinite(). A refused row still has its
    // priors stored; what is withheld is the backup.
    fine &= row[e] >= 0.0f && std::isfinite(row[e]);
    leaf_priors[e] = row[e];
  }
  kestrix::search::Values by_agent;
  if (!fine || !values_by_agent(values + k * NUM_AGENTS, tree.leaf_game().current_agent(),
                                by_agent)) {
    return false;
  }
  tree.backup(by_agent);
  return true;
}

}  // namespace kestrix::python::search
