// The reward-mode names of outcome(), in the order of the engine's mode numbers; the class
// attribute reward_modes lists the same names.
#pragma once

#include <array>
#include <optional>
#include <string_view>

#include "game/game.h"

namespace kestrix::python {

struct RewardModeName {
  std::string_view name;
  RewardMode mode;
};

inline constexpr std::array<RewardModeName, 3> REWARD_MODES = {{
    {"score", RewardMode::Score},
    {"win_share", RewardMode::WinShare},
    {"rank", RewardMode::Rank},
}};

// The mode named exactly `name`, case and length included.
constexpr std::optional<RewardMode> reward_mode_named(std::string_view name) {
  for (const auto& entry : REWARD_MODES) {
    if (entry.name == name) return entry.mode;
  }
  return std::nullopt;
}

}  // namespace kestrix::python
