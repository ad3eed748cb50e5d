/*
 * Carries a waiting leaf into its row and the answer back into its tree. write() only sets marks,
 * so it needs a mask row that is all 0. apply() must run while the tree still has the same leaf,
 * since that leaf's actions tell it which marks to clear.
 */
#include "python/search/leaf_rows.h"

#include <cmath>

namespace kestrix::python::search {

void LeafRows::write(std::size_t k, const kestrix::search::Tree& tree) const {
  write_planes(tree.leaf_observation(), planes + k * kernels::PLANES_PER_GAME);
  std::uint8_t* mask = masks + k * MASK_SIZE;
  for (const std::uint16_t slot : tree.leaf_actions()) mask[slot] = 1;
  movers[k] = static_cast<std::int64_t>(tree.leaf_game().current_agent());
}

bool LeafAnswers::apply(std::size_t k, kestrix::search::Tree& tree,
                        const LeafRows& questions) const {
  const std::size_t mover = tree.leaf_game().current_agent();
  const float* row = priors + k * MASK_SIZE;
  std::uint8_t* mask = questions.masks + k * MASK_SIZE;
  const auto actions = tree.leaf_actions();
  const auto leaf_priors = tree.leaf_priors();
  // A bad prior does not end the loop, because the remaining marks must still be cleared.
  bool fine = true;
  for (std::size_t e = 0; e < actions.size(); ++e) {
    const float p = row[actions[e]];
    mask[actions[e]] = 0;
    fine &= p >= 0.0f && std::isfinite(p);
    leaf_priors[e] = p;
  }
  if (!fine) return false;
  kestrix::search::Values by_agent;
  if (!values_by_agent(values + k * NUM_AGENTS, mover, by_agent)) return false;
  tree.backup(by_agent);
  return true;
}

bool values_by_agent(const float* row, std::size_t mover, kestrix::search::Values& by_agent) {
  for (std::size_t j = 0; j < NUM_AGENTS; ++j) {
    if (!std::isfinite(row[j])) return false;
    // With mover 3, entry 0 goes to agent 3 and entry 1 to agent 0.
    by_agent[(mover + j) % NUM_AGENTS] = row[j];
  }
  return true;
}

}  // namespace kestrix::python::search
