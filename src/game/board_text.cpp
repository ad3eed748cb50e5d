// The board as coloured terminal text: a numbered 20x20 grid, one background colour per seat.
#include <string_view>

#include "game/game.h"

namespace kestrix {

namespace {

// ECMA-48 background colours of seats 0..3: blue, yellow, red, green.
constexpr std::string_view SEAT_COLOURS[NUM_AGENTS] = {"\x1b[44m", "\x1b[43m", "\x1b[41m",
                                                       "\x1b[42m"};
// Each board row takes 2 characters of row label, 20 cells of 5 characters and a closing bar: 2 +
// 100 + 1 = 103.
constexpr std::size_t LINE_WIDTH = 103;

// Pads n to two characters so that the columns line up; the digit arithmetic holds for n below
// 100.
void append_label(std::string& out, std::uint32_t n) {
  out += n < 10 ? ' ' : static_cast<char>('0' + n / 10);
  out += static_cast<char>('0' + n % 10);
}

}  // namespace

std::string Game::board_text() const {
  const std::string separator(LINE_WIDTH, '-');
  std::string out;
  // The uncoloured text is a header of 104, 20 separators of 104 and 20 rows of 103 with 19
  // newlines: 4263. A coloured cell takes 14 characters instead of 5, hence 9 more for each of the
  // 400 cells.
  out.reserve(4263 + 9 * 400);
  out += "  | ";
  for (std::uint32_t col = 0; col < COLS; ++col) {
    if (col != 0) out += " | ";
    append_label(out, col);
  }
  out += " |\n";
  for (std::uint32_t row = 0; row < ROWS; ++row) {
    out += separator;
    out += '\n';
    append_label(out, row);
    for (std::uint32_t col = 0; col < COLS; ++col) {
      const std::uint32_t cell = cell_at(row, col);
      // NUM_AGENTS stands for an empty cell and also keeps the search running until an owner is
      // found.
      std::size_t owner = NUM_AGENTS;
      for (std::size_t a = 0; a < NUM_AGENTS && owner == NUM_AGENTS; ++a) {
        if (agents_[a].cells.contains(cell)) owner = a;
      }
      if (owner == NUM_AGENTS) {
        out += "|  . ";
      } else {
        out += "|  ";
        out += SEAT_COLOURS[owner];
        out += "x\x1b[0m ";
      }
    }
    out += '|';
    if (row + 1 < ROWS) out += '\n';
  }
  return out;
}

}  // namespace kestrix
