// How the play target reads its input, shared with the corpus generator so that the seeds it
// writes replay the games it played. The first 278 bytes are a start state (a new game when
// they are missing or refused); every following pair of bytes, little-endian, is one action.
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "game/game.h"

namespace fuzz {

using kestrix::Game;

// The grid slots of an agent's legal placements, ascending, as observe() lists them.
inline std::vector<std::uint32_t> listed_slots(const Game& game, std::size_t agent) {
  std::vector<std::uint16_t> moves;
  game.observed_moves(game.observe(agent), moves);
  std::vector<std::uint32_t> slots;
  slots.reserve(moves.size());
  for (std::uint16_t n : moves) slots.push_back(game.action_set().action(n).slot);
  std::sort(slots.begin(), slots.end());
  return slots;
}

inline constexpr std::uint32_t GRID_SIZE = 36400;
inline constexpr std::uint16_t FIRST_LISTED = 36400;  // 36400..59999 pick a listed move
inline constexpr std::uint16_t FIRST_BEYOND = 60000;  // 60000..65533 lie beyond the grid
inline constexpr std::uint16_t MAX_INDEX = 65534;     // 2^32 - 1, the largest index there is
inline constexpr std::uint16_t NO_ACTION = 65535;

// Raw values below 36400 are grid slots as they are, legal or not; the listed range keeps games
// moving (for a mover without moves it stays a number beyond the grid); the rest reach the
// indices that no slot has, up to 2^32 - 1, and the absent action.
inline std::optional<std::uint32_t> decode_action(std::uint16_t v,
                                                  const std::vector<std::uint32_t>& listed) {
  if (v < FIRST_LISTED) return v;
  if (v < FIRST_BEYOND) {
    if (listed.empty()) return v;
    return listed[(v - FIRST_LISTED) % listed.size()];
  }
  if (v < MAX_INDEX) return GRID_SIZE + static_cast<std::uint32_t>(v - FIRST_BEYOND) * 787u;
  if (v == MAX_INDEX) return UINT32_MAX;
  return std::nullopt;
}

inline Game start_state(std::span<const std::uint8_t> input) {
  if (input.size() < Game::BYTES_SIZE) return Game();
  return Game::from_bytes(input.first(Game::BYTES_SIZE)).value_or(Game());
}

inline std::span<const std::uint8_t> action_bytes(std::span<const std::uint8_t> input) {
  return input.size() < Game::BYTES_SIZE ? input : input.subspan(Game::BYTES_SIZE);
}

}  // namespace fuzz
