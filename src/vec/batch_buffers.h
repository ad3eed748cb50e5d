// The output arrays of a batch of games, rewritten in place on every step, so that views taken
// of them stay valid for the life of the batch. Every array is row-major with the game index
// first:
//
//   planes       uint8  (games, 3, 4, 20, 20)  occupied, corners, blocked of the agent to move,
//                                              agents in its relative order, cells in its frame
//   pieces       uint8  (games, 4, 21)         1 where the relative agent still holds the piece
//   done         uint8  (games, 4)             1 where the relative agent is out of moves
//   action_mask  uint8  (games, 36400)         1 at the action index of every legal placement
//   seat         uint8  (games)                the agent to move
//   legal        uint16 (offsets[games])       the legal action indices of every game in turn,
//                                              game i's at offsets[i] .. offsets[i + 1]
//   offsets      int64  (games + 1)
//   rewards      float  (games, 4)             final rewards of an episode ended by the last step
//   ended        bool   (games)                whether the last step ended the game's episode
//   played       uint16 (games)                the action index the last step played, in the
//                                              frame of the agent that played it
//
// A game's legal actions are listed in ascending order, as its action mask marks them.
//
// The arrays that cost most to write are kept only while they are watched (open_watch): the
// legal lists while any view is, the planes while theirs is, the action mask while it is.
// Pieces, done, seat, rewards and ended are always kept. A policy that samples from the compact
// lists never reads the mask, and setting and clearing its bytes would cost much of a step:
// 36400 bytes a game do not stay in the cache from one step to the next. Random steps whose rows
// nobody reads skip the planes and the lists, and draw each game's action by counting its legal
// placements instead of listing them (draw_legal). A watch that opens on rows that are not kept
// has them written first (VecEnv::watch). The planes and the mask, most of the batch's
// memory, are allocated by the first round or watch that writes them and kept from then on; the
// legal lists have room for the longest a game can have, of which only what the lists use is
// ever touched. bench/README.md has what each of these saves.
#pragma once

#include <algorithm>
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <memory>
#include <new>
#include <span>

#include "game/game.h"
#include "kernels/anchor_listing.h"
#include "kernels/fill_masks.h"
#include "kernels/frame_cells.h"
#include "kernels/plane_bytes.h"
#include "kernels/random_stream.h"
#include "kernels/vectors.h"
#include "runtime/worker_pool.h"

namespace kestrix::vec {

inline constexpr std::size_t MASK_PER_GAME = ActionSet::GRID_SIZE;
// The legal lists and the played actions hold action indices as 16-bit numbers.
static_assert(MASK_PER_GAME <= std::size_t{std::numeric_limits<std::uint16_t>::max()} + 1);
// A game never has more legal placements than the catalogue holds.
inline constexpr std::size_t MAX_LEGAL = ActionSet::NUM_ACTIONS;

// Zero bytes from calloc, which takes large blocks from the system as pages that cost memory
// only once written, instead of writing every zero itself.
struct FreeBytes {
  void operator()(std::uint8_t* bytes) const { std::free(bytes); }
};
using ZeroBytes = std::unique_ptr<std::uint8_t[], FreeBytes>;
// `count` zero bytes; throws std::bad_alloc where the system refuses them.
ZeroBytes zero_bytes(std::size_t count);

// Room for `count` legal-list entries, of which only those written take memory: address space
// that the system is not asked to back with memory as a whole (MAP_NORESERVE where it has it),
// since the lists use a small part of the room for the longest. Throws std::bad_alloc where
// the system refuses it.
struct Unmap {
  std::size_t bytes = 0;
  void operator()(std::uint16_t* entries) const;
};
using ListRoom = std::unique_ptr<std::uint16_t[], Unmap>;
ListRoom list_room(std::size_t count);

// A batch refused before anything is allocated: its games would write more bytes as it starts
// than the machine has memory.
class BatchTooLarge : public std::bad_alloc {
 public:
  BatchTooLarge(std::size_t games, std::size_t bytes_per_game, std::size_t memory);
  const char* what() const noexcept override { return message_.data(); }

