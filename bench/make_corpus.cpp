// Writes the benchmark corpus: the 278-byte form of every position of the seeded corpus games
// at which the mover places a piece, concatenated in play order.
//
// The pick is uniform over the legal grid slots in ascending slot order, the order in which
// Python reads them from `action_mask`, so the Python benchmark replays exactly these positions.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <vector>

#include "corpus_games.h"
#include "game/game.h"
#include "rng.h"

namespace {

using kestrix::Game;

void play(std::uint64_t seed, std::ofstream& out) {
  Game game;
  kestrix::bench::SplitMix64 rng(seed);
  std::vector<std::uint16_t> moves;
  std::vector<std::uint32_t> slots;
  while (!game.is_over()) {
    const std::size_t mover = game.current_agent();
    if (game.agent(mover).done) {
      game.step(std::nullopt);
      continue;
    }
    const Game::StateBytes bytes = game.to_bytes();
    out.write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    game.observed_moves(game.observe(mover), moves);
    slots.clear();
    for (std::uint16_t n : moves) slots.push_back(game.action_set().actions[n].slot);
    std::sort(slots.begin(), slots.end());
    if (game.step(slots[rng.below(static_cast<std::uint32_t>(slots.size()))])) {
      std::fprintf(stderr, "a listed placement was refused (seed %llu)\n",
                   static_cast<unsigned long long>(seed));
      std::exit(1);
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s CORPUS_FILE\n", argv[0]);
    return 2;
  }
  std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
  for (std::uint64_t seed = 0; seed < kestrix::bench::CORPUS_SEEDS; ++seed) play(seed, out);
  out.close();
  if (!out) {
    std::fprintf(stderr, "cannot write %s\n", argv[1]);
    return 1;
  }
  return 0;
}
