/*
 * Allocates a batch's arrays, fills one game's rows at a time and joins the per-game legal lists
 * into one compact array. A round runs from begin_presenting(), which fixes what is written,
 * through present() for the games, to end_presenting(), which records what is now current. After a
 * round that listed, index_legal() turns the counts into offsets and copy_legal() then fills each
 * game's range. Draws read those lists while they are current and otherwise work from the
 * position.
 */
#include "vec/batch_buffers.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <limits>
#include <new>
#include <optional>

#include "game/error.h"
#include "kernels/anchor_listing.h"

namespace kestrix::vec {

namespace {

// More games than this and the sizes of the arrays would not fit in a std::size_t.
constexpr std::size_t MAX_GAMES =
    std::numeric_limits<std::size_t>::max() / BatchBuffers::LISTS_PER_GAME;

// The machine's memory in bytes, or nothing where the system does not tell.
std::optional<std::size_t> machine_memory() {
  const long pages = sysconf(_SC_PHYS_PAGES);
  const long page_size = sysconf(_SC_PAGE_SIZE);
  // sysconf gives -1 for what it cannot tell, which the cast below would turn into a huge size.
  if (pages <= 0 || page_size <= 0) return std::nullopt;
  return static_cast<std::size_t>(pages) * static_cast<std::size_t>(page_size);
}

// Runs in the initializer of games_, the first member, so a refusal comes before any allocation.
// Dividing the memory avoids a product that could overflow: with 1000 bytes and 300 a game, 1000 /
// 300 = 3, so 3 games pass and 4 are refused. written_per_game must not be 0.
std::size_t checked(std::size_t games, std::size_t written_per_game) {
  if (games > MAX_GAMES) throw std::bad_array_new_length();
  const auto memory = machine_memory();
  if (memory && games > *memory / written_per_game) {
    throw BatchTooLarge(games, written_per_game, *memory);
  }
  return games;
}

}  // namespace

void Unmap::operator()(std::uint16_t* entries) const { munmap(entries, bytes); }

ListRoom list_room(std::size_t count) {
  constexpr int FLAGS = MAP_PRIVATE | MAP_ANONYMOUS
#ifdef MAP_NORESERVE
                        | MAP_NORESERVE
#endif
      ;
  // mmap refuses a length of 0, so an empty room still maps one entry. The deleter keeps this same
  // length, since munmap needs it.
  const std::size_t bytes = std::max<std::size_t>(count, 1) * sizeof(std::uint16_t);
  void* room = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, FLAGS, -1, 0);
  // mmap reports failure by MAP_FAILED, which is not a null pointer.
  if (room == MAP_FAILED) throw std::bad_alloc();
  return ListRoom(static_cast<std::uint16_t*>(room), Unmap{bytes});
}

ZeroBytes zero_bytes(std::size_t count) {
  // calloc may return null for a size of 0, which the next line would take for a lack of memory;
  // hence at least one byte.
  ZeroBytes bytes(static_cast<std::uint8_t*>(std::calloc(std::max<std::size_t>(count, 1), 1)));
  if (!bytes) throw std::bad_alloc();
  return bytes;
}

// Made only for at most MAX_GAMES games, whose bytes fit in a std::size_t.
BatchTooLarge::BatchTooLarge(std::size_t games, std::size_t bytes_per_game, std::size_t memory) {
  std::snprintf(message_.data(), message_.size(),
                "A batch of %zu games needs %zu bytes as it starts (%zu a game), more than the "
                "%zu bytes of memory of this machine",
                games, games * bytes_per_game, bytes_per_game, memory);
}

// make_unique zeroes its arrays, so before the first round every count and offset is 0 and the
// legal lists read as empty.
BatchBuffers::BatchBuffers(std::size_t games, std::size_t written_per_game,
                           kernels::Vectors vectors)
    : games_(checked(games, written_per_game)),
      legal_(list_room(games * MAX_LEGAL)),
      stash_(list_room(games * MAX_LEGAL)),
      pieces_(std::make_unique<std::uint8_t[]>(games * kernels::PIECES_PER_GAME)),
      done_(std::make_unique<std::uint8_t[]>(games * NUM_AGENTS)),
      seat_(std::make_unique<std::uint8_t[]>(games)),
      offsets_(std::make_unique<std::int64_t[]>(games + 1)),
      rewards_(std::make_unique<float[]>(games * NUM_AGENTS)),
      ended_(std::make_unique<bool[]>(games)),
      played_(std::make_unique<std::uint16_t[]>(games)),
      counts_(std::make_unique<std::uint32_t[]>(games)),
      listing_(kernels::AnchorListing::get(vectors)),
      fill_masks_(kernels::masks_filler(vectors)),
      fill_own_masks_(kernels::own_masks_filler(vectors)),
      write_planes_(kernels::plane_writer(vectors)),
      write_pieces_(kernels::pieces_writer(vectors)) {}

BatchBuffers::Kinds BatchBuffers::watched() {
  const bool planes = watchers(View::Planes).load() != 0;
  const bool mask = watchers(View::Mask).load() != 0;
  return {planes || mask || watchers(View::Lists).load() != 0, planes, mask};
}

// A kept mask holds the last lists, so a round of every game clears them even when nobody
// watches any more: then the mask is all zero and a new watch need only set the lists. A round
// of fewer games keeps the rows and the mask as they are, kept or not.
void BatchBuffers::begin_presenting(Round round) {
  const Kinds seen = watched();
  switch (round) {
    case Round::EveryGame:
      round_ = seen;
      break;
    case Round::OneGame:
      // A view opened since the last full round is not taken up here: games outside this round
      // would keep unwritten rows that end_presenting() would then mark as current.
      round_ = kept_;
      break;
    case Round::Lists:
      round_ = {true, seen.planes, seen.mask};
      break;
    case Round::Rows:
      round_ = {true, true, seen.mask};
      break;
  }
  // Taken from kept_ before end_presenting() overwrites it: what must be cleared is what the last
  // round set, not what this one will set.
  clear_mask_ = kept_.mask;
  // Allocated here rather than in present(), which may run on several threads at once.
  if (round_.planes && !planes_) planes_ = zero_bytes(games_ * kernels::PLANES_PER_GAME);
  if (round_.mask && !mask_) mask_ = zero_bytes(games_ * MASK_PER_GAME);
}

