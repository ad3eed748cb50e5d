// The committed corpus (corpus.bin, written by make_corpus), read once and prepared for the
// benchmarks: everything a benchmark needs besides the operation it times is computed here.
#pragma once

#include <cstdint>
#include <vector>

#include "game/game.h"

namespace kestrix::bench {

struct Position {
  Game::StateBytes bytes;
  Game game;
  std::size_t mover = 0;
  Observation observation;           // the mover's
  std::vector<std::uint16_t> moves;  // the mover's listing, never empty
  // The placement that the corpus game makes here, as the Python benchmark plays it; the middle
  // entry of the listing at the last placement of a game.
  std::uint32_t step_slot = 0;
};

// Every corpus position; a missing or malformed corpus file ends the process with a message.
const std::vector<Position>& corpus();

}  // namespace kestrix::bench
