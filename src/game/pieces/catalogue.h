// The orientation table as data: one line per orientation, in catalogue order. Rows of the
// shape are separated by '/', top row first; 'X' is a cell, '.' an empty square of the bounding
// box, and every row is written to the full width of the box.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "game/pieces/piece.h"

namespace kestrix::detail {

// One line of the table before parsing. piece_from_row splits `shape` at each '/' and derives the
// box height from the number of rows and the width from the last row, so rows of unequal width
// would give a wrong max_col.
struct OrientationRow {
  PieceType piece_type;
  // Numbered from 0 within its piece type; together with the type's code it is the sort key in
  // generate().
  std::uint32_t orientation;
  std::string_view shape;
};

using enum PieceType;

// The lines already stand in the order generate() sorts by, so an entry's position here is its
// orientation index. A surplus line fails to compile, while a missing one leaves an empty shape at
// the end, which parse_row refuses with an internal error. Boxes must be tight, because the box
// size sets the range of positions: L4 orientation 2, "X./X./XX", is 3 rows by 2 columns, so
// max_row is 17 and max_col 18, giving 18 * 19 = 342 placements.
inline constexpr std::array<OrientationRow, NUM_ORIENTATIONS> ORIENTATIONS = {{
    {I1, 0, "X"},
    {I2, 0, "XX"},          {I2, 1, "X/X"},
    {V3, 0, "XX/X."},       {V3, 1, "X./XX"},       {V3, 2, ".X/XX"},       {V3, 3, "XX/.X"},
    {I3, 0, "XXX"},         {I3, 1, "X/X/X"},
    {T4, 0, ".X./XXX"},     {T4, 1, "X./XX/X."},    {T4, 2, "XXX/.X."},     {T4, 3, ".X/XX/.X"},
    {O, 0, "XX/XX"},
    {L4, 0, "X../XXX"},     {L4, 1, "XXX/X.."},     {L4, 2, "X./X./XX"},    {L4, 3, "XX/X./X."},
    {L4, 4, "XX/.X/.X"},    {L4, 5, "XXX/..X"},     {L4, 6, "..X/XXX"},     {L4, 7, ".X/.X/XX"},
    {I4, 0, "XXXX"},        {I4, 1, "X/X/X/X"},
    {Z4, 0, "X./XX/.X"},    {Z4, 1, ".X/XX/X."},    {Z4, 2, ".XX/XX."},     {Z4, 3, "XX./.XX"},
    {F, 0, ".X./XXX/X.."},  {F, 1, "X../XXX/.X."},  {F, 2, "XX./.XX/.X."},  {F, 3, ".XX/XX./.X."},
    {F, 4, "..X/XXX/.X."},  {F, 5, ".X./XX./.XX"},  {F, 6, ".X./XXX/..X"},  {F, 7, ".X./.XX/XX."},
    {X, 0, ".X./XXX/.X."},
    {P, 0, "XX/XX/X."},     {P, 1, "XX/XX/.X"},     {P, 2, "X./XX/XX"},     {P, 3, ".X/XX/XX"},
    {P, 4, "XXX/.XX"},      {P, 5, ".XX/XXX"},      {P, 6, "XXX/XX."},      {P, 7, "XX./XXX"},
    {W, 0, "X../XX./.XX"},  {W, 1, ".XX/XX./X.."},  {W, 2, "..X/.XX/XX."},  {W, 3, "XX./.XX/..X"},
    {Z5, 0, "X../XXX/..X"}, {Z5, 1, "..X/XXX/X.."}, {Z5, 2, ".XX/.X./XX."}, {Z5, 3, "XX./.X./.XX"},
    {Y, 0, "XXXX/.X.."},    {Y, 1, ".X../XXXX"},    {Y, 2, "XXXX/..X."},    {Y, 3, "..X./XXXX"},
    {Y, 4, "X./X./XX/X."},  {Y, 5, ".X/.X/XX/.X"},  {Y, 6, "X./XX/X./X."},  {Y, 7, ".X/XX/.X/.X"},
    {L5, 0, "XXXX/X..."},   {L5, 1, "X.../XXXX"},   {L5, 2, "XXXX/...X"},   {L5, 3, "...X/XXXX"},
    {L5, 4, "X./X./X./XX"}, {L5, 5, ".X/.X/.X/XX"}, {L5, 6, "XX/X./X./X."}, {L5, 7, "XX/.X/.X/.X"},
    {U, 0, "X.X/XXX"},      {U, 1, "XXX/X.X"},      {U, 2, "XX/X./XX"},     {U, 3, "XX/.X/XX"},
    {T5, 0, ".X./.X./XXX"}, {T5, 1, "X../XXX/X.."}, {T5, 2, "XXX/.X./.X."}, {T5, 3, "..X/XXX/..X"},
    {V5, 0, "XXX/X../X.."}, {V5, 1, "X../X../XXX"}, {V5, 2, "..X/..X/XXX"}, {V5, 3, "XXX/..X/..X"},
    {N, 0, ".XXX/XX.."},    {N, 1, "XX../.XXX"},    {N, 2, "XXX./..XX"},    {N, 3, "..XX/XXX."},
    {N, 4, "X./X./XX/.X"},  {N, 5, ".X/.X/XX/X."},  {N, 6, ".X/XX/X./X."},  {N, 7, "X./XX/.X/.X"},
    {I5, 0, "XXXXX"},       {I5, 1, "X/X/X/X/X"},
}};

}  // namespace kestrix::detail
