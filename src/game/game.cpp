/*
 * Sets up a fresh game and answers questions about a whole game by going over its four agents. The
 * constructor gives seat i colour i, which the consistency check later demands.
 */
#include "game/game.h"

#include <bit>

namespace kestrix {

Game::Game() : action_set_(&ActionSet::get()) {
  for (std::size_t i = 0; i < NUM_AGENTS; ++i) agents_[i].color = static_cast<Color>(i);
}

void Game::reset() { *this = Game(); }

std::uint16_t Game::ply() const {
  std::uint16_t ply = 0;
  for (const Agent& a : agents_) ply = static_cast<std::uint16_t>(ply + a.placed);
  return ply;
}

bool Game::is_over() const {
  for (const Agent& a : agents_) {
    if (!a.done) return false;
  }
  return true;
}

bool Game::is_consistent() const {
  if (current_agent_ >= NUM_AGENTS || num_agents_ != NUM_AGENTS || action_set_ == nullptr) {
    return false;
  }
  for (std::size_t i = 0; i < NUM_AGENTS; ++i) {
    const Agent& a = agents_[i];
    if (a.remaining > ALL_PIECES_MASK) return false;
    // Each placement clears one bit of `remaining`, so after 3 placements 18 of the 21 bits must
    // be left.
    if (a.placed != NUM_PIECE_TYPES - std::popcount(a.remaining)) return false;
    if (!(a.cells - BOARD).is_empty()) return false;
    if (a.color != static_cast<Color>(i)) return false;
    if (a.last_piece != 0 && !a.last_piece_type()) return false;
    for (std::size_t j = i + 1; j < NUM_AGENTS; ++j) {
      if (a.cells.intersects(agents_[j].cells)) return false;
    }
    // A finished agent must hold NO_WITNESS, since search_witness sets both together; an absent
    // witness is accepted.
    if (witnesses_[i] != NO_WITNESS && (a.done || !witness_holds(i))) return false;
  }
  return true;
}

}  // namespace kestrix
