// Writes the seed corpora of the fuzz targets from seeded random games, the same files on every
// run: OUT/bytes holds byte forms met in play plus malformed variants of them, OUT/play holds
// start states (new games and positions from play) followed by action sequences that replay
// random games, sprinkled with refused and absent actions.
// Usage: make_corpus OUT
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "play_input.h"

namespace {

using fuzz::Game;
using Bytes = std::vector<std::uint8_t>;

void write(const std::filesystem::path& dir, const std::string& name, const Bytes& bytes) {
  std::filesystem::create_directories(dir);
  std::ofstream out(dir / name, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

Bytes bytes_of(const Game& game) {
  const Game::StateBytes b = game.to_bytes();
  return Bytes(b.begin(), b.end());
}

void append_action(Bytes& out, std::uint16_t v) {
  out.push_back(static_cast<std::uint8_t>(v));
  out.push_back(static_cast<std::uint8_t>(v >> 8));
}

// The input value of a random listed move of the mover (the absent action when it has none).
std::uint16_t random_choice(const Game& game, std::mt19937& rng) {
  const std::size_t moves = fuzz::listed_slots(game, game.current_agent()).size();
  if (moves == 0) return fuzz::NO_ACTION;
  return static_cast<std::uint16_t>(fuzz::FIRST_LISTED + rng() % moves);
}

// Steps the game as the play target does for the input value v.
void play(Game& game, std::uint16_t v) {
  game.step(fuzz::decode_action(v, fuzz::listed_slots(game, game.current_agent())));
}

void byte_forms(const std::filesystem::path& dir) {
  std::mt19937 rng(1);
  int n = 0;
  Bytes mid;
  for (int g = 0; g < 6; ++g) {
    Game game;
    for (int turn = 0; !game.is_over(); ++turn) {
      if (turn % 17 == 0) write(dir, "play-" + std::to_string(n++), bytes_of(game));
      play(game, random_choice(game, rng));
      if (g == 0 && turn == 40) mid = bytes_of(game);
    }
    write(dir, "play-" + std::to_string(n++), bytes_of(game));
  }
  // One variant for each way a form can be refused, and one overlap that is accepted.
  auto variant = [&](const std::string& name, auto change) {
    Bytes b = mid;
    change(b);
    write(dir, name, b);
  };
  variant("empty", [](Bytes& b) { b.clear(); });
  variant("short", [](Bytes& b) { b.pop_back(); });
  variant("long", [](Bytes& b) { b.push_back(0); });
  variant("version-2", [](Bytes& b) { b[0] = 2; });
  variant("turn-4", [](Bytes& b) { b[277] = 4; });
  variant("last-piece-4", [](Bytes& b) { b[1 + 68] = 4; });
  variant("guard-cell-20", [](Bytes& b) { b[1 + 48 + 2] |= 0x10; });
  variant("cell-420", [](Bytes& b) { b[1 + 4] |= 0x10; });
  variant("remaining-2-21", [](Bytes& b) {
    const std::uint8_t remaining[4] = {0x00, 0x00, 0x20, 0x00};
    std::copy(remaining, remaining + 4, b.begin() + 70 + 64);
  });
  variant("overlap", [](Bytes& b) {
    for (int i = 0; i < 64; ++i) b[70 + i] |= b[1 + i];
  });
}

void plays(const std::filesystem::path& dir) {
  std::mt19937 rng(2);
  for (int g = 0; g < 12; ++g) {
    Game game;
    Bytes input;
    // Inputs without a start state must stay shorter than one, or their head would be read as one.
    std::size_t actions = 300;
    if (g % 4 == 0) actions = (Game::BYTES_SIZE - 1) / 2;
    if (g % 2 == 1) {
      const int skip = static_cast<int>(rng() % 60);
      for (int i = 0; i < skip; ++i) play(game, random_choice(game, rng));
      input = bytes_of(game);
    } else if (g % 4 == 2) {
      input = bytes_of(game);
    }
    auto act = [&](std::uint16_t v) {
      append_action(input, v);
      play(game, v);
    };
    for (std::size_t i = 0; i < actions && !game.is_over(); ++i) {
      switch (rng() % 16) {
        case 0:
          act(static_cast<std::uint16_t>(rng() % fuzz::GRID_SIZE));
          break;
        case 1:
          act(static_cast<std::uint16_t>(fuzz::FIRST_BEYOND + rng() % 5534));
          break;
        case 2:
          act(rng() % 2 ? fuzz::MAX_INDEX : fuzz::NO_ACTION);
          break;
        default:
          act(random_choice(game, rng));
      }
    }
    write(dir, "game-" + std::to_string(g), input);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s OUT\n", argv[0]);
    return 2;
  }
  const std::filesystem::path out = argv[1];
  byte_forms(out / "bytes");
  plays(out / "play");
  return 0;
}