 private:
  std::array<char, 200> message_{};
};

class BatchBuffers {
 public:
  // What the buffers take of memory for each game at construction: the bytes written then, and
  // the room reserved for the legal lists, which only the lists' use fills. The planes and the
  // mask come later (kernels::PLANES_PER_GAME and MASK_PER_GAME a game).
  static constexpr std::size_t WRITTEN_PER_GAME =
      kernels::PIECES_PER_GAME + NUM_AGENTS + 1 + sizeof(std::int64_t) +
      NUM_AGENTS * sizeof(float) + sizeof(bool) + sizeof(std::uint16_t) + sizeof(std::uint32_t);
  static constexpr std::size_t LISTS_PER_GAME = 2 * MAX_LEGAL * sizeof(std::uint16_t);

  // Written with the code for `vectors`, which the processor must have. Refuses, before
  // allocating anything, a batch whose games would write more than the machine's memory as it
  // starts, `written_per_game` bytes each (the buffers' own and what the batch keeps beside
  // them), by BatchTooLarge, and one whose sizes would overflow by std::bad_array_new_length.
  BatchBuffers(std::size_t games, std::size_t written_per_game, kernels::Vectors vectors);

  std::size_t games() const { return games_; }

  enum class View : std::uint8_t {
    Lists,   // the legal lists
    Planes,  // the planes, and with them the lists
    Mask,    // the action mask, and with it the lists
  };
  // Counts a view that is to be kept up to date after every round of present(), until closed.
  // Any thread may open and close watches at any time; a round counts those open as it begins.
  void open_watch(View view) { watchers(view).fetch_add(1); }
  void close_watch(View view) { watchers(view).fetch_sub(1); }

  enum class Round : std::uint8_t {
    EveryGame,  // every game has moved or been replaced: the lists, planes and mask as watched
    OneGame,    // some games have been replaced: kept as they are kept now
    Lists,      // nothing has changed: the lists whoever watches, the planes and mask as watched
    Rows,       // nothing has changed: the lists and planes whoever watches, the mask as watched
  };
  // Writes game i's rows: the observation of its agent to move and that agent's legal actions.
  // `frames` holds the game's cells in every frame. A round of present() calls begins with
  // begin_presenting(), which settles what they write and allocates the arrays for it, and
  // ends with end_presenting(), which tells whether they listed every game's legal actions:
  // then the compact list is rebuilt from those in two steps, index_legal() placing every
  // game's list, then copy_legal(i) for each game (in any order, or at once on several threads)
  // filling it in.
  void begin_presenting(Round round);
  void present(std::size_t i, const Game& game, const kernels::FrameCells& frames);
  // Presents games first .. games() - 1 of `games` over `pool`: what a round that a stopped
  // call ended short of them still owes them, their rows written for their unchanged positions.
  void present_from(std::size_t first, std::span<const Game> games,
                    std::span<const kernels::FrameCells> frames, runtime::WorkerPool& pool);
  bool end_presenting();
  void index_legal();
  void copy_legal(std::size_t i);

  // Whether the legal lists and the compact list are those of the games as they are, and the
  // planes and the mask where they are kept. Outside a round, and in one until it ends.
  bool listed() const { return kept_.lists; }
  bool planes_kept() const { return kept_.planes; }
  bool mask_kept() const { return kept_.mask; }
  // Sets the mask bytes of the current lists, if the mask is not kept; they must be listed.
  void keep_mask();
  // Clears game i's mask row and lists whatever they hold, for a row whose writing may have
  // stopped half way (in a fork child).
  void forget_rows(std::size_t i);

