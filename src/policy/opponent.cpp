#include "policy/opponent.h"

#include <memory>

#include "game/error.h"
#include "policy/greedy.h"

namespace kestrix::policy {

namespace {

// Room for every placement of the catalogue, for the greedy choice's listing: one per thread,
// since the batch's workers choose for many games at once, made once so that a move allocates
// nothing.
std::uint16_t* scratch() {
  thread_local const auto room = std::make_unique<std::uint16_t[]>(ActionSet::NUM_ACTIONS);
  return room.get();
}

}  // namespace

std::optional<Opponent> opponent_named(std::string_view name) {
  for (std::size_t k = 0; k < OPPONENT_NAMES.size(); ++k) {
    if (OPPONENT_NAMES[k] == name) return static_cast<Opponent>(k);
  }
  return std::nullopt;
}

std::string_view opponent_name(Opponent opponent) {
  return OPPONENT_NAMES.at(static_cast<std::size_t>(opponent));
}

Opponents::Opponents(kernels::Vectors vectors)
    : vectors_(vectors),
      listing_(kernels::AnchorListing::get(vectors)),
      all_masks_(kernels::masks_filler(vectors)),
      own_masks_(kernels::own_masks_filler(vectors)) {}

// The random draw reads only the mover's own masks and counts its placements without listing
// them; the greedy choice compares every placement and reads the others' corner cells too.
std::uint32_t Opponents::act(Opponent opponent, const Game& game, const kernels::FrameCells& frames,
                             kernels::RandomStream& stream) const {
  const std::size_t mover = game.current_agent();
  if (opponent == Opponent::Random) {
    const Observation seen = frames.observe(game, mover, own_masks_);
    const auto drawn = listing_.pick(seen, stream);
    if (!drawn) internal_error("A random opponent is to move without a legal placement");
    return *drawn;
  }
  const Observation seen = frames.observe(game, mover, all_masks_);
  std::uint16_t* legal = scratch();
  const std::size_t count = listing_.list(seen, legal);
  return greedy_choice(seen, {legal, count}, game.action_set(), vectors_);
}

}  // namespace kestrix::policy
