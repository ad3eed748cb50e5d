// The 21 piece types in catalogue order. The enumerator's value is the type's index: its bit in
// every remaining-pieces mask and its position in the piece names shown to Python. The one-byte
// code is what the byte form stores; codes are not consecutive, and a byte that is none of them
// is no piece type.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace kestrix {

enum class PieceType : std::uint8_t {
  I1, I2, V3, I3, T4, O, L4, I4, Z4, F, X, P, W, Z5, Y, L5, U, T5, V5, N, I5,
};

inline constexpr std::size_t NUM_PIECE_TYPES = 21;
inline constexpr std::uint32_t ALL_PIECES_MASK = (1u << NUM_PIECE_TYPES) - 1;

namespace detail {
inline constexpr std::array<std::uint8_t, NUM_PIECE_TYPES> PIECE_CODES = {
    1, 2, 3, 9, 10, 16, 22, 28, 34, 35, 41, 47, 53, 59, 65, 71, 77, 83, 89, 95, 101};
inline constexpr std::array<std::string_view, NUM_PIECE_TYPES> PIECE_NAMES = {
    "I1", "I2", "V3", "I3", "T4", "O", "L4", "I4", "Z4", "F", "X",
    "P",  "W",  "Z5", "Y",  "L5", "U", "T5", "V5", "N",  "I5"};
inline constexpr std::array<std::uint8_t, NUM_PIECE_TYPES> PIECE_CELLS = {
    1, 2, 3, 3, 4, 4, 4, 4, 4, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5};
}  // namespace detail

constexpr std::uint32_t index(PieceType t) { return static_cast<std::uint32_t>(t); }
constexpr std::uint8_t code(PieceType t) { return detail::PIECE_CODES[index(t)]; }
constexpr std::string_view name(PieceType t) { return detail::PIECE_NAMES[index(t)]; }
constexpr std::uint32_t cell_count(PieceType t) { return detail::PIECE_CELLS[index(t)]; }

// The piece type whose code is `c`; none for 0 and for every byte that is not a code.
constexpr std::optional<PieceType> piece_type_of_code(std::uint8_t c) {
  for (std::uint32_t i = 0; i < NUM_PIECE_TYPES; ++i) {
    if (detail::PIECE_CODES[i] == c) return static_cast<PieceType>(i);
  }
  return std::nullopt;
}

inline constexpr std::array<PieceType, NUM_PIECE_TYPES> ALL = [] {
  std::array<PieceType, NUM_PIECE_TYPES> all{};
  for (std::uint32_t i = 0; i < NUM_PIECE_TYPES; ++i) all[i] = static_cast<PieceType>(i);
  return all;
}();

}  // namespace kestrix
