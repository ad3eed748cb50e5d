// What the tests of the search share: positions of seeded random games, each with its finished
// agents passed, picked by what a test needs of them.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "game/game.h"
#include "game/pass_finished.h"
#include "kernel_fixtures.h"

namespace kestrix::search {

// The legal action indices of the agent to move, as the engine lists them.
inline std::vector<std::uint32_t> legal_slots(const Game& game) {
  std::vector<std::uint16_t> moves;
  game.observed_moves(game.observe(game.current_agent()), moves);
  std::vector<std::uint32_t> slots;
  for (const auto n : moves) slots.push_back(ActionSet::get().action(n).slot);
  return slots;
}

// Up to `count` positions of random games from `seed`, not over, for which keep(game) holds.
template <class Keep>
std::vector<Game> positions(std::size_t count, std::uint32_t seed, Keep keep, int games = 200) {
  std::vector<Game> found;
  kernels::for_each_position(games, seed, [&](const Game& position) {
    Game game = position;
    pass_finished(game);
    if (found.size() == count || game.is_over() || !keep(game)) return;
    if (found.empty() || !(found.back() == game)) found.push_back(game);
  });
  return found;
}

// Positions from the middle of random games, one a game: ply 40.
inline std::vector<Game> mid_game(std::size_t count, std::uint32_t seed) {
  return positions(count, seed, [](const Game& g) { return g.ply() == 40; });
}

}  // namespace kestrix::search
