// Placement legality, the turn, and the finished flags.
#include <array>
#include <bit>

#include "game/error.h"
#include "game/game.h"

namespace kestrix {

namespace {

const char* const NOT_AVAILABLE = "Action index not available";

// Whether `agent` may place `action` where `masks` are its blocked and corner cells.
bool may_place(const Agent& agent, const Action& action, const PlacementMasks& masks) {
  return agent.has_piece(action.piece_type) && !action.cells.intersects(masks.blocked) &&
         action.cells.intersects(masks.corners);
}

constexpr std::uint32_t MAX_PIECE_CELLS = 5;

// PIECES_OF_SIZE[n]: the piece indices of the pieces of n cells.
constexpr std::array<std::uint32_t, MAX_PIECE_CELLS + 1> PIECES_OF_SIZE = [] {
  std::array<std::uint32_t, MAX_PIECE_CELLS + 1> t{};
  for (PieceType type : ALL) t[cell_count(type)] |= 1u << index(type);
  return t;
}();

// UP_TO_SIZE[n]: the piece indices of the pieces of at most n cells.
constexpr std::array<std::uint32_t, MAX_PIECE_CELLS + 1> UP_TO_SIZE = [] {
  std::array<std::uint32_t, MAX_PIECE_CELLS + 1> t{};
  for (std::uint32_t n = 1; n <= MAX_PIECE_CELLS; ++n) t[n] = t[n - 1] | PIECES_OF_SIZE[n];
  return t;
}();

// The remaining pieces that have room at a corner cell: a piece of n cells that covers it lies
// in the pocket of free cells joined to it edge to edge, so the pocket must hold n cells. Late in
// a game most corner cells are in pockets too small for the pieces left, and the search would
// otherwise test every footprint of every piece there before it could tell an agent finished.
// The pocket is filled cell by cell from the corner cell and counted up to the largest piece; a
// fill of whole sets would shift all 420 cells four times a step.
std::uint32_t pieces_with_room(std::uint32_t cell, const ByteBoard& blocked,
                               std::uint32_t remaining) {
  std::array<std::uint32_t, MAX_PIECE_CELLS> pocket{cell};
  std::uint32_t size = 1;
  auto joins = [&](std::uint32_t next) {
    // A step off the top or the bottom of the board wraps to a number beyond it, and one off
    // its left or right side lands in the guard column.
    if (next >= NUM_CELLS || next % STRIDE == COLS || blocked.has(next)) return false;
    for (std::uint32_t k = 0; k < size; ++k) {
      if (pocket[k] == next) return false;
    }
    return true;
  };
  for (std::uint32_t k = 0; k < size; ++k) {
    const std::uint32_t from = pocket[k];
    for (const std::uint32_t next : {from - 1, from + 1, from - STRIDE, from + STRIDE}) {
      if (!joins(next)) continue;
      pocket[size++] = next;
      if (size == MAX_PIECE_CELLS) return remaining & UP_TO_SIZE[size];
    }
  }
  return remaining & UP_TO_SIZE[size];
}

// The grid slot of the board of a placement of a remaining piece through a corner cell that
// does not touch `blocked`, if there is one.
std::optional<std::uint16_t> find_legal_placement(const ActionSet& set, const PlacementMasks& masks,
                                                  std::uint32_t remaining) {
  const ByteBoard blocked(masks.blocked);
  for (std::uint32_t cell : masks.corners.ones()) {
    // The one-cell piece fits at every corner cell, and is the first piece tried.
    const std::uint32_t candidates =
        (remaining & PIECES_OF_SIZE[1]) ? remaining : pieces_with_room(cell, blocked, remaining);
    for (std::uint32_t pieces = candidates; pieces != 0; pieces &= pieces - 1) {
      const auto p = static_cast<std::uint32_t>(std::countr_zero(pieces));
      for (const Footprint& f : set.cover(cell, p).footprints) {
        if (!blocked.meets(f, set.shapes[f.orientation()])) return f.slot();
      }
    }
  }
  return std::nullopt;
}

// Whether the boxes of the placements at board slots `a` and `b` lie more than `margin` cells
// apart in rows or in columns: then no cell of the one is within `margin` steps of a cell of the
// other. Most witnesses lie far from a placement, and this tells it without their cells.
bool boxes_apart(const ActionSet& set, std::uint32_t a, std::uint32_t b, std::uint32_t margin) {
  struct Box {
    std::uint32_t top, bottom, left, right;
  };
  auto box = [&set](std::uint32_t slot) {
    const ActionSet::Orientation& o = set.orientations[slot / (ROWS * COLS)];
    const std::uint32_t row = slot % (ROWS * COLS) / COLS;
    const std::uint32_t col = slot % COLS;
    return Box{row, row + ROWS - 1 - o.max_row, col, col + COLS - 1 - o.max_col};
  };
  const Box p = box(a);
  const Box q = box(b);
  return p.bottom + margin < q.top || q.bottom + margin < p.top || p.right + margin < q.left ||
         q.right + margin < p.left;
}

}  // namespace

PlacementMasks Game::placement_masks(std::size_t agent) const {
  if (agent >= NUM_AGENTS) index_out_of_range("Agent", agent, NUM_AGENTS);
  const Bitboard occupied =
      agents_[0].cells | agents_[1].cells | agents_[2].cells | agents_[3].cells;
  return placement_masks_of(agents_[agent].cells, occupied, START_CORNERS[agent]);
}

std::optional<InvalidAction> Game::step(std::optional<std::uint32_t> action) {
  const std::size_t a = current_agent_;
  if (a >= NUM_AGENTS) index_out_of_range("Current agent", a, NUM_AGENTS);
  Agent& mover = agents_[a];
  if (mover.done) {
    current_agent_ = (a + 1) % NUM_AGENTS;
    return std::nullopt;
  }
  const std::optional<Action> found = action ? action_set_->placement(a, *action) : std::nullopt;
  if (!found || !may_place(mover, *found, placement_masks(a))) {
    return InvalidAction(NOT_AVAILABLE);
  }
  const Action& placed = *found;
  mover.last_piece = code(placed.piece_type);
  mover.remaining &= ~(1u << index(placed.piece_type));
  mover.cells |= placed.cells;
  ++mover.placed;
  update_done_after(a, placed);
  current_agent_ = (a + 1) % NUM_AGENTS;
  return std::nullopt;
}

void Game::update_done() {
  // Every agent, not only the mover: one agent's piece can take another's last placement.
  for (std::size_t i = 0; i < NUM_AGENTS; ++i) {
    if (!agents_[i].done && !witness_holds(i)) search_witness(i);
  }
}

// update_done knowing what changed: a placement of another agent takes a witness only by
// covering one of its cells, and a placement of the witness's own agent also by using its
// piece or lying beside it. Nothing else of the witness's legality changes, so a witness that
// is not taken stays legal, and only the agents whose witness was taken are searched.
void Game::update_done_after(std::size_t mover, const Action& placed) {
  for (std::size_t i = 0; i < NUM_AGENTS; ++i) {
    if (agents_[i].done) continue;
    if (witnesses_[i] != NO_WITNESS && witness_kept(i, mover, placed)) continue;
    search_witness(i);
  }
}

bool Game::witness_kept(std::size_t i, std::size_t mover, const Action& placed) const {
  const std::uint32_t slot = witnesses_[i];
  if (i != mover) {
    return boxes_apart(*action_set_, slot, placed.slot, 0) ||
           !witness_placement(i).cells.intersects(placed.cells);
  }
  if (action_set_->orientations[slot / (ROWS * COLS)].piece_type == placed.piece_type) {
    return false;
  }
  return boxes_apart(*action_set_, slot, placed.slot, 1) ||
         !witness_placement(i).cells.intersects(placed.cells | placed.cells.edge_neighbours());
}

bool Game::witness_holds(std::size_t i) const {
  return witnesses_[i] != NO_WITNESS &&
         may_place(agents_[i], witness_placement(i), placement_masks(i));
}

Action Game::witness_placement(std::size_t i) const {
  const std::optional<Action> witness = action_set_->placement(0, witnesses_[i]);
  if (!witness) internal_error("A witness is not a placement");
  return *witness;
}

void Game::search_witness(std::size_t i) {
  const auto found = find_legal_placement(*action_set_, placement_masks(i), agents_[i].remaining);
  witnesses_[i] = found.value_or(NO_WITNESS);
  agents_[i].done = !found;
}

}  // namespace kestrix
