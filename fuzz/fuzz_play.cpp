// Fuzz target: a start state and a sequence of actions (input format in play_input.h). After
// every step the invariants of play hold: a refused step changes nothing, an accepted one
// places exactly one remaining piece of the mover (or only passes a finished mover), finished
// flags never revert, placed counts follow the remaining pieces, cells that started disjoint
// stay disjoint, and the mover's listing is exactly the set of slots that step accepts.
#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "check.h"
#include "game_checks.h"
#include "play_input.h"

namespace {

using fuzz::Game;
using kestrix::Agent;

bool listed(const std::vector<std::uint32_t>& slots, std::uint32_t slot) {
  return std::binary_search(slots.begin(), slots.end(), slot);
}

bool accepts(const Game& game, std::optional<std::uint32_t> action) {
  Game copy = game;
  const bool ok = !copy.step(action).has_value();
  if (!ok) FUZZ_CHECK(copy == game);
  return ok;
}

// A sample of both sides of the listing on copies: listed slots spread over the listing, the
// slots next to them in the grid (the same piece one cell or one orientation away, the likeliest
// off-by-one), and a few slots picked by the input value.
void check_listing_matches_step(const Game& game, const std::vector<std::uint32_t>& slots,
                                std::uint16_t v) {
  const std::size_t stride = std::max<std::size_t>(1, slots.size() / 4);
  for (std::size_t i = v % stride; i < slots.size(); i += stride) {
    FUZZ_CHECK(accepts(game, slots[i]));
    for (std::uint32_t near : {slots[i] + 1, slots[i] + 20, slots[i] + 400, slots[i] - 1,
                               slots[i] - 20, slots[i] - 400}) {
      if (near < fuzz::GRID_SIZE && !listed(slots, near)) FUZZ_CHECK(!accepts(game, near));
    }
  }
  for (std::uint32_t k = 1; k <= 4; ++k) {
    const std::uint32_t slot = (v * 2654435761u + k * 40503u) % fuzz::GRID_SIZE;
    FUZZ_CHECK(accepts(game, slot) == listed(slots, slot));
  }
}

void check_accepted(const Game& before, const Game& after, std::size_t mover) {
  FUZZ_CHECK(after.current_agent() == (mover + 1) % 4);
  const Agent& was = before.agent(mover);
  const Agent& now = after.agent(mover);
  if (was.done) {
    for (std::size_t i = 0; i < 4; ++i) FUZZ_CHECK(after.agent(i) == before.agent(i));
    return;
  }
  FUZZ_CHECK(now.placed == was.placed + 1);
  const std::uint32_t gone = was.remaining & ~now.remaining;
  FUZZ_CHECK((now.remaining & ~was.remaining) == 0 && std::popcount(gone) == 1);
  const auto piece = static_cast<std::size_t>(std::countr_zero(gone));
  FUZZ_CHECK(now.last_piece == fuzz::PIECE_CODES[piece]);
  const kestrix::Bitboard added = now.cells - was.cells;
  FUZZ_CHECK((was.cells - now.cells).is_empty());
  FUZZ_CHECK(added.count() == fuzz::PIECE_CELLS[piece]);
  FUZZ_CHECK(!added.intersects(fuzz::all_cells(before)));
  for (std::size_t i = 0; i < 4; ++i) {
    if (i == mover) continue;
    const Agent& other = after.agent(i);
    FUZZ_CHECK(other.cells == before.agent(i).cells);
    FUZZ_CHECK(other.remaining == before.agent(i).remaining);
    FUZZ_CHECK(other.last_piece == before.agent(i).last_piece);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  const std::span<const std::uint8_t> input(bytes, size);
  Game game = fuzz::start_state(input);
  const std::span<const std::uint8_t> actions = fuzz::action_bytes(input);
  const bool disjoint = fuzz::cells_disjoint(game);

  // Once the game is over every step is a pass; a few of them are checked, the rest would only
  // slow the fuzzer down.
  int passes_after_end = 0;
  for (std::size_t i = 0; i + 1 < actions.size() && passes_after_end < 4; i += 2) {
    if (game.is_over()) ++passes_after_end;
    const auto v = static_cast<std::uint16_t>(actions[i] | actions[i + 1] << 8);
    const Game before = game;
    const Game::StateBytes before_bytes = game.to_bytes();
    const std::size_t mover = game.current_agent();
    const bool mover_done = game.agent(mover).done;
    const std::vector<std::uint32_t> slots = fuzz::listed_slots(game, mover);
    FUZZ_CHECK(slots.empty() == mover_done);
    if (!mover_done) check_listing_matches_step(game, slots, v);

    const std::optional<std::uint32_t> action = fuzz::decode_action(v, slots);
    const bool accepted = !game.step(action).has_value();
    FUZZ_CHECK(accepted == (mover_done || (action && listed(slots, *action))));
    if (accepted) {
      check_accepted(before, game, mover);
    } else {
      FUZZ_CHECK(game == before);
      FUZZ_CHECK(game.to_bytes() == before_bytes);
    }
    for (std::size_t a = 0; a < 4; ++a) FUZZ_CHECK(!before.agent(a).done || game.agent(a).done);
    fuzz::check_counts(game);
    if (disjoint) FUZZ_CHECK(fuzz::cells_disjoint(game) && game.is_consistent());
  }
  fuzz::check_all_queries(game);
  return 0;
}
