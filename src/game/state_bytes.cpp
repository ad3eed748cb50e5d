// The 278-byte form of a game:
//   byte 0          format version, 1
//   1 + 69 * a      block of agent a (a = 0..3):
//     +0   64 bytes   cells as the Bitboard image (four little-endian 128-bit words, the word
//                     of cells 384..511 first)
//     +64  4 bytes    remaining pieces, little-endian
//     +68  1 byte     last piece code, 0 for none
//   byte 277        current agent, 0..3
// Placed counts, colours and finished flags are derived, so they are rebuilt on reading.
#include <bit>

#include "game/game.h"

namespace kestrix {

namespace {

constexpr std::uint8_t VERSION = 1;
constexpr std::size_t BLOCK_SIZE = 69;
constexpr std::size_t TURN_OFFSET = 277;

constexpr std::size_t block_offset(std::size_t agent) { return 1 + BLOCK_SIZE * agent; }

}  // namespace

void Game::to_bytes(std::uint8_t* out) const {
  out[0] = VERSION;
  for (std::size_t a = 0; a < NUM_AGENTS; ++a) {
    std::uint8_t* block = out + block_offset(a);
    agents_[a].cells.write_image(block);
    for (std::size_t i = 0; i < 4; ++i) {
      block[64 + i] = static_cast<std::uint8_t>(agents_[a].remaining >> (8 * i));
    }
    block[68] = agents_[a].last_piece;
  }
  out[TURN_OFFSET] = static_cast<std::uint8_t>(current_agent_);
}

Game::StateBytes Game::to_bytes() const {
  StateBytes out;
  to_bytes(out.data());
  return out;
}

std::optional<Game> Game::from_bytes(std::span<const std::uint8_t> bytes) {
  if (bytes.size() != BYTES_SIZE || bytes[0] != VERSION || bytes[TURN_OFFSET] >= NUM_AGENTS) {
    return std::nullopt;
  }
  Game game;
  for (std::size_t a = 0; a < NUM_AGENTS; ++a) {
    const std::uint8_t* block = bytes.data() + block_offset(a);
    const std::uint8_t last = block[68];
    if (last != 0 && !piece_type_of_code(last)) return std::nullopt;
    const Bitboard cells = Bitboard::from_image(block);
    if (!(cells - BOARD).is_empty()) return std::nullopt;
    std::uint32_t remaining = 0;
    for (std::size_t i = 0; i < 4; ++i) remaining |= std::uint32_t{block[64 + i]} << (8 * i);
    if (remaining > ALL_PIECES_MASK) return std::nullopt;

    Agent& agent = game.agents_[a];
    agent.cells = cells;
    agent.remaining = remaining;
    agent.last_piece = last;
    agent.placed = static_cast<std::uint8_t>(NUM_PIECE_TYPES - std::popcount(remaining));
  }
  game.current_agent_ = bytes[TURN_OFFSET];
  game.update_done();
  return game;
}

}  // namespace kestrix
