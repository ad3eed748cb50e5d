#include "vec/frame_cells.h"

#include <algorithm>
#include <array>

#include "game/error.h"

namespace kestrix::vec {

void FrameCells::rebuild(const Game& game) {
  for (std::size_t b = 0; b < NUM_AGENTS; ++b) {
    const Observation seen = game.observe(b);
    for (std::size_t j = 0; j < NUM_AGENTS; ++j) cells_[b][RELATIVE_ORDER[b][j]] = seen.occupied[j];
  }
}

namespace {

constexpr std::uint32_t NUM_ORIENTATIONS = ActionSet::GRID_SIZE / (ROWS * COLS);

// Per orientation: its shape at the box corner, the height of its box, and the orientation
// that it becomes turned a quarter turn clockwise.
struct Orientations {
  std::array<u128, NUM_ORIENTATIONS> shape{};
  std::array<std::uint8_t, NUM_ORIENTATIONS> height{};
  std::array<std::uint8_t, NUM_ORIENTATIONS> turned{};

  explicit Orientations(const ActionSet& set) : shape(set.shapes) {
    for (std::uint32_t o = 0; o < NUM_ORIENTATIONS; ++o) {
      // Every orientation has its placement at the top-left corner.
      const auto origin = set.at_slot(o * ROWS * COLS);
      if (!origin) internal_error("An orientation has no placement at the top-left corner");
      std::uint32_t rows = 0;
      for (const std::uint32_t cell : set.action(*origin).cells.ones()) {
        rows = std::max(rows, cell / STRIDE + 1);
      }
      height[o] = static_cast<std::uint8_t>(rows);
      turned[o] = static_cast<std::uint8_t>(set.action(set.in_agent_frame(1, *origin)).slot /
                                            (ROWS * COLS));
    }
  }

  static const Orientations& get() {
    static const Orientations orientations(ActionSet::get());
    return orientations;
  }
};

}  // namespace

// Frame a is the board turned a quarter turns counter-clockwise, so a placement of frame a is
// seen in frame b turned clockwise by a - b quarter turns; a box of height h at (row, col)
// turns into the box of the turned shape at (col, 20 - row - h).
void FrameCells::place(std::size_t agent, std::uint32_t slot) {
  if (agent >= NUM_AGENTS) index_out_of_range("Agent", agent, NUM_AGENTS);
  if (slot >= ActionSet::GRID_SIZE) index_out_of_range("Grid slot", slot, ActionSet::GRID_SIZE);
  const Orientations& orientations = Orientations::get();
  std::uint32_t o = slot / (ROWS * COLS);
  std::uint32_t row = slot % (ROWS * COLS) / COLS;
  std::uint32_t col = slot % COLS;
  // b runs down from the agent's own frame, one more quarter turn each time.
  for (std::size_t turns = 0; turns < NUM_AGENTS; ++turns) {
    const std::size_t b = (agent + NUM_AGENTS - turns) % NUM_AGENTS;
    cells_[b][agent] |= Bitboard::place_shape(orientations.shape[o], col, row);
    const std::uint32_t turned_col = ROWS - row - orientations.height[o];
    row = col;
    col = turned_col;
    o = orientations.turned[o];
  }
}

// Game::observe with the turned sets at hand: the corners and blocked cells of every agent
// follow from its own cells and everybody's, in the observer's frame.
Observation FrameCells::observe(const Game& game, std::size_t observer) const {
  if (observer >= NUM_AGENTS) index_out_of_range("Observer", observer, NUM_AGENTS);
  Observation obs;
  for (std::size_t j = 0; j < NUM_AGENTS; ++j) {
    const std::size_t k = RELATIVE_ORDER[observer][j];
    obs.occupied[j] = cells_[observer][k];
    obs.pieces[j] = game.agent(k).remaining;
    obs.done[j] = game.agent(k).done;
  }
  fill_masks(obs);
  return obs;
}

}  // namespace kestrix::vec
