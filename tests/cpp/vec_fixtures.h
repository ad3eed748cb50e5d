// What the tests of the batches share: a watch on a batch's rows, and the rows a batch must
// present for a game, worked out from a single Game.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "game/game.h"
#include "kernel_fixtures.h"
#include "kernels/plane_bytes.h"
#include "vec/batch_buffers.h"
#include "vec/vec_env.h"

namespace kestrix::vec {

using View = BatchBuffers::View;

// Keeps a view of a batch's buffers up to date while it lives.
class Watch {
 public:
  Watch(VecEnv& env, View view) : env_(env), view_(view) { env_.watch(view_); }
  Watch(const Watch&) = delete;
  Watch& operator=(const Watch&) = delete;
  ~Watch() { env_.unwatch(view_); }

 private:
  VecEnv& env_;
  View view_;
};

using kernels::Rows;

// The rows of game i as the batch presents them, read with the mask and the planes (and with
// them the lists) watched, so that what is not kept is written first.
inline Rows rows_of(VecEnv& env, std::size_t i) {
  const Watch mask(env, View::Mask), planes(env, View::Planes);
  Rows rows;
  const BatchBuffers& b = env.buffers();
  auto copy = [i](const std::uint8_t* data, std::size_t per_game) {
    return std::vector<std::uint8_t>(data + i * per_game, data + (i + 1) * per_game);
  };
  rows.planes = copy(b.planes(), kernels::PLANES_PER_GAME);
  rows.pieces = copy(b.pieces(), kernels::PIECES_PER_GAME);
  rows.done = copy(b.done(), 4);
  rows.mask = copy(b.action_mask(), MASK_PER_GAME);
  rows.seat = b.seat()[i];
  const auto legal = b.legal().subspan(b.offsets()[i], b.offsets()[i + 1] - b.offsets()[i]);
  rows.legal.assign(legal.begin(), legal.end());
  std::sort(rows.legal.begin(), rows.legal.end());
  return rows;
}

}  // namespace kestrix::vec
