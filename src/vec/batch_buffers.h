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
//
// A game's legal actions are listed in ascending order, as its action mask marks them.
//
// The action mask is kept only while it is watched (watch_mask). A policy that samples from
// the compact lists never reads it, and setting and clearing its bytes would cost up to half a
// step: 36400 bytes a game do not stay in the cache from one step to the next.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>

#include "game/game.h"
#include "vec/anchor_listing.h"
#include "vec/fill_masks.h"
#include "vec/frame_cells.h"
#include "vec/plane_bytes.h"

namespace kestrix::vec {

inline constexpr std::size_t MASK_PER_GAME = ActionSet::GRID_SIZE;
// A game never has more legal placements than the catalogue holds.
inline constexpr std::size_t MAX_LEGAL = ActionSet::NUM_ACTIONS;

class BatchBuffers {
 public:
  explicit BatchBuffers(std::size_t games);

  std::size_t games() const { return games_; }

  // Writes game i's rows: the observation of its agent to move and that agent's legal actions.
  // `frames` holds the game's cells in every frame. A round of present() calls, for every game
  // or for some, begins with begin_presenting(), which settles whether they keep the mask.
  void begin_presenting(bool every_game);
  void present(std::size_t i, const Game& game, const FrameCells& frames);

  // While at least one watch is open, action_mask() is up to date after every round of
  // present(). Opening a watch on a mask that was not kept sets the bytes of the current lists.
  // Any thread may open and close watches, but not open one during a round.
  void watch_mask();
  void unwatch_mask() { watchers_.fetch_sub(1); }
  // The compact legal list is rebuilt from what present() wrote for each game in two steps:
  // index_legal() places every game's list, then copy_legal(i) for each game (in any order, or
  // at once on several threads) fills it in.
  void index_legal();
  void copy_legal(std::size_t i);

  // Whether `action` is a legal action index for game i as last presented.
  bool is_legal(std::size_t i, std::uint32_t action) const {
    const auto list = legal_of(i);
    return std::binary_search(list.begin(), list.end(), action);
  }
  // Game i's legal action indices as last presented.
  std::span<const std::uint16_t> legal_of(std::size_t i) const {
    return {stash_.get() + i * MAX_LEGAL, counts_[i]};
  }

  float* rewards_of(std::size_t i) { return rewards_.get() + i * NUM_AGENTS; }
  void set_ended(std::size_t i, bool ended) { ended_[i] = ended; }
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
  // Game i's legal actions at i * MAX_LEGAL, counts_[i] of them: what a kept mask holds, so
  // that the next present() clears just those bytes instead of the whole mask.
  std::unique_ptr<std::uint16_t[]> stash_;
  std::unique_ptr<std::uint32_t[]> counts_;
  std::atomic<std::size_t> watchers_{0};
  // Whether this round of present() clears the mask bytes of the last round's lists and sets
  // those of its own, and whether the mask holds the lists of the last round; when it does not,
  // it is all zero. They change only between rounds, and the last also when a watch opens.
  bool clear_mask_ = false;
  bool set_mask_ = false;
  bool mask_kept_ = true;
  std::mutex watch_mutex_;  // one watcher at a time fills in a mask that is not kept
  const AnchorListing& listing_;
  FillMasks fill_masks_;
  WritePlanes write_planes_;
  WritePieces write_pieces_;
};

}  // namespace kestrix::vec
