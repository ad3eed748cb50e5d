// The listing of a seat's legal placements in its own frame.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <tuple>
#include <vector>

#include "fixtures.h"
#include "game/game.h"

namespace kestrix {
namespace {

using fixture::cells_of;
using fixture::game_with;
using fixture::Seats;

// Observes first and lists from that observation, so the numbers that come back belong to the
// seat's own frame.
std::vector<std::uint16_t> moves_of(const Game& game, std::size_t seat) {
  std::vector<std::uint16_t> out;
  game.observed_moves(game.observe(seat), out);
  return out;
}

// The order of the listing: lowest corner cell covered, then piece index, then action number.
std::tuple<std::uint32_t, std::uint32_t, std::uint16_t> order_key(const Observation& o,
                                                                  std::uint16_t n) {
  // corners[0] is the observer's own entry. The action must cover at least one of those corner
  // cells, or begin() has no cell to give.
  const Action& a = ActionSet::get().action(n);
  return {*(a.cells & o.corners[0]).ones().begin(), index(a.piece_type), n};
}

// Each seat's frame puts its start corner at (0,0), so on an empty board the four listings must
// hold the same numbers.
TEST(moves, every_seat_opens_with_the_58_placements_through_its_corner) {
  const Game game;
  const ActionSet& set = ActionSet::get();
  std::vector<std::uint16_t> through_corner;
  // n is 16 bits wide like the listed numbers, so this loop ends only while the catalogue has at
  // most 65535 actions.
  for (std::uint16_t n = 0; n < set.actions.size(); ++n) {
    if (set.actions[n].cells.contains(0)) through_corner.push_back(n);
  }
  // One corner cell, so the listing is ordered by piece index, then action number.
  std::stable_sort(through_corner.begin(), through_corner.end(), [&](auto a, auto b) {
    // The numbers were collected in ascending order, and the stable sort keeps that order among
    // the actions of one piece.
    return index(set.actions[a].piece_type) < index(set.actions[b].piece_type);
  });
  ASSERT_EQ(through_corner.size(), 58u);
  for (std::size_t seat = 0; seat < 4; ++seat) {
    EXPECT_EQ(moves_of(game, seat), through_corner) << "seat " << seat;
  }
}

TEST(moves, a_placement_over_two_corner_cells_is_listed_once_under_the_lower) {
  // Two separate own cells whose corners (1,1) and (2,2) one V3 covers together.
  Seats seats;
  // The V3 on (1,1), (1,2) and (2,2) shares no edge with either own cell, so it is legal through
  // both corners, and a walk from corner to corner meets it twice.
  seats[0].cells = cells_of({{0, 0}, {3, 3}});
  const Game game = game_with(seats);
  const Observation o = game.observe(0);
  std::vector<std::uint16_t> out;
  game.observed_moves(o, out);
  const std::uint32_t v3 =
      ActionSet::get().at_slot(fixture::frame_slot(0, cells_of({{1, 1}, {1, 2}, {2, 2}}))).value();
  EXPECT_EQ(std::count(out.begin(), out.end(), v3), 1);
  // With 21 bits to a row, (1,1) is bit 22 and (2,2) is bit 44, so the action sorts under (1,1).
  EXPECT_EQ(std::get<0>(order_key(o, static_cast<std::uint16_t>(v3))), cell_at(1, 1));
  EXPECT_TRUE(std::is_sorted(out.begin(), out.end(), [&](auto a, auto b) {
    return order_key(o, a) < order_key(o, b);
  }));
  EXPECT_EQ(std::set<std::uint16_t>(out.begin(), out.end()).size(), out.size());
}

TEST(moves, listing_is_ordered_by_corner_then_piece_then_action) {
  Seats seats;
  seats[0] = {cells_of({{0, 0}, {1, 1}, {1, 2}, {2, 2}, {5, 7}}),
              fixture::all_but({PieceType::V3})};
  seats[1].cells = cells_of({{3, 0}, {3, 1}, {0, 4}});
  const Game game = game_with(seats);
  const Observation o = game.observe(0);
  std::vector<std::uint16_t> out;
  game.observed_moves(o, out);
  // An empty listing would pass the loop below without a single comparison.
  ASSERT_FALSE(out.empty());
  for (std::size_t i = 1; i < out.size(); ++i) {
    // The comparison is strict, so a repeated action fails as well as a misplaced one.
    EXPECT_LT(order_key(o, out[i - 1]), order_key(o, out[i])) << "entry " << i;
  }
}

TEST(moves, listing_is_empty_without_corners_or_without_pieces) {
  const Game game;
  Observation no_corners = game.observe(0);
  no_corners.corners[0] = EMPTY;
  Observation no_pieces = game.observe(0);
  no_pieces.pieces[0] = 0;
  for (const Observation& o : {no_corners, no_pieces}) {
    // Stale entries, so that an early return which leaves them in place is caught.
    std::vector<std::uint16_t> out = {1, 2, 3};
    game.observed_moves(o, out);
    EXPECT_TRUE(out.empty());
  }

  Seats seats;
  seats[0].cells = cells_of({{0, 19}});  // seat 1's corner, taken before it moves
  const Game blocked = game_with(seats);
  ASSERT_TRUE(blocked.agent(1).done);
  EXPECT_TRUE(moves_of(blocked, 1).empty());
}

TEST(moves, listing_replaces_the_contents_and_reuses_the_capacity) {
  const Game game;
  std::vector<std::uint16_t> out(500, 7);
  out.reserve(1000);
  // Taken after reserve(), which may move the buffer. The 58 opening moves fit into the capacity,
  // so a changed pointer would mean a reallocation.
  const std::uint16_t* data = out.data();
  const std::size_t capacity = out.capacity();
  game.observed_moves(game.observe(2), out);
  EXPECT_EQ(out, moves_of(game, 0));
  EXPECT_EQ(out.data(), data);
  EXPECT_EQ(out.capacity(), capacity);
}

TEST(moves, only_the_held_pieces_and_free_cells_are_listed) {
  // Seat 0 holds I1 and I2 only; its one corner is (1,1), with (1,2) taken by seat 1.
  Seats seats;
  seats[0] = {cells_of({{0, 0}}), fixture::bit(PieceType::I1) | fixture::bit(PieceType::I2)};
  seats[1].cells = cells_of({{1, 2}});
  const Game game = game_with(seats);
  const std::vector<std::uint16_t> moves = moves_of(game, 0);
  std::vector<Bitboard> cells;
  for (std::uint16_t n : moves) cells.push_back(ActionSet::get().action(n).cells);
  // I2 with (0,1) or (1,0) would share an edge with the own cell (0,0), and with (1,2) it would
  // overlap seat 1, which leaves (2,1). I1 has the lower piece index and comes first.
  const std::vector<Bitboard> expected = {
      cells_of({{1, 1}}),
      cells_of({{1, 1}, {2, 1}}),
  };
  EXPECT_EQ(cells, expected);
}

}  // namespace
}  // namespace kestrix
