#include "game/actions/action_set.h"

#include <cstring>
#include <limits>
#include <unordered_map>

#include "game/bitboard/rotate.h"
#include "game/pieces/piece.h"

namespace kestrix {

namespace {

std::vector<Action> number_placements() {
  std::vector<Action> actions;
  actions.reserve(ActionSet::NUM_ACTIONS);
  const std::vector<Piece> pieces = generate();
  for (std::uint32_t o = 0; o < pieces.size(); ++o) {
    for (const Placement& p : pieces[o].build_translations()) {
      actions.push_back({p.cells, o * 400 + p.translation, pieces[o].piece_type});
    }
  }
  if (actions.size() > std::numeric_limits<std::uint16_t>::max() + std::size_t{1}) {
    internal_error("More actions than 16-bit action numbers can hold");
  }
  return actions;
}

// Entry n: the action number of action n turned a quarter turn clockwise.
std::vector<std::uint16_t> quarter_turns(const std::vector<Action>& actions) {
  std::unordered_map<Bitboard, std::uint16_t> by_cells;
  by_cells.reserve(actions.size());
  for (std::size_t n = 0; n < actions.size(); ++n) {
    by_cells.emplace(actions[n].cells, static_cast<std::uint16_t>(n));
  }
  std::vector<std::uint16_t> turn(actions.size());
  for (std::size_t n = 0; n < actions.size(); ++n) {
    const auto found = by_cells.find(actions[n].cells.permute(ROTATE_CW));
    if (found == by_cells.end()) internal_error("A turned action is missing from the catalogue");
    turn[n] = found->second;
  }
  return turn;
}

}  // namespace

ActionSet ActionSet::build() {
  ActionSet set;
  set.actions = number_placements();
  const std::size_t count = set.actions.size();

  set.grid.assign(GRID_SIZE, std::nullopt);
  for (std::uint32_t n = 0; n < count; ++n) set.grid[set.actions[n].slot] = n;

  const std::vector<std::uint16_t> turn = quarter_turns(set.actions);
  set.agent_tables[0].resize(count);
  for (std::size_t n = 0; n < count; ++n) set.agent_tables[0][n] = static_cast<std::uint16_t>(n);
  for (std::size_t k = 1; k < 4; ++k) {
    set.agent_tables[k].resize(count);
    for (std::size_t n = 0; n < count; ++n) set.agent_tables[k][n] = turn[set.agent_tables[k - 1][n]];
  }

  // Counting pass, then filling pass: the lists are born joined in key order, in ascending
  // action number within each key, without 8820 separate vectors.
  set.cover_offsets.assign(NUM_COVER_KEYS + 1, 0);
  for (const Action& a : set.actions) {
    for (std::uint32_t cell : a.cells.ones()) ++set.cover_offsets[cell * NUM_PIECE_TYPES + index(a.piece_type) + 1];
  }
  for (std::size_t key = 0; key < NUM_COVER_KEYS; ++key) set.cover_offsets[key + 1] += set.cover_offsets[key];
  set.cover_actions.resize(set.cover_offsets.back());
  std::vector<std::uint32_t> fill(set.cover_offsets.begin(), set.cover_offsets.end() - 1);
  for (std::uint32_t n = 0; n < count; ++n) {
    const Action& a = set.actions[n];
    for (std::uint32_t cell : a.cells.ones()) {
      set.cover_actions[fill[cell * NUM_PIECE_TYPES + index(a.piece_type)]++] = static_cast<std::uint16_t>(n);
    }
  }
  return set;
}

const ActionSet& ActionSet::get() {
  // A function-local static: the language guarantees one build while concurrent callers wait.
  // The build never calls into Python, so a caller holding the interpreter lock cannot deadlock.
  static const ActionSet ACTION_SET = build();
  return ACTION_SET;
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
