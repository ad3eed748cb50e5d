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

// The slot, in the mover's frame, of the placement that leads from `p` to `next`. The cost of a
// step depends on the placement (on whether it takes the other agents' witnesses), so the step
// benchmark plays the same placements as the Python one.
std::uint32_t played_slot(const Position& p, const Position& next) {
  const ActionSet& set = p.game.action_set();
  const Bitboard placed = next.game.agent(p.mover).cells - p.game.agent(p.mover).cells;
  for (const std::uint16_t n : p.moves) {
    if (set.action(set.in_agent_frame(p.mover, n)).cells == placed) return set.action(n).slot;
  }
  fail("holds a placement that the listing does not have");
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
  for (std::size_t k = 0; k + 1 < out.size(); ++k) {
    if (out[k + 1].game.ply() == out[k].game.ply() + 1)
      out[k].step_slot = played_slot(out[k], out[k + 1]);
  }
  return out;
}

}  // namespace

const std::vector<Position>& corpus() {
  static const std::vector<Position> positions = load();
  return positions;
}

}  // namespace kestrix::bench
