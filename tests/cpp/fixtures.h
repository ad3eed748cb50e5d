// Small builders shared by the engine tests: cell sets from (row, col) lists, games from per-agent
// cell lists through the byte form, and the action slot an agent has to pass to cover given cells
// of the board.
#pragma once

#include <array>
#include <cstdint>
#include <initializer_list>
#include <stdexcept>

#include "game/actions/action_set.h"
#include "game/bitboard/bitboard.h"
#include "game/bitboard/rotate.h"
#include "game/game.h"
#include "game/pieces/piece_type.h"

namespace kestrix::fixture {

struct Cell {
  std::uint32_t row;
  std::uint32_t col;
};

inline Bitboard cells_of(std::initializer_list<Cell> cells) {
  Bitboard b;
  for (const Cell& c : cells) b |= Bitboard::with_cell(cell_at(c.row, c.col));
  return b;
}

constexpr std::uint32_t bit(PieceType t) { return 1u << index(t); }

// The full set of pieces minus the listed ones.
inline std::uint32_t all_but(std::initializer_list<PieceType> gone) {
  std::uint32_t mask = ALL_PIECES_MASK;
  for (PieceType t : gone) mask &= ~bit(t);
  return mask;
}

struct AgentSetup {
  Bitboard cells;
  std::uint32_t remaining = ALL_PIECES_MASK;
  std::uint8_t last_piece = 0;
};

using Seats = std::array<AgentSetup, NUM_AGENTS>;

// The 278-byte form: version 1, four blocks of cell image, remaining (little-endian), last-piece
// byte, and the agent to move.
inline Game::StateBytes state_bytes(const Seats& agents, std::uint8_t current = 0) {
  Game::StateBytes out{};
  out[0] = 1;
  for (std::size_t a = 0; a < NUM_AGENTS; ++a) {
    std::uint8_t* block = out.data() + 1 + 69 * a;
    agents[a].cells.write_image(block);
    for (std::size_t i = 0; i < 4; ++i) {
      block[64 + i] = static_cast<std::uint8_t>(agents[a].remaining >> (8 * i));
    }
    block[68] = agents[a].last_piece;
  }
  out[277] = current;
  return out;
}

inline Game game_with(const Seats& agents, std::uint8_t current = 0) {
  const auto game = Game::from_bytes(state_bytes(agents, current));
  if (!game) throw std::logic_error("fixture state refused by from_bytes");
  return *game;
}

// A set of the board turned into the frame of `agent` (a quarter turns counter-clockwise), and
// back again.
inline Bitboard to_frame(Bitboard board, std::size_t agent) {
  for (std::size_t i = 0; i < agent; ++i) board = board.permute(ROTATE_CCW);
  return board;
}
inline Bitboard to_board(Bitboard frame, std::size_t agent) {
  for (std::size_t i = 0; i < agent; ++i) frame = frame.permute(ROTATE_CW);
  return frame;
}

constexpr std::uint32_t slot_of(std::uint32_t orientation, std::uint32_t row, std::uint32_t col) {
  return orientation * 400 + row * 20 + col;
}

// The slot that `agent`, reading the grid in its own frame, passes to step to cover exactly
// `board_cells` of the board. Found by the cells alone, so it does not lean on agent_tables.
inline std::uint32_t frame_slot(std::size_t agent, Bitboard board_cells) {
  const Bitboard seen = to_frame(board_cells, agent);
  for (const Action& a : ActionSet::get().actions) {
    if (a.cells == seen) return a.slot;
  }
  throw std::logic_error("no catalogue placement has exactly these cells");
}

}  // namespace kestrix::fixture
