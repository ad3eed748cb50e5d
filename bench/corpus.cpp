#include "corpus.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>

namespace kestrix::bench {

namespace {

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "corpus %s: %s\n", KESTRIX_BENCH_CORPUS, what);
  std::exit(1);
}

std::vector<Position> load() {
  std::ifstream in(KESTRIX_BENCH_CORPUS, std::ios::binary);
  if (!in) fail("cannot be read");
  const std::vector<char> data{std::istreambuf_iterator<char>(in), {}};
  if (data.empty() || data.size() % Game::BYTES_SIZE != 0) fail("is not a list of game states");

  std::vector<Position> out;
  out.reserve(data.size() / Game::BYTES_SIZE);
  for (std::size_t at = 0; at < data.size(); at += Game::BYTES_SIZE) {
    Position p;
    std::copy_n(reinterpret_cast<const std::uint8_t*>(data.data()) + at, Game::BYTES_SIZE,
                p.bytes.begin());
    const std::optional<Game> game = Game::from_bytes(p.bytes);
    if (!game) fail("holds a state that does not read back");
    p.game = *game;
    p.mover = p.game.current_agent();
    p.observation = p.game.observe(p.mover);
    p.game.observed_moves(p.observation, p.moves);
    if (p.moves.empty()) fail("holds a position whose mover cannot place");
    p.step_slot = p.game.action_set().actions[p.moves[p.moves.size() / 2]].slot;
    out.push_back(std::move(p));
  }
  return out;
}

}  // namespace

const std::vector<Position>& corpus() {
  static const std::vector<Position> positions = load();
  return positions;
}

}  // namespace kestrix::bench
