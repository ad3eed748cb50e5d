/*
 * Plays a random game to its end by repeating observation, listing, pick and step, with every pick
 * drawn from one generator seeded by the caller.
 */
#include "random_game.h"

#include <cstdio>
#include <cstdlib>

#include "rng.h"

namespace kestrix::bench {

// Kept out of line: the instruction count toggles collection on this function's name.
Game play_random_game(std::uint64_t seed, std::vector<std::uint16_t>& moves) {
  Game game;
  SplitMix64 rng(seed);
  while (!game.is_over()) {
    const std::size_t mover = game.current_agent();
    // A finished mover passes without drawing a number; below() takes a modulo by the listing's
    // size, which must not be zero.
    if (game.agent(mover).done) {
      game.step(std::nullopt);
      continue;
    }
    game.observed_moves(game.observe(mover), moves);
    const std::uint16_t n = moves[rng.below(static_cast<std::uint32_t>(moves.size()))];
    if (game.step(game.action_set().actions[n].slot)) {
      std::fprintf(stderr, "a listed placement was refused (seed %llu)\n",
                   static_cast<unsigned long long>(seed));
      std::abort();
    }
  }
  return game;
}

}  // namespace kestrix::bench
