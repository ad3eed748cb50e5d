// Fuzz target: arbitrary bytes into Game::from_bytes. Whether the bytes are refused is decided
// here again from the layout alone, without the engine's helpers; accepted bytes must write
// back unchanged and give a game on which every query works and a listed move can be played.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>

#include "check.h"
#include "game_checks.h"

namespace {

using fuzz::Game;

// Byte form: version byte 1; four 69-byte agent blocks from offset 1 (64-byte cell image, four
// bytes of remaining pieces little-endian, one last-piece byte); the agent to move at 277.
constexpr std::size_t SIZE = 278;
constexpr std::size_t BLOCK = 69;

// Image byte b, bit k, holds cell (3 - b / 16) * 128 + (b % 16) * 8 + k: the 16-byte groups run
// from the cells 384..511 down to 0..127. Board cells are below 420 and not in column 20.
bool image_on_board(const std::uint8_t* image) {
  for (std::uint32_t b = 0; b < 64; ++b) {
    for (std::uint32_t k = 0; k < 8; ++k) {
      if (((image[b] >> k) & 1) == 0) continue;
      const std::uint32_t cell = (3 - b / 16) * 128 + (b % 16) * 8 + k;
      if (cell >= 420 || cell % 21 == 20) return false;
    }
  }
  return true;
}

bool well_formed(std::span<const std::uint8_t> data) {
  if (data.size() != SIZE || data[0] != 1 || data[SIZE - 1] > 3) return false;
  for (std::size_t a = 0; a < 4; ++a) {
    const std::uint8_t* block = data.data() + 1 + BLOCK * a;
    if (!image_on_board(block)) return false;
    if (block[67] != 0 || block[66] >= 0x20) return false;  // remaining below 2^21
    const std::uint8_t last = block[68];
    if (last != 0 && std::find(fuzz::PIECE_CODES.begin(), fuzz::PIECE_CODES.end(), last) ==
                         fuzz::PIECE_CODES.end()) {
      return false;
    }
  }
  return true;
}

void check_fields(const Game& game, std::span<const std::uint8_t> data) {
  FUZZ_CHECK(game.current_agent() == data[SIZE - 1]);
  for (std::size_t a = 0; a < 4; ++a) {
    const std::uint8_t* block = data.data() + 1 + BLOCK * a;
    const std::uint32_t remaining = block[64] | block[65] << 8 | block[66] << 16;
    FUZZ_CHECK(game.agent(a).remaining == remaining);
    FUZZ_CHECK(game.agent(a).last_piece == block[68]);
  }
}

// The agent to move plays one of its listed moves on a copy (chosen by the input), or passes
// when it is finished.
void check_one_step(const Game& game, std::span<const std::uint8_t> data) {
  const std::size_t mover = game.current_agent();
  const std::vector<std::uint32_t> listed = fuzz::listed_slots(game, mover);
  Game copy = game;
  if (game.agent(mover).done) {
    FUZZ_CHECK(!copy.step(std::nullopt).has_value());
    FUZZ_CHECK(copy.ply() == game.ply());
  } else {
    std::size_t pick = 0;
    for (std::uint8_t b : data) pick = pick * 31 + b;
    FUZZ_CHECK(!copy.step(listed[pick % listed.size()]).has_value());
    FUZZ_CHECK(copy.ply() == game.ply() + 1);
  }
  FUZZ_CHECK(copy.current_agent() == (mover + 1) % 4);
  fuzz::check_counts(copy);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  const std::span<const std::uint8_t> data(bytes, size);
  const std::optional<Game> game = Game::from_bytes(data);
  FUZZ_CHECK(game.has_value() == well_formed(data));
  if (!game) return 0;
  const Game::StateBytes written = game->to_bytes();
  FUZZ_CHECK(std::equal(written.begin(), written.end(), data.begin(), data.end()));
  check_fields(*game, data);
  fuzz::check_all_queries(*game);
  check_one_step(*game, data);
  return 0;
}
