// Whole random games: the workload of the games-per-second figure and of the instruction count.
#pragma once

#include <cstdint>
#include <vector>

#include "game/game.h"

namespace kestrix::bench {

// Plays one game to its end from `seed`: each turn the mover's listing, a uniform pick from it
// in listing order, and the step. `moves` is the caller's buffer, reused across games.
Game play_random_game(std::uint64_t seed, std::vector<std::uint16_t>& moves);

}  // namespace kestrix::bench
