/*
 * Holds the piece type functions against a written-out table and checks that the code lookup
 * inverts code(). The table's order matters, since a type's index is its position there.
 */
#include "game/pieces/piece_type.h"

#include <gtest/gtest.h>

#include <set>
#include <string_view>

namespace kestrix {
namespace {

struct TypeRow {
  std::string_view name;
  std::uint8_t code;
  std::uint32_t cells;
};

// The piece types in catalogue order with their one-byte codes and cell counts.
constexpr TypeRow TYPES[] = {
    {"I1", 1, 1},  {"I2", 2, 2},  {"V3", 3, 3},  {"I3", 9, 3},  {"T4", 10, 4}, {"O", 16, 4},
    {"L4", 22, 4}, {"I4", 28, 4}, {"Z4", 34, 4}, {"F", 35, 5},  {"X", 41, 5},  {"P", 47, 5},
    {"W", 53, 5},  {"Z5", 59, 5}, {"Y", 65, 5},  {"L5", 71, 5}, {"U", 77, 5},  {"T5", 83, 5},
    {"V5", 89, 5}, {"N", 95, 5},  {"I5", 101, 5},
};

TEST(piece_type, every_type_has_its_index_name_code_and_cell_count) {
  // Comes first because the loop indexes TYPES by the length of ALL.
  ASSERT_EQ(ALL.size(), std::size(TYPES));
  for (std::uint32_t i = 0; i < ALL.size(); ++i) {
    const PieceType t = ALL[i];
    EXPECT_EQ(index(t), i);
    EXPECT_EQ(name(t), TYPES[i].name) << i;
    EXPECT_EQ(code(t), TYPES[i].code) << i;
    EXPECT_EQ(cell_count(t), TYPES[i].cells) << i;
  }
}

TEST(piece_type, the_21_types_hold_89_cells) {
  std::uint32_t total = 0;
  for (PieceType t : ALL) total += cell_count(t);
  // One cell, two cells, two types of 3, five of 4 and twelve of 5: 1 + 2 + 6 + 20 + 60.
  EXPECT_EQ(total, 89u);
  EXPECT_EQ(ALL_PIECES_MASK, 0x1FFFFFu);
}

TEST(piece_type, codes_map_back_to_their_type_and_nothing_else_does) {
  std::set<std::uint8_t> codes;
  for (PieceType t : ALL) {
    codes.insert(code(t));
    EXPECT_EQ(piece_type_of_code(code(t)), t);
  }
  EXPECT_EQ(name(*piece_type_of_code(16)), "O");
  EXPECT_EQ(name(*piece_type_of_code(35)), "F");
  EXPECT_EQ(name(*piece_type_of_code(101)), "I5");
  // The counter is wider than a byte, because a byte would wrap from 255 to 0 and the loop would
  // not end.
  for (unsigned byte = 0; byte < 256; ++byte) {
    if (codes.count(static_cast<std::uint8_t>(byte))) continue;
    // The codes have gaps, such as 4 to 8 between V3 and I3, and a byte in a gap must give no
    // type.
    EXPECT_FALSE(piece_type_of_code(static_cast<std::uint8_t>(byte)).has_value()) << byte;
  }
}

}  // namespace
}  // namespace kestrix