  // A legal action of game i, which waits for its agent to move, drawn from `stream`: the same
  // as legal_of(i)[stream.below(n)] of its n legal actions, listed or not. During a round, of
  // the game as it was before.
  std::uint32_t draw_legal(std::size_t i, const Game& game, const kernels::FrameCells& frames,
                           kernels::RandomStream& stream);
  // The same draw for a game whose lists are not current, from its position alone.
  std::uint32_t pick_legal(const Game& game, const kernels::FrameCells& frames,
                           kernels::RandomStream& stream) const;

  // Whether `action` is a legal action index for game i as last listed.
  bool is_legal(std::size_t i, std::uint32_t action) const {
    const auto list = legal_of(i);
    return std::binary_search(list.begin(), list.end(), action);
  }
  // Game i's legal action indices as last listed.
  std::span<const std::uint16_t> legal_of(std::size_t i) const {
    return {stash_.get() + i * MAX_LEGAL, counts_[i]};
  }

  float* rewards_of(std::size_t i) { return rewards_.get() + i * NUM_AGENTS; }
  void set_ended(std::size_t i, bool ended) { ended_[i] = ended; }
  void set_played(std::size_t i, std::uint32_t action) {
    played_[i] = static_cast<std::uint16_t>(action);
  }
  void clear_results();

  // Null until first written, then where they stay.
  const std::uint8_t* planes() const { return planes_.get(); }
  const std::uint8_t* action_mask() const { return mask_.get(); }

  const std::uint8_t* pieces() const { return pieces_.get(); }
  const std::uint8_t* done() const { return done_.get(); }
  const std::uint8_t* seat() const { return seat_.get(); }
  std::span<const std::uint16_t> legal() const {
    return {legal_.get(), static_cast<std::size_t>(offsets_[games_])};
  }
  const std::int64_t* offsets() const { return offsets_.get(); }
  const float* rewards() const { return rewards_.get(); }
  const bool* ended() const { return ended_.get(); }
  const std::uint16_t* played() const { return played_.get(); }

 private:
  // What is current, or what a round writes: the legal lists, the planes (only with the lists)
  // and the mask (only with the lists).
  struct Kinds {
    bool lists = false;
    bool planes = false;
    bool mask = false;
  };

  std::size_t games_;
  // Room for MAX_LEGAL entries per game, of which only the used prefix is ever touched, so the
  // memory actually taken stays close to the lists' real size. Allocated first: they ask for
  // the most address space, and a batch that cannot have it fails before writing anything.
  ListRoom legal_;
  // Game i's legal actions at i * MAX_LEGAL, counts_[i] of them: what a kept mask holds, so
  // that the next present() clears just those bytes instead of the whole mask.
  ListRoom stash_;
  ZeroBytes planes_;  // allocated by the first round that writes them
  ZeroBytes mask_;    // allocated by the first round or keep_mask() that sets it
  std::unique_ptr<std::uint8_t[]> pieces_;
  std::unique_ptr<std::uint8_t[]> done_;
  std::unique_ptr<std::uint8_t[]> seat_;
  std::unique_ptr<std::int64_t[]> offsets_;
  std::unique_ptr<float[]> rewards_;
  std::unique_ptr<bool[]> ended_;
  std::unique_ptr<std::uint16_t[]> played_;
  std::unique_ptr<std::uint32_t[]> counts_;
  std::atomic<std::size_t>& watchers(View view) {
    return watchers_[static_cast<std::size_t>(view)];
  }
  std::array<std::atomic<std::size_t>, 3> watchers_{};
  // What the views open now watch.
  Kinds watched();
  // What this round of present() writes, and whether it clears the mask bytes of the last
  // lists; they change only between rounds.
  Kinds round_;
  bool clear_mask_ = false;
  // What holds the games as they are; a mask that does not is all zero. They change at the end
  // of a round, and the mask's when a watch keeps it.
  Kinds kept_;
  const kernels::AnchorListing& listing_;
  kernels::FillMasks fill_masks_;
  kernels::FillMasks
      fill_own_masks_;  // for a draw, which reads only the masks of the agent to move
  kernels::WritePlanes write_planes_;
  kernels::WritePieces write_pieces_;
};

}  // namespace kestrix::vec
