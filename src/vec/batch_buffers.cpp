#include "vec/batch_buffers.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>

#include "game/error.h"
#include "vec/anchor_listing.h"

namespace kestrix::vec {

namespace {

// More games than this and the sizes of the arrays would not fit in a std::size_t.
constexpr std::size_t MAX_GAMES =
    std::numeric_limits<std::size_t>::max() / (2 * MAX_LEGAL * sizeof(std::uint16_t));

std::size_t checked(std::size_t games) {
  if (games > MAX_GAMES) throw std::bad_array_new_length();
  return games;
}

}  // namespace

BatchBuffers::BatchBuffers(std::size_t games, Vectors vectors)
    : games_(checked(games)),
      planes_(std::make_unique<std::uint8_t[]>(games * PLANES_PER_GAME)),
      pieces_(std::make_unique<std::uint8_t[]>(games * PIECES_PER_GAME)),
      done_(std::make_unique<std::uint8_t[]>(games * NUM_AGENTS)),
      mask_(std::make_unique<std::uint8_t[]>(games * MASK_PER_GAME)),
      seat_(std::make_unique<std::uint8_t[]>(games)),
      legal_(std::make_unique_for_overwrite<std::uint16_t[]>(games * MAX_LEGAL)),
      offsets_(std::make_unique<std::int64_t[]>(games + 1)),
      rewards_(std::make_unique<float[]>(games * NUM_AGENTS)),
      ended_(std::make_unique<bool[]>(games)),
      played_(std::make_unique<std::uint16_t[]>(games)),
      stash_(std::make_unique_for_overwrite<std::uint16_t[]>(games * MAX_LEGAL)),
      counts_(std::make_unique<std::uint32_t[]>(games)),
      listing_(AnchorListing::get(vectors)),
      fill_masks_(masks_filler(vectors)),
      fill_own_masks_(own_masks_filler(vectors)),
      write_planes_(plane_writer(vectors)),
      write_pieces_(pieces_writer(vectors)) {}

void BatchBuffers::open_watch(View view) { watchers(view).fetch_add(1); }

// A kept mask holds the last lists, so a round of every game clears them even when nobody
// watches any more: then the mask is all zero and a new watch need only set the lists. A round
// of fewer games keeps the rows and the mask as they are, kept or not.
void BatchBuffers::begin_presenting(Round round) {
  const bool mask_watched = mask_watchers_.load() != 0;
  const bool rows_watched = mask_watched || row_watchers_.load() != 0;
  switch (round) {
    case Round::EveryGame:
      list_ = rows_watched;
      set_mask_ = mask_watched;
      break;
    case Round::OneGame:
      list_ = listed_;
      set_mask_ = mask_kept_;
      break;
    case Round::Refresh:
      list_ = true;
      set_mask_ = mask_watched;
      break;
  }
  clear_mask_ = mask_kept_;
}

void BatchBuffers::present(std::size_t i, const Game& game, const FrameCells& frames) {
  const std::size_t mover = game.current_agent();
  std::uint8_t* mask = mask_.get() + i * MASK_PER_GAME;
  std::uint16_t* stash = stash_.get() + i * MAX_LEGAL;
  if (clear_mask_) {
    for (std::uint32_t k = 0; k < counts_[i]; ++k) mask[stash[k]] = 0;
  }
  const Observation seen =
      list_ ? frames.observe(game, mover, fill_masks_) : FrameCells::observe_seats(game, mover);
  if (list_) {
    counts_[i] = static_cast<std::uint32_t>(listing_.list(seen, stash));
    write_planes_(seen, planes_.get() + i * PLANES_PER_GAME);
  }
  write_pieces_(seen, pieces_.get() + i * PIECES_PER_GAME);
  std::uint8_t* done = done_.get() + i * NUM_AGENTS;
  for (std::size_t j = 0; j < NUM_AGENTS; ++j) done[j] = seen.done[j];
  seat_[i] = static_cast<std::uint8_t>(mover);
  if (set_mask_) {
    for (std::uint32_t k = 0; k < counts_[i]; ++k) mask[stash[k]] = 1;
  }
}

bool BatchBuffers::end_presenting() {
  listed_ = list_;
  mask_kept_ = set_mask_;
  return list_;
}

void BatchBuffers::keep_mask() {
  if (mask_kept_) return;
  if (!listed_) internal_error("The mask was asked for from lists that are not current");
  for (std::size_t i = 0; i < games_; ++i) {
    std::uint8_t* mask = mask_.get() + i * MASK_PER_GAME;
    for (const std::uint16_t slot : legal_of(i)) mask[slot] = 1;
  }
  mask_kept_ = true;
}

void BatchBuffers::forget_rows(std::size_t i) {
  std::fill_n(mask_.get() + i * MASK_PER_GAME, MASK_PER_GAME, std::uint8_t{0});
  counts_[i] = 0;
}

// Listed, the draw reads the list; unlisted, it counts the placements without listing them.
std::uint32_t BatchBuffers::draw_legal(std::size_t i, const Game& game, const FrameCells& frames,
                                       RandomStream& stream) {
  if (!listed_) return pick_legal(game, frames, stream);
  const auto legal = legal_of(i);
  if (legal.empty()) internal_error("A game waits for an agent that has no legal action");
  return legal[stream.below(static_cast<std::uint32_t>(legal.size()))];
}

std::uint32_t BatchBuffers::pick_legal(const Game& game, const FrameCells& frames,
                                       RandomStream& stream) const {
  const Observation seen = frames.observe(game, game.current_agent(), fill_own_masks_);
  const auto drawn = listing_.pick(seen, stream);
  if (!drawn) internal_error("A game waits for an agent that has no legal action");
  return *drawn;
}

void BatchBuffers::index_legal() {
  std::int64_t total = 0;
  for (std::size_t i = 0; i < games_; ++i) {
    offsets_[i] = total;
    total += counts_[i];
  }
  offsets_[games_] = total;
}

void BatchBuffers::copy_legal(std::size_t i) {
  const auto list = legal_of(i);
  std::copy(list.begin(), list.end(), legal_.get() + offsets_[i]);
}

void BatchBuffers::clear_results() {
  std::fill_n(rewards_.get(), games_ * NUM_AGENTS, 0.0f);
  std::fill_n(ended_.get(), games_, false);
}

}  // namespace kestrix::vec
