// The coloured text picture of the board.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fixtures.h"
#include "game/game.h"

namespace kestrix {
namespace {

using fixture::cells_of;
using fixture::game_with;
using fixture::Seats;

// Splits at newlines and keeps what follows the last one, so a text ending in a newline would
// yield an extra empty line and break the count of 41.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (true) {
    const std::size_t end = text.find('\n', start);
    // Without a further newline, end is npos and the oversized length is cut to the rest of the
    // text.
    lines.push_back(text.substr(start, end - start));
    if (end == std::string::npos) return lines;
    start = end + 1;
  }
}

// A free cell takes 5 characters and a covered one 14, because of the colour escapes around the x;
// the sizes below rest on this difference of 9.
const std::string FREE = "|  . ";
std::string covered(const char* colour) {
  return std::string("|  \x1b[") + colour + "mx\x1b[0m ";
}
// A number right-aligned in two characters.
std::string label(int n) {
  std::string s = std::to_string(n);
  if (s.size() < 2) s.insert(s.begin(), ' ');
  return s;
}
std::string free_cells(int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s += FREE;
  return s;
}

// Each line has 103 characters, for a row 2 of label, 20 * 5 of cells and a closing bar. With 40
// newlines between 41 lines that makes 41 * 103 + 40 = 4263.
TEST(board_text, empty_board_is_41_lines_of_free_cells) {
  const std::string text = Game().board_text();
  EXPECT_EQ(text.size(), 4263u);
  EXPECT_NE(text.back(), '\n');
  const std::vector<std::string> lines = lines_of(text);
  ASSERT_EQ(lines.size(), 41u);

  std::string header = "  | ";
  for (int col = 0; col < 20; ++col) {
    header += label(col);
    header += col < 19 ? " | " : " |";
  }
  EXPECT_EQ(lines[0], header);
  EXPECT_EQ(header.size(), 103u);
  EXPECT_EQ(lines[0].substr(0, 13), "  |  0 |  1 |");
  const std::string separator(103, '-');
  for (int row = 0; row < 20; ++row) {
    EXPECT_EQ(lines[1 + 2 * row], separator) << row;
    EXPECT_EQ(lines[2 + 2 * row], label(row) + free_cells(20) + "|") << row;
  }
}

TEST(board_text, covered_cells_take_the_colour_of_their_seat) {
  Seats seats;
  seats[0].cells = cells_of({{0, 0}});
  seats[1].cells = cells_of({{0, 19}});
  seats[2].cells = cells_of({{19, 19}});
  seats[3].cells = cells_of({{19, 0}, {10, 3}});
  const std::string text = game_with(seats).board_text();
  const std::vector<std::string> lines = lines_of(text);
  ASSERT_EQ(lines.size(), 41u);
  const std::string top = " 0" + covered("44") + free_cells(18) + covered("43") + "|";
  EXPECT_EQ(lines[2], top);
  EXPECT_EQ(top.size(), 121u);
  EXPECT_EQ(lines[22], "10" + free_cells(3) + covered("42") + free_cells(16) + "|");
  EXPECT_EQ(lines[40], "19" + covered("42") + free_cells(18) + covered("41") + "|");
  EXPECT_EQ(text.size(), 4263u + 5 * 9);
  EXPECT_NE(text.back(), '\n');
}

// The byte form accepts two seats on one cell, so the picture needs a fixed precedence: seat 1's
// colour wins over seat 3's.
TEST(board_text, a_cell_claimed_twice_shows_the_lower_seat) {
  Seats seats;
  seats[1].cells = cells_of({{7, 7}});
  seats[3].cells = cells_of({{7, 7}});
  const std::vector<std::string> lines = lines_of(game_with(seats).board_text());
  EXPECT_EQ(lines[16], " 7" + free_cells(7) + covered("43") + free_cells(12) + "|");
}

}  // namespace
}  // namespace kestrix
