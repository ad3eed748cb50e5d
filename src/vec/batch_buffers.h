// The output arrays of a batch of games, allocated once and rewritten in place on every step,
// so that views taken of them stay valid for the life of the batch. Every array is row-major
// with the game index first:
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
// planes and the legal lists while either view is watched, the action mask while it is. Pieces,
// done, seat, rewards and ended are always kept. A policy that samples from the compact lists
// never reads the mask, and setting and clearing its bytes would cost much of a step: 36400
// bytes a game do not stay in the cache from one step to the next. Random steps whose rows
// nobody reads skip the planes and the lists, and draw each game's action by counting its legal
// placements instead of listing them (draw_legal). A watch that opens on rows that are not kept
// has them written first (VecEnv::watch). bench/README.md has what each of these saves.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <span>

#include "game/game.h"
#include "vec/anchor_listing.h"
#include "vec/fill_masks.h"
#include "vec/frame_cells.h"
#include "vec/plane_bytes.h"
#include "vec/random_stream.h"
#include "vec/vectors.h"

namespace kestrix::vec {

inline constexpr std::size_t MASK_PER_GAME = ActionSet::GRID_SIZE;
// The legal lists and the played actions hold action indices as 16-bit numbers.
static_assert(MASK_PER_GAME <= std::size_t{std::numeric_limits<std::uint16_t>::max()} + 1);
// A game never has more legal placements than the catalogue holds.
inline constexpr std::size_t MAX_LEGAL = ActionSet::NUM_ACTIONS;

class BatchBuffers {
 public:
  // Written with the code for `vectors`, which the processor must have.
  BatchBuffers(std::size_t games, Vectors vectors);

  std::size_t games() const { return games_; }

  enum class View : std::uint8_t {
    Rows,  // the planes and the legal lists
    Mask,  // the action mask, and with it the rows
  };
  // Counts a view that is to be kept up to date after every round of present(), until closed.
  // Any thread may open and close watches at any time; a round counts those open as it begins.
  void open_watch(View view);
  void close_watch(View view) { watchers(view).fetch_sub(1); }

  enum class Round : std::uint8_t {
    EveryGame,  // every game has moved or been replaced: rows and mask as watched
    OneGame,    // some games have been replaced: kept as they are kept now
    Refresh,    // nothing has changed: rows written whoever watches, and the mask as watched
  };
  // Writes game i's rows: the observation of its agent to move and that agent's legal actions.
  // `frames` holds the game's cells in every frame. A round of present() calls begins with
  // begin_presenting(), which settles what they write, and ends with end_presenting(), which
  // tells whether they listed every game's legal actions: then the compact list is rebuilt from
  // those in two steps, index_legal() placing every game's list, then copy_legal(i) for each
  // game (in any order, or at once on several threads) filling it in.
  void begin_presenting(Round round);
  void present(std::size_t i, const Game& game, const FrameCells& frames);
  bool end_presenting();
  void index_legal();
  void copy_legal(std::size_t i);

  // Whether the legal lists, the planes and the compact list are those of the games as they
  // are; the mask too where it is kept. Outside a round, and in one until it ends.
  bool listed() const { return listed_; }
  bool mask_kept() const { return mask_kept_; }
  // Sets the mask bytes of the current lists, if the mask is not kept; they must be listed.
  void keep_mask();
  // Clears game i's mask row and lists whatever they hold, for a row whose writing may have
  // stopped half way (in a fork child).
  void forget_rows(std::size_t i);

  // A legal action of game i, which waits for its agent to move, drawn from `stream`: the same
  // as legal_of(i)[stream.below(n)] of its n legal actions, listed or not. During a round, of
  // the game as it was before.
  std::uint32_t draw_legal(std::size_t i, const Game& game, const FrameCells& frames,
                           RandomStream& stream);
  // The same draw for a game whose lists are not current, from its position alone.
  std::uint32_t pick_legal(const Game& game, const FrameCells& frames, RandomStream& stream) const;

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

  const std::uint8_t* planes() const { return planes_.get(); }
  const std::uint8_t* pieces() const { return pieces_.get(); }
  const std::uint8_t* done() const { return done_.get(); }
  const std::uint8_t* action_mask() const { return mask_.get(); }
  const std::uint8_t* seat() const { return seat_.get(); }
  std::span<const std::uint16_t> legal() const {
    return {legal_.get(), static_cast<std::size_t>(offsets_[games_])};
  }
  const std::int64_t* offsets() const { return offsets_.get(); }
  const float* rewards() const { return rewards_.get(); }
  const bool* ended() const { return ended_.get(); }
  const std::uint16_t* played() const { return played_.get(); }

 private:
  std::size_t games_;
  std::unique_ptr<std::uint8_t[]> planes_;
  std::unique_ptr<std::uint8_t[]> pieces_;
  std::unique_ptr<std::uint8_t[]> done_;
  std::unique_ptr<std::uint8_t[]> mask_;
  std::unique_ptr<std::uint8_t[]> seat_;
  // Room for MAX_LEGAL entries per game, of which only the used prefix is ever touched, so the
  // memory actually taken stays close to the lists' real size.
  std::unique_ptr<std::uint16_t[]> legal_;
  std::unique_ptr<std::int64_t[]> offsets_;
  std::unique_ptr<float[]> rewards_;
  std::unique_ptr<bool[]> ended_;
  std::unique_ptr<std::uint16_t[]> played_;
  // Game i's legal actions at i * MAX_LEGAL, counts_[i] of them: what a kept mask holds, so
  // that the next present() clears just those bytes instead of the whole mask.
  std::unique_ptr<std::uint16_t[]> stash_;
  std::unique_ptr<std::uint32_t[]> counts_;
  std::atomic<std::size_t>& watchers(View view) {
    return view == View::Rows ? row_watchers_ : mask_watchers_;
  }
  std::atomic<std::size_t> row_watchers_{0};
  std::atomic<std::size_t> mask_watchers_{0};
  // Whether this round of present() lists the legal actions and writes the planes, clears the
  // mask bytes of the last lists and sets those of its own. They change only between rounds.
  bool list_ = false;
  bool clear_mask_ = false;
  bool set_mask_ = false;
  // Whether every game's lists are those of its position, and whether the mask holds them; when
  // it does not, it is all zero. They change at the end of a round, and the last when a watch
  // keeps the mask.
  bool listed_ = false;
  bool mask_kept_ = false;
  const AnchorListing& listing_;
  FillMasks fill_masks_;
  FillMasks fill_own_masks_;  // for a draw, which reads only the masks of the agent to move
  WritePlanes write_planes_;
  WritePieces write_pieces_;
};

}  // namespace kestrix::vec
