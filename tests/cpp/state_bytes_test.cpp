// The 278-byte form of a game: version byte, four agent blocks of 69 bytes, the agent to move.
#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <vector>

#include "fixtures.h"
#include "game/game.h"

namespace kestrix {
namespace {

using fixture::cells_of;
using fixture::frame_slot;
using fixture::game_with;
using fixture::Seats;
using fixture::state_bytes;

using Bytes = Game::StateBytes;

// The blocks start at 1, 70, 139 and 208, and the last one ends just before byte 277.
constexpr std::size_t block(std::size_t agent) { return 1 + 69 * agent; }

std::optional<Game> read(const Bytes& b) { return Game::from_bytes(b); }

// The image byte and bit of cell n inside an agent block.
void set_cell_bit(Bytes& b, std::size_t agent, std::uint32_t cell) {
  // The 512 cell bits are stored as four 16-byte words, highest word first, with the lowest byte
  // first inside a word. Cell 0 gives (3 - 0) * 16 + 0 = 48, and cell 420 gives 0 * 16 + 36 / 8 =
  // 4, bit 4. The OR keeps cells that were already set.
  b[block(agent) + (3 - cell / 128) * 16 + (cell % 128) / 8] |=
      static_cast<std::uint8_t>(1u << (cell % 8));
}

// Four opening moves from the corners, then a second one for agent 0, as 4 % 4 = 0. That piece
// meets the first only diagonally, (1, 2) against (0, 1).
Game played() {
  Game game;
  const Bitboard moves[] = {
      cells_of({{0, 0}, {0, 1}, {1, 0}}), cells_of({{0, 19}}), cells_of({{19, 19}, {18, 19}}),
      cells_of({{19, 0}, {18, 0}, {17, 0}, {16, 0}}), cells_of({{1, 2}, {2, 2}, {3, 2}}),
  };
  for (std::size_t i = 0; i < std::size(moves); ++i) {
    // A refused move throws, so that no test goes on with a game shorter than it expects.
    if (game.step(frame_slot(i % 4, moves[i]))) throw std::logic_error("fixture move refused");
  }
  return game;
}

TEST(state_bytes, new_game_writes_full_piece_masks_and_no_cells) {
  const Bytes b = Game().to_bytes();
  EXPECT_EQ(b[0], 1);
  for (std::size_t a = 0; a < 4; ++a) {
    for (std::size_t i = 0; i < 64; ++i) EXPECT_EQ(b[block(a) + i], 0) << a << "/" << i;
    // Read lowest byte first, FF FF 1F 00 is 0x1FFFFF: 21 set bits, one for each piece still held.
    EXPECT_EQ(b[block(a) + 64], 0xFF);
    EXPECT_EQ(b[block(a) + 65], 0xFF);
    EXPECT_EQ(b[block(a) + 66], 0x1F);
    EXPECT_EQ(b[block(a) + 67], 0x00);
    EXPECT_EQ(b[block(a) + 68], 0x00);
  }
  EXPECT_EQ(b[277], 0);
}

TEST(state_bytes, a_placement_shows_in_the_cells_pieces_and_turn) {
  Game game;
  ASSERT_FALSE(game.step(fixture::slot_of(0, 0, 0)).has_value());
  const Bytes b = game.to_bytes();
  Bytes expected = Game().to_bytes();
  // Four bytes differ from a new game: cell 0 at 1 + 48, piece bit 0 cleared at 1 + 64, the last
  // piece at 1 + 68, and the turn passed to agent 1.
  expected[49] = 0x01;
  expected[65] = 0xFE;
  expected[69] = 0x01;
  expected[277] = 0x01;
  EXPECT_EQ(b, expected);

  Bytes into{};
  game.to_bytes(into.data());
  EXPECT_EQ(into, b);
}

TEST(state_bytes, wrong_lengths_are_refused) {
  const Bytes good = Game().to_bytes();
  for (std::size_t length : {0u, 1u, 277u, 279u}) {
    std::vector<std::uint8_t> b(good.begin(), good.end());
    // Shortening cuts the tail, while 279 keeps the whole valid form and adds a zero byte, so the
    // length alone is at fault.
    b.resize(length);
    EXPECT_FALSE(Game::from_bytes(b).has_value()) << length;
  }
}

TEST(state_bytes, malformed_fields_are_refused) {
  struct Case {
    const char* name;
    std::function<void(Bytes&)> spoil;
  };
  // Each case spoils a fresh copy of a form that reads back correctly, so the refusal comes from
  // the spoiled field. 0x20 in mask byte 66 is bit 16 + 5 = 21, the first past the 21 pieces.
  const Case cases[] = {
      {"version 0", [](Bytes& b) { b[0] = 0; }},
      {"version 2", [](Bytes& b) { b[0] = 2; }},
      {"agent to move 4", [](Bytes& b) { b[277] = 4; }},
      {"agent to move 255", [](Bytes& b) { b[277] = 255; }},
      {"last piece 4", [](Bytes& b) { b[block(2) + 68] = 4; }},
      {"last piece 102", [](Bytes& b) { b[block(0) + 68] = 102; }},
      {"last piece 255", [](Bytes& b) { b[block(3) + 68] = 255; }},
      {"cell 20", [](Bytes& b) { set_cell_bit(b, 1, 20); }},
      {"remaining 0x200000", [](Bytes& b) { b[block(0) + 66] = 0x20; }},
      {"remaining 0xFFFFFFFF", [](Bytes& b) { b[block(3) + 66] = 0xFF; b[block(3) + 67] = 0xFF; }},
  };
  for (const Case& c : cases) {
    Bytes b = played().to_bytes();
    c.spoil(b);
    EXPECT_FALSE(read(b).has_value()) << c.name;
  }
}

TEST(state_bytes, every_cell_off_the_board_is_refused) {
  std::vector<std::uint32_t> off_board;
  for (std::uint32_t row = 0; row < 20; ++row) off_board.push_back(cell_at(row, 20));
  // With the 20 cells of column 20, these 92 make 112, which leaves 400 of the 512 bits for the 20
  // by 20 board.
  for (std::uint32_t cell = 420; cell < 512; ++cell) off_board.push_back(cell);
  for (std::uint32_t cell : off_board) {
    for (std::size_t agent = 0; agent < 4; ++agent) {
      // Starting from a new game leaves the one stray bit as the sole reason to refuse.
      Bytes b = Game().to_bytes();
      set_cell_bit(b, agent, cell);
      EXPECT_FALSE(read(b).has_value()) << "cell " << cell << " of agent " << agent;
    }
  }
}

TEST(state_bytes, every_piece_code_is_accepted_as_the_last_piece) {
  for (PieceType t : ALL) {
    Bytes b = Game().to_bytes();
    b[block(1) + 68] = code(t);
    const auto game = read(b);
    ASSERT_TRUE(game.has_value()) << name(t);
    EXPECT_EQ(game->agent(1).last_piece_type(), t);
  }
  Bytes b = Game().to_bytes();
  // The highest code tried that is accepted; 102 is refused above.
  b[block(0) + 68] = 101;
  EXPECT_TRUE(read(b).has_value());
}

// Agents 0 and 2 both hold (4, 5): reading does not compare agents' cells, and each keeps its own.
TEST(state_bytes, overlapping_agents_are_accepted) {
  Seats seats;
  seats[0].cells = cells_of({{4, 4}, {4, 5}});
  seats[2].cells = cells_of({{4, 5}});
  const auto game = read(state_bytes(seats));
  ASSERT_TRUE(game.has_value());
  EXPECT_EQ(game->agent(0).cells, seats[0].cells);
  EXPECT_EQ(game->agent(2).cells, seats[2].cells);
}

TEST(state_bytes, derived_fields_are_rebuilt_on_reading) {
  // Seat 3 lost its start corner to seat 0; seat 1 holds two pieces, seat 2 none.
  Seats seats;
  seats[0] = {cells_of({{0, 0}, {19, 0}}), fixture::all_but({PieceType::X, PieceType::N})};
  seats[1] = {cells_of({{0, 19}}), fixture::bit(PieceType::I1) | fixture::bit(PieceType::U),
              code(PieceType::F)};
  seats[2] = {cells_of({{19, 19}}), 0, code(PieceType::I1)};
  const Game game = game_with(seats, 2);
  EXPECT_EQ(game.current_agent(), 2u);
  EXPECT_EQ(game.num_agents(), 4u);
  // Compares addresses, since a game read from bytes must refer to the one shared action set.
  EXPECT_EQ(&game.action_set(), &ActionSet::get());
  // Placed is 21 less the pieces still held: 21 - 19 = 2, 21 - 2 = 19, 21 - 0 = 21 and 21 - 21 =
  // 0.
  const std::uint8_t placed[] = {2, 19, 21, 0};
  // Seat 2 is done for want of pieces, seat 3 for want of its start corner although it still holds
  // all 21.
  const bool done[] = {false, false, true, true};
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(game.agent(i).placed, placed[i]) << i;
    EXPECT_EQ(game.agent(i).done, done[i]) << i;
    EXPECT_EQ(game.agent(i).color, static_cast<Color>(i));
  }
  // The ply has no byte of its own; it is the sum of the placed counts, 2 + 19 + 21 + 0.
  EXPECT_EQ(game.ply(), 42);
}

TEST(state_bytes, a_played_game_reads_back_equal_and_writes_the_same_bytes) {
  const Game game = played();
  const Bytes first = game.to_bytes();
  const auto back = read(first);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(*back, game);
  EXPECT_EQ(back->to_bytes(), first);

  Seats seats;
  // The mask 0x12345 has seven bits set, which means 14 pieces placed, more than two cells could
  // hold. The fields are not checked against each other, so they must come back just as given.
  seats[1] = {cells_of({{7, 7}, {7, 8}}), 0x12345, code(PieceType::W)};
  const Bytes crafted = state_bytes(seats, 3);
  EXPECT_EQ(game_with(seats, 3).to_bytes(), crafted);
}

}  // namespace
}  // namespace kestrix
