// One fixed seeded game, for the instruction count under callgrind. The catalogue is built
// before the game so that collection toggled on play_random_game counts the game alone.
#include <cstdio>

#include "random_game.h"

int main() {
  kestrix::ActionSet::get();
  std::vector<std::uint16_t> moves;
  const kestrix::Game game = kestrix::bench::play_random_game(7, moves);
  const kestrix::Scores scores = game.scores();
  std::printf("ply %u, scores %d %d %d %d\n", game.ply(), scores[0], scores[1], scores[2],
              scores[3]);
  return 0;
}