void BatchBuffers::present(std::size_t i, const Game& game, const kernels::FrameCells& frames) {
  const std::size_t mover = game.current_agent();
  std::uint8_t* mask = clear_mask_ || round_.mask ? mask_.get() + i * MASK_PER_GAME : nullptr;
  std::uint16_t* stash = stash_.get() + i * MAX_LEGAL;
  // Must come before the new listing overwrites the stash and its count, the only record of which
  // bytes are set. If the last list was 5, 9 and the new one is 9, 12, then 5 and 9 are zeroed
  // here and 9 and 12 set at the end.
  if (clear_mask_) {
    for (std::uint32_t k = 0; k < counts_[i]; ++k) mask[stash[k]] = 0;
  }
  const Observation seen = round_.lists ? frames.observe(game, mover, fill_masks_)
                                        : kernels::FrameCells::observe_seats(game, mover);
  if (round_.lists) counts_[i] = static_cast<std::uint32_t>(listing_.list(seen, stash));
  if (round_.planes) write_planes_(seen, planes_.get() + i * kernels::PLANES_PER_GAME);
  write_pieces_(seen, pieces_.get() + i * kernels::PIECES_PER_GAME);
  std::uint8_t* done = done_.get() + i * NUM_AGENTS;
  for (std::size_t j = 0; j < NUM_AGENTS; ++j) done[j] = seen.done[j];
  seat_[i] = static_cast<std::uint8_t>(mover);
  if (round_.mask) {
    for (std::uint32_t k = 0; k < counts_[i]; ++k) mask[stash[k]] = 1;
  }
}

void BatchBuffers::present_from(std::size_t first, std::span<const Game> games,
                                std::span<const kernels::FrameCells> frames,
                                runtime::WorkerPool& pool) {
  // Also keeps the unsigned subtraction below from wrapping when first lies past the end.
  if (first >= games_) return;
  const std::size_t rest = games_ - first;
  auto present_one = [&](std::size_t k) {
    present(first + k, games[first + k], frames[first + k]);
  };
  pool.for_each(rest, runtime::WorkerPool::chunk_for(rest, pool.size()), present_one);
}

bool BatchBuffers::end_presenting() {
  // Until this line listed() and draw_legal() go by the previous round's state.
  kept_ = round_;
  return round_.lists;
}

void BatchBuffers::keep_mask() {
  if (kept_.mask) return;
  if (!kept_.lists) internal_error("The mask was asked for from lists that are not current");
  if (!mask_) mask_ = zero_bytes(games_ * MASK_PER_GAME);
  for (std::size_t i = 0; i < games_; ++i) {
    std::uint8_t* mask = mask_.get() + i * MASK_PER_GAME;
    // Only ones are written, which relies on a mask that is not kept being all zero.
    for (const std::uint16_t slot : legal_of(i)) mask[slot] = 1;
  }
  kept_.mask = true;
}

void BatchBuffers::forget_rows(std::size_t i) {
  // The whole row is zeroed because after a half-finished write the stash may no longer name the
  // bytes that are set. With the count at 0, the next present() has nothing to clear.
  if (mask_) std::fill_n(mask_.get() + i * MASK_PER_GAME, MASK_PER_GAME, std::uint8_t{0});
  counts_[i] = 0;
}

// Listed, the draw reads the list; unlisted, it counts the placements without listing them.
std::uint32_t BatchBuffers::draw_legal(std::size_t i, const Game& game,
                                       const kernels::FrameCells& frames,
                                       kernels::RandomStream& stream) {
  if (!kept_.lists) return pick_legal(game, frames, stream);
  const auto legal = legal_of(i);
  if (legal.empty()) internal_error("A game waits for an agent that has no legal action");
  return legal[stream.below(static_cast<std::uint32_t>(legal.size()))];
}

std::uint32_t BatchBuffers::pick_legal(const Game& game, const kernels::FrameCells& frames,
                                       kernels::RandomStream& stream) const {
  // The position is observed afresh with the filler for the mover's masks alone, so neither the
  // stash nor the counts are read or changed.
  const Observation seen = frames.observe(game, game.current_agent(), fill_own_masks_);
  const auto drawn = listing_.pick(seen, stream);
  if (!drawn) internal_error("A game waits for an agent that has no legal action");
  return *drawn;
}

// A running sum in game order: counts 3, 0, 2 give offsets 0, 3, 3, 5, so a game without actions
// gets an empty range and the last entry is the total.
void BatchBuffers::index_legal() {
  std::int64_t total = 0;
  for (std::size_t i = 0; i < games_; ++i) {
    offsets_[i] = total;
    total += counts_[i];
  }
  offsets_[games_] = total;
}

// Needs the offsets of index_legal() for the current counts; the ranges of different games do not
// overlap, so calls can run side by side.
void BatchBuffers::copy_legal(std::size_t i) {
  const auto list = legal_of(i);
  std::copy(list.begin(), list.end(), legal_.get() + offsets_[i]);
}

void BatchBuffers::clear_results() {
  std::fill_n(rewards_.get(), games_ * NUM_AGENTS, 0.0f);
  std::fill_n(ended_.get(), games_, false);
}

}  // namespace kestrix::vec
