#include "game/actions/action_set.h"

#include <cstring>
#include <limits>

#include "game/bitboard/rotate.h"
#include "game/never_destroyed.h"
#include "game/pieces/piece.h"

namespace kestrix {

namespace {

struct Numbered {
  std::vector<Action> actions;
  // Per orientation: the action number of its first placement, its box and turn, its shape.
  std::array<std::uint32_t, NUM_ORIENTATIONS> first{};
  std::array<ActionSet::Orientation, NUM_ORIENTATIONS> orientations{};
  std::array<u128, NUM_ORIENTATIONS> shapes{};
};

// The orientation of the same type whose shape is `o` turned a quarter turn clockwise. The
// turned image of the box at (0, 0) lies at rows 0 .. width - 1, columns 20 - height .. 19.
std::uint32_t turned_orientation(const std::vector<Piece>& pieces, std::uint32_t o) {
  const Piece& piece = pieces[o];
  const std::uint32_t height = ROWS - piece.max_row;
  const Bitboard turned = Bitboard::place_shape(piece.shape_mask(), 0, 0).permute(ROTATE_CW);
  const Bitboard at_origin = turned.shifted(-static_cast<int>(COLS - height));
  for (std::uint32_t other = 0; other < pieces.size(); ++other) {
    if (pieces[other].piece_type == piece.piece_type &&
        Bitboard::from_low(pieces[other].shape_mask()) == at_origin) {
      return other;
    }
  }
  internal_error("A turned action is missing from the catalogue");
}

Numbered number_placements() {
  Numbered out;
  out.actions.reserve(ActionSet::NUM_ACTIONS);
  const std::vector<Piece> pieces = generate();
  for (std::uint32_t o = 0; o < pieces.size(); ++o) {
    out.first[o] = static_cast<std::uint32_t>(out.actions.size());
    out.orientations[o] = {pieces[o].piece_type, static_cast<std::uint8_t>(pieces[o].max_row),
                           static_cast<std::uint8_t>(pieces[o].max_col),
                           static_cast<std::uint8_t>(turned_orientation(pieces, o))};
    out.shapes[o] = pieces[o].shape_mask();
    for (const Placement& p : pieces[o].build_translations()) {
      out.actions.push_back({p.cells, o * 400 + p.translation, pieces[o].piece_type});
    }
  }
  if (out.actions.size() > std::numeric_limits<std::uint16_t>::max() + std::size_t{1}) {
    internal_error("More actions than 16-bit action numbers can hold");
  }
  return out;
}

// The lists of actions through each (cell, piece) key, joined in key order with an offset table.
// A counting pass sizes them, so each list is born in place in ascending action number. An
// action's cells are its orientation's shape cells moved by its box corner, so the shape is
// walked once per orientation rather than every placement's set.
void build_cover_lists(ActionSet& set, const Numbered& numbered) {
  std::array<std::vector<std::uint32_t>, NUM_ORIENTATIONS> shape_cells;
  for (std::uint32_t o = 0; o < NUM_ORIENTATIONS; ++o) {
    for (std::uint32_t cell : set.actions[numbered.first[o]].cells.ones()) {
      shape_cells[o].push_back(cell);
    }
  }
  auto for_each_key = [&](auto&& visit) {
    for (std::uint32_t n = 0; n < set.actions.size(); ++n) {
      const Action& a = set.actions[n];
      const std::uint32_t o = a.slot / 400;
      const std::uint32_t shift = a.slot % 400 / COLS * STRIDE + a.slot % COLS;
      for (std::uint32_t cell : shape_cells[o]) {
        visit(n, (cell + shift) * NUM_PIECE_TYPES + index(a.piece_type));
      }
    }
  };
  set.cover_offsets.assign(ActionSet::NUM_COVER_KEYS + 1, 0);
  for_each_key([&](std::uint32_t, std::size_t key) { ++set.cover_offsets[key + 1]; });
  for (std::size_t key = 0; key < ActionSet::NUM_COVER_KEYS; ++key) {
    set.cover_offsets[key + 1] += set.cover_offsets[key];
  }
  set.cover_actions.resize(set.cover_offsets.back());
  set.cover_footprints.resize(set.cover_offsets.back());
  std::vector<std::uint32_t> fill(set.cover_offsets.begin(), set.cover_offsets.end() - 1);
  for_each_key([&](std::uint32_t n, std::size_t key) {
    const Action& a = set.actions[n];
    const std::uint32_t i = fill[key]++;
    set.cover_actions[i] = static_cast<std::uint16_t>(n);
    set.cover_footprints[i] = Footprint(a.slot % 400 / COLS * STRIDE + a.slot % COLS, a.slot / 400);
  });
}

}  // namespace

ActionSet ActionSet::build() {
  ActionSet set;
  Numbered numbered = number_placements();
  const std::size_t count = numbered.actions.size();

  set.grid.assign(GRID_SIZE, std::nullopt);
  for (std::uint32_t n = 0; n < count; ++n) set.grid[numbered.actions[n].slot] = n;

  set.shapes = numbered.shapes;
  set.orientations = numbered.orientations;
  // turn[n]: the number of action n turned a quarter turn clockwise, one grid lookup each
  // instead of a search by cell set.
  std::vector<std::uint16_t> turn(count);
  for (std::size_t n = 0; n < count; ++n) {
    const std::optional<std::uint32_t> found =
        set.grid[set.turned_clockwise(numbered.actions[n].slot)];
    if (!found || numbered.actions[*found].piece_type != numbered.actions[n].piece_type) {
      internal_error("A turned action is missing from the catalogue");
    }
    turn[n] = static_cast<std::uint16_t>(*found);
  }
  set.actions = std::move(numbered.actions);
  set.agent_tables[0].resize(count);
  for (std::size_t n = 0; n < count; ++n) set.agent_tables[0][n] = static_cast<std::uint16_t>(n);
  for (std::size_t k = 1; k < 4; ++k) {
    set.agent_tables[k].resize(count);
    for (std::size_t n = 0; n < count; ++n) {
      set.agent_tables[k][n] = turn[set.agent_tables[k - 1][n]];
    }
  }
  build_cover_lists(set, numbered);
  return set;
}

const ActionSet& ActionSet::get() {
  // A function-local static: the language guarantees one build while concurrent callers wait.
  // The build never calls into Python, so a caller holding the interpreter lock cannot deadlock.
  static const NeverDestroyed<ActionSet> ACTION_SET(build());
  return ACTION_SET.get();
}

// A box of height h at (row, col) turns a quarter turn clockwise into the box of the turned
// shape at (col, 20 - row - h), and 20 - h is the box's last row.
std::uint32_t ActionSet::turned_clockwise(std::uint32_t slot) const {
  const Orientation& o = orientations[slot / (ROWS * COLS)];
  const std::uint32_t row = slot % (ROWS * COLS) / COLS;
  const std::uint32_t col = slot % COLS;
  return o.turned * ROWS * COLS + col * COLS + (o.max_row - row);
}

std::optional<Action> ActionSet::placement(std::size_t agent, std::uint32_t slot) const {
  if (agent >= agent_tables.size()) index_out_of_range("Agent table", agent, 4);
  if (slot >= GRID_SIZE) return std::nullopt;
  const Orientation& seen = orientations[slot / (ROWS * COLS)];
  if (slot % (ROWS * COLS) / COLS > seen.max_row || slot % COLS > seen.max_col) {
    return std::nullopt;
  }
  for (std::size_t turns = 0; turns < agent; ++turns) slot = turned_clockwise(slot);
  const std::uint32_t o = slot / (ROWS * COLS);
  const std::uint32_t row = slot % (ROWS * COLS) / COLS;
  return Action{Bitboard::place_shape(shapes[o], slot % COLS, row), slot,
                orientations[o].piece_type};
}

void ActionSet::grid_mask(std::span<const std::uint16_t> numbers, std::uint8_t* out) const {
  std::memset(out, 0, GRID_SIZE);
  for (std::uint16_t n : numbers) out[action(n).slot] = 1;
}

std::vector<std::uint8_t> ActionSet::grid_mask(std::span<const std::uint16_t> numbers) const {
  std::vector<std::uint8_t> out(GRID_SIZE);
  grid_mask(numbers, out.data());
  return out;
}

}  // namespace kestrix
