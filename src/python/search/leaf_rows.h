// What the Python evaluator is shown of a wave's leaves and what it answers, as rows of flat
// arrays that the package allocates once per search: row k is the k-th waiting leaf. The
// arrays are written and read without the interpreter lock.
#pragma once

#include <cstddef>
#include <cstdint>

#include "kernels/plane_bytes.h"
#include "search/tree.h"

namespace kestrix::python::search {

inline constexpr std::size_t MASK_SIZE = ActionSet::GRID_SIZE;

// The questions: per row the mover's planes (12 x 20 x 20 bytes of 0/1 in the mover's frame),
// its action mask (MASK_SIZE bytes of 0/1) and the mover (a 64-bit agent index). The masks
// start all 0 and are handed out read-only; each row's marks are cleared again once its answer
// is read, which costs a few bytes where clearing the whole row would cost all of them.
struct LeafRows {
  std::uint8_t* planes;
  std::uint8_t* masks;
  std::int64_t* movers;
  kernels::WritePlanes write_planes;

  void write(std::size_t k, const kestrix::search::Tree& tree) const;
};

// The answers: per row a prior per grid slot of the mover's frame, and a value per agent in the
// mover's relative order (entry j for agent (mover + j) % 4).
struct LeafAnswers {
  const float* priors;
  const float* values;

  // Backs up row k into `tree`, or returns false, backing up nothing, where a prior of one of
  // the leaf's legal placements is negative or not finite, or a value is not finite. Either
  // way it clears the marks that questions.write() set in row k for the same leaf: in the loop
  // that reads the priors at the same slots, where the misses of both overlap.
  bool apply(std::size_t k, kestrix::search::Tree& tree, const LeafRows& questions) const;
};

// A leaf's values, NUM_AGENTS floats in the mover's relative order, by agent into `by_agent`;
// false where one is not finite.
bool values_by_agent(const float* row, std::size_t mover, kestrix::search::Values& by_agent);

}  // namespace kestrix::python::search
