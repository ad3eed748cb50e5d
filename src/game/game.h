// One game between four agents: a fixed-size plain value whose only pointer is the shared,
// immutable catalogue. Copying a game is a flat copy; nothing depends on its address.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <type_traits>
#include <vector>

#include "game/actions/action_set.h"
#include "game/agent.h"
#include "game/invalid_action.h"
#include "game/observation.h"
#include "game/placement_masks.h"

namespace kestrix {

inline constexpr std::size_t NUM_AGENTS = 4;

// START_CORNERS[a] is agent a's start cell: (0,0), (0,19), (19,19), (19,0).
inline constexpr std::array<std::uint32_t, NUM_AGENTS> START_CORNERS = {
    cell_at(0, 0), cell_at(0, 19), cell_at(19, 19), cell_at(19, 0)};

enum class RewardMode : std::uint8_t { Score = 0, WinShare = 1, Rank = 2 };

using Scores = std::array<std::int16_t, NUM_AGENTS>;

class Game {
 public:
  static constexpr std::size_t BYTES_SIZE = 278;
  using StateBytes = std::array<std::uint8_t, BYTES_SIZE>;

  Game();
  void reset();

  std::uint16_t ply() const;
  std::size_t current_agent() const { return current_agent_; }
  std::size_t num_agents() const { return num_agents_; }
  const Agent& agent(std::size_t i) const { return agents_[i]; }
  const ActionSet& action_set() const { return *action_set_; }
  bool is_over() const;

  // Rules.
  PlacementMasks placement_masks(std::size_t agent) const;
  std::optional<InvalidAction> step(std::optional<std::uint32_t> action);
  void update_done();

  // Scores and outcomes.
  Scores scores() const;
  std::array<std::optional<std::int16_t>, NUM_AGENTS> rewards() const;
  std::optional<std::array<float, NUM_AGENTS>> outcome(RewardMode mode) const;

  // What an agent sees, and its legal placements in that frame.
  Observation observe(std::size_t agent) const;
  void observed_moves(const Observation& observation, std::vector<std::uint16_t>& out) const;

  // The 278-byte form.
  void to_bytes(std::uint8_t* out) const;
  StateBytes to_bytes() const;
  static std::optional<Game> from_bytes(std::span<const std::uint8_t> bytes);

  std::string board_text() const;

  // Every stored invariant of a game reached by play: the tests run it after every step.
  bool is_consistent() const;

  // Equal games have the same agents and agent to move; the witnesses are left out.
  friend bool operator==(const Game& a, const Game& b) {
    return a.agents_ == b.agents_ && a.action_set_ == b.action_set_ &&
           a.current_agent_ == b.current_agent_ && a.num_agents_ == b.num_agents_;
  }

 private:
  static constexpr std::uint16_t NO_WITNESS = 0xFFFF;

  // The finished flags after `mover` placed `placed`, from the witnesses it may have taken.
  void update_done_after(std::size_t mover, const Action& placed);
  // Whether agent i's witness, which must not be NO_WITNESS, stays legal after `mover` placed
  // `placed`.
  bool witness_kept(std::size_t i, std::size_t mover, const Action& placed) const;
  // Whether agent i's witness is a placement it may make now.
  bool witness_holds(std::size_t i) const;
  // Agent i's witness, which must not be NO_WITNESS.
  Action witness_placement(std::size_t i) const;
  // Finds agent i a new witness, or finds it finished.
  void search_witness(std::size_t i);

  std::array<Agent, NUM_AGENTS> agents_;
  const ActionSet* action_set_;
  std::size_t current_agent_ = 0;
  std::size_t num_agents_ = NUM_AGENTS;
  // witnesses_[i]: the grid slot of the board of a placement that is legal for agent i, found by
  // the last search, or NO_WITNESS. Most placements leave it legal, and then updating the finished
  // flag needs one test instead of a search. A cache, not state: outside the byte form and
  // equality, and it fills what would otherwise be the padding at the end of a game.
  std::array<std::uint16_t, NUM_AGENTS> witnesses_ = {NO_WITNESS, NO_WITNESS, NO_WITNESS,
                                                      NO_WITNESS};
};

static_assert(std::is_trivially_copyable_v<Game>);

std::array<float, NUM_AGENTS> outcome_from_scores(const Scores& scores, RewardMode mode);

}  // namespace kestrix
