/*
 * Checks the catalogue of piece placements against known counts, fixed entries and its own tables.
 * A placement has a dense action number and a slot in a sparser grid, and the tests go between the
 * two, through the quarter-turned frames of the four seats and through the lists of actions that
 * cover a cell. Every test reads the shared catalogue through a const reference, so they can run
 * in any order.
 */
#include "game/actions/action_set.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <vector>

#include "fixtures.h"
#include "game/bitboard/rotate.h"
#include "game/error.h"

namespace kestrix {
namespace {

using fixture::cells_of;

const ActionSet& catalogue() { return ActionSet::get(); }

TEST(action_set, get_builds_one_shared_catalogue) {
  EXPECT_EQ(&ActionSet::get(), &ActionSet::get());
  const ActionSet fresh = ActionSet::build();
  EXPECT_EQ(fresh.cover_actions, catalogue().cover_actions);
  EXPECT_EQ(fresh.agent_tables, catalogue().agent_tables);
}

TEST(action_set, grid_holds_every_action_at_its_slot_and_nothing_elsewhere) {
  const ActionSet& set = catalogue();
  ASSERT_EQ(set.actions.size(), 30433u);
  ASSERT_EQ(set.grid.size(), 36400u);
  for (std::uint32_t n = 0; n < set.actions.size(); ++n) {
    ASSERT_EQ(set.grid[set.actions[n].slot], n);
    // Strictly rising slots mean that no two actions share one.
    if (n > 0) {
      ASSERT_LT(set.actions[n - 1].slot, set.actions[n].slot);
    }
  }
  // 30433 filled slots and 5967 empty ones make up all 36400, which leaves no slot for a stray
  // number.
  const auto empty = std::count(set.grid.begin(), set.grid.end(), std::nullopt);
  EXPECT_EQ(empty, 5967);
  // A flat I2 here would start in column 419 - 400 = 19 of the first row and run off the board.
  EXPECT_FALSE(set.grid[419].has_value());
  // An upright I5 fits with its top in rows 0 to 15, so its block from 36000 ends at 36000 + 16 *
  // 20 - 1 = 36319.
  for (std::uint32_t s = 36320; s < 36400; ++s) EXPECT_FALSE(set.grid[s].has_value()) << s;
}

TEST(action_set, action_numbers_are_dense_and_slots_are_not) {
  const ActionSet& set = catalogue();
  struct Case {
    std::uint32_t number;
    std::uint32_t slot;
    PieceType type;
  };
  // The flat I2 fits 19 times in each of 20 rows: 380 actions, numbers 400 to 779, whose slots
  // reach 400 + 19 * 20 + 18 = 798. The upright one takes the next number, 780, but starts at slot
  // 800.
  const Case cases[] = {
      {0, 0, PieceType::I1},     {400, 400, PieceType::I2},     {779, 798, PieceType::I2},
      {780, 800, PieceType::I2}, {30432, 36319, PieceType::I5},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(set.action(c.number).slot, c.slot) << c.number;
    EXPECT_EQ(set.action(c.number).piece_type, c.type) << c.number;
  }
  EXPECT_EQ(set.action(0).cells, Bitboard::with_cell(0));
  // Cells are numbered 21 to a row, one more than the board's columns: row 15, column 19 is 15 *
  // 21 + 19 = 334, and each row down adds 21.
  EXPECT_EQ(set.action(30432).cells, Bitboard::with_cell(334) | Bitboard::with_cell(355) |
                                         Bitboard::with_cell(376) | Bitboard::with_cell(397) |
                                         Bitboard::with_cell(418));
}

TEST(action_set, agent_tables_turn_actions_clockwise_once_per_seat) {
  const ActionSet& set = catalogue();
  // A clockwise turn takes row r, column c to row c, column 19 - r, so the corner goes from 0 to
  // 19, 399 and 380.
  EXPECT_EQ(set.in_agent_frame(1, 0), 19);
  EXPECT_EQ(set.in_agent_frame(2, 0), 399);
  EXPECT_EQ(set.in_agent_frame(3, 0), 380);
  EXPECT_EQ(set.in_agent_frame(1, 400), 799);
  EXPECT_EQ(set.action(799).cells, cells_of({{0, 19}, {1, 19}}));

  for (std::uint32_t n = 0; n < set.actions.size(); ++n) {
    ASSERT_EQ(set.in_agent_frame(0, n), n);
    Bitboard cells = set.actions[n].cells;
    for (std::size_t k = 1; k < 4; ++k) {
      // The turns add up over the loop, so seat k is compared with k quarter turns.
      cells = cells.permute(ROTATE_CW);
      const Action& turned = set.action(set.in_agent_frame(k, n));
      ASSERT_EQ(turned.cells, cells) << "action " << n << " seat " << k;
      ASSERT_EQ(turned.piece_type, set.actions[n].piece_type) << "action " << n << " seat " << k;
    }
    // After three turns the fourth must restore the action's own cells.
    ASSERT_EQ(cells.permute(ROTATE_CW), set.actions[n].cells);
  }
}

TEST(action_set, placement_reads_any_slot_of_any_frame_as_the_tables_do) {
  const ActionSet& set = catalogue();
  for (std::size_t agent = 0; agent < 4; ++agent) {
    // The two slots past the grid must give no placement, not an error.
    for (std::uint32_t slot = 0; slot < ActionSet::GRID_SIZE + 2; ++slot) {
      const std::optional<Action> found = set.placement(agent, slot);
      const auto n = slot < ActionSet::GRID_SIZE ? set.grid[slot] : std::nullopt;
      ASSERT_EQ(found.has_value(), n.has_value()) << "seat " << agent << " slot " << slot;
      if (!n) continue;
      const Action& expected = set.action(set.in_agent_frame(agent, *n));
      ASSERT_EQ(found->cells, expected.cells) << "seat " << agent << " slot " << slot;
      ASSERT_EQ(found->slot, expected.slot) << "seat " << agent << " slot " << slot;
      ASSERT_EQ(found->piece_type, expected.piece_type) << "seat " << agent << " slot " << slot;
    }
  }
}

TEST(action_set, cover_lists_hold_each_action_under_each_of_its_cells) {
  const ActionSet& set = catalogue();
  // One offset for each of 420 * 21 pairs of cell and piece type, plus the end of the last list.
  ASSERT_EQ(set.cover_offsets.size(), 8821u);
  EXPECT_EQ(set.cover_offsets.front(), 0u);
  EXPECT_EQ(set.cover_offsets.back(), set.cover_actions.size());
  EXPECT_EQ(set.cover_actions.size(), 137444u);

  std::size_t longest = 0;
  std::size_t entries = 0;
  for (std::uint32_t cell = 0; cell < NUM_CELLS; ++cell) {
    for (std::uint32_t p = 0; p < NUM_PIECE_TYPES; ++p) {
      const auto list = set.covering(cell, p);
      longest = std::max(longest, list.size());
      entries += list.size();
      ASSERT_TRUE(std::is_sorted(list.begin(), list.end()));
      // In a sorted list equal numbers are neighbours, so this rules out repeats.
      ASSERT_EQ(std::adjacent_find(list.begin(), list.end()), list.end());
      for (std::uint16_t n : list) {
        ASSERT_TRUE(set.action(n).cells.contains(cell)) << "cell " << cell << " action " << n;
        ASSERT_EQ(index(set.action(n).piece_type), p) << "cell " << cell << " action " << n;
      }
    }
  }
  // Every action is listed once under each of its cells, so the lists hold nothing more.
  std::size_t cells_of_actions = 0;
  for (const Action& a : set.actions) cells_of_actions += a.cells.count();
  // As each entry was checked above and none repeats, equal totals mean that no list lacks an
  // action.
  EXPECT_EQ(entries, cells_of_actions);
  EXPECT_EQ(longest, 40u);
}

TEST(action_set, cover_lists_at_known_cells) {
  const ActionSet& set = catalogue();
  const auto i1 = set.covering(0, 0);
  EXPECT_EQ(std::vector<std::uint16_t>(i1.begin(), i1.end()), std::vector<std::uint16_t>{0});
  const auto i2 = set.covering(0, 1);
  // The corner is covered by one flat and one upright I2, the first action of each.
  EXPECT_EQ(std::vector<std::uint16_t>(i2.begin(), i2.end()),
            (std::vector<std::uint16_t>{400, 780}));
  // Cells 20 and 419 are the 21st places of the first and last rows, off the board.
  for (std::uint32_t p = 0; p < NUM_PIECE_TYPES; ++p) {
    EXPECT_TRUE(set.covering(20, p).empty()) << p;
    EXPECT_TRUE(set.covering(419, p).empty()) << p;
  }
}

TEST(action_set, grid_mask_marks_the_slot_of_each_listed_action_once) {
  const ActionSet& set = catalogue();
  const std::vector<std::uint8_t> none = set.grid_mask({});
  ASSERT_EQ(none.size(), 36400u);
  EXPECT_EQ(std::count(none.begin(), none.end(), 0), 36400);

  const std::vector<std::uint16_t> twice = {0, 0};
  const std::vector<std::uint8_t> one = set.grid_mask(twice);
  EXPECT_EQ(one[0], 1);
  EXPECT_EQ(std::count(one.begin(), one.end(), 1), 1);

  // The list need not be sorted, and marks go by slot, not number: 779 marks 798.
  const std::vector<std::uint16_t> numbers = {779, 30432, 400};
  const std::vector<std::uint8_t> three = set.grid_mask(numbers);
  EXPECT_EQ(std::count(three.begin(), three.end(), 1), 3);
  EXPECT_EQ(three[798], 1);
  EXPECT_EQ(three[36319], 1);
  EXPECT_EQ(three[400], 1);
}

TEST(action_set, lookups_outside_the_tables_are_internal_errors) {
  // The numbers 30433, 36400, 4 and 420 are each the first past their range.
  const ActionSet& set = catalogue();
  EXPECT_THROW((void)set.action(30433), InternalError);
  EXPECT_THROW((void)set.at_slot(36400), InternalError);
  EXPECT_THROW((void)set.in_agent_frame(0, 30433), InternalError);
  EXPECT_THROW((void)set.in_agent_frame(4, 0), InternalError);
  EXPECT_THROW((void)set.placement(4, 0), InternalError);
  EXPECT_THROW((void)set.covering(420, 0), InternalError);
  const std::vector<std::uint16_t> bad = {30433};
  EXPECT_THROW((void)set.grid_mask(bad), InternalError);
}

}  // namespace
}  // namespace kestrix
