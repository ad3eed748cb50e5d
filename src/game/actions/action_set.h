// The catalogue of every placement of every orientation on the empty board. It connects the
// three numberings of actions: the grid slot Python sees (orientation * 400 + row * 20 + col),
// the dense action number (position in `actions`), and the action number in an agent's frame
// (carried onto the board by `agent_tables`). One catalogue per process, built on first use.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "game/actions/footprint.h"
#include "game/bitboard/bitboard.h"
#include "game/error.h"
#include "game/pieces/piece_type.h"

namespace kestrix {

struct Action {
  Bitboard cells;
  std::uint32_t slot = 0;
  PieceType piece_type = PieceType::I1;
};

class ActionSet {
 public:
  static constexpr std::uint32_t NUM_ACTIONS = 30433;
  static constexpr std::uint32_t GRID_SIZE = 91 * 400;
  static constexpr std::array<std::uint32_t, 3> GRID_SHAPE = {91, 20, 20};
  static constexpr std::size_t NUM_COVER_KEYS = NUM_CELLS * NUM_PIECE_TYPES;

  // The process-wide catalogue ACTION_SET, built by the first caller; concurrent first callers
  // wait for that one build. Never freed, nor destroyed at exit.
  static const ActionSet& get();
  // Builds a fresh catalogue (the benchmarks time this; games use get()).
  static ActionSet build();

  std::vector<Action> actions;
  std::vector<std::optional<std::uint32_t>> grid;
  std::array<std::vector<std::uint16_t>, 4> agent_tables;
  std::vector<std::uint32_t> cover_offsets;
  std::vector<std::uint16_t> cover_actions;
  // Parallel to cover_actions: where each listed action lies, for the fast test of ByteBoard.
  std::vector<Footprint> cover_footprints;
  // shapes[o]: the shape mask of orientation o, relative to its box corner.
  std::array<u128, 91> shapes{};
  // Per orientation, what reads a slot without the tables above: the piece type, the last row
  // and column at which the box corner lies on the board, and the orientation that its shape
  // becomes a quarter turn clockwise.
  struct Orientation {
    PieceType piece_type = PieceType::I1;
    std::uint8_t max_row = 0;
    std::uint8_t max_col = 0;
    std::uint8_t turned = 0;
  };
  std::array<Orientation, 91> orientations{};

  const Action& action(std::uint32_t n) const {
    if (n >= actions.size()) index_out_of_range("Action", n, actions.size());
    return actions[n];
  }
  std::optional<std::uint32_t> at_slot(std::uint32_t slot) const {
    if (slot >= grid.size()) index_out_of_range("Grid slot", slot, grid.size());
    return grid[slot];
  }
  // The placement at `slot` of agent `agent`'s frame, in the frame of the board (its slot that
  // of the board), or nothing where no placement has that slot: actions[in_agent_frame(agent,
  // *grid[slot])] worked out from the geometry of the box. A step reads this; the tables it
  // replaces take megabytes, and are mostly out of the cache between two steps of one game.
  std::optional<Action> placement(std::size_t agent, std::uint32_t slot) const;
  // The slot of the placement at `slot`, which must be one, turned a quarter turn clockwise.
  std::uint32_t turned_clockwise(std::uint32_t slot) const;
  std::uint16_t in_agent_frame(std::size_t agent, std::uint32_t n) const {
    if (agent >= agent_tables.size()) index_out_of_range("Agent table", agent, 4);
    const auto& table = agent_tables[agent];
    if (n >= table.size()) index_out_of_range("Agent table entry", n, table.size());
    return table[n];
  }
  // The actions of piece type `piece` whose cells include `cell`, in ascending action number.
  std::span<const std::uint16_t> covering(std::uint32_t cell, std::uint32_t piece) const {
    const auto [begin, end] = cover_range(cell, piece);
    return {cover_actions.data() + begin, end - begin};
  }
  // The same actions with their footprints, in the same order: for the listing, which tests
  // the footprints and appends the numbers of the actions that fit.
  struct Cover {
    std::span<const std::uint16_t> actions;
    std::span<const Footprint> footprints;
  };
  Cover cover(std::uint32_t cell, std::uint32_t piece) const {
    const auto [begin, end] = cover_range(cell, piece);
    return {{cover_actions.data() + begin, end - begin},
            {cover_footprints.data() + begin, end - begin}};
  }
  // Writes 36400 bytes: 1 at the slot of every listed action, 0 elsewhere.
  void grid_mask(std::span<const std::uint16_t> numbers, std::uint8_t* out) const;
  std::vector<std::uint8_t> grid_mask(std::span<const std::uint16_t> numbers) const;

 private:
  std::pair<std::uint32_t, std::uint32_t> cover_range(std::uint32_t cell,
                                                      std::uint32_t piece) const {
    const std::size_t key = std::size_t{cell} * NUM_PIECE_TYPES + piece;
    if (key + 1 >= cover_offsets.size()) index_out_of_range("Cover key", key, NUM_COVER_KEYS);
    const std::uint32_t begin = cover_offsets[key];
    const std::uint32_t end = cover_offsets[key + 1];
    if (begin > end || end > cover_actions.size()) {
      index_out_of_range("Cover list", end, cover_actions.size());
    }
    return {begin, end};
  }
};

}  // namespace kestrix
