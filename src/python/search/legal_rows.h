// What a legal-list evaluator is shown of a wave's leaves and what it answers, as rows of flat
// arrays written and read without the interpreter lock: row k is the k-th waiting leaf. Only
// what a leaf has is written, its legal placements and not the grid of every action.
#pragma once

#include <cstddef>
#include <cstdint>

#include "kernels/plane_bytes.h"
#include "search/searcher.h"

namespace kestrix::python::search {

// The questions: per row the mover's planes (as LeafRows), the pieces each agent holds
// (PIECES_PER_GAME bytes of 0/1 in the mover's relative order), the mover (a 64-bit agent
// index), and its legal action indices in ascending order at actions[offsets[k]] up to
// actions[offsets[k + 1]], offsets[0] being 0. The package allocates all but the actions once
// per search, a row for each root and one offset more; the actions' room (ActionRoom) is the
// search's, and grows with the waves.
struct LegalRows {
  std::uint8_t* planes;
  std::uint8_t* pieces;
  std::int64_t* movers;
  std::int64_t* offsets;
  std::uint16_t* actions;
  kernels::WritePlanes write_planes;
  kernels::WritePieces write_pieces;

  // Writes the offsets of every waiting leaf of `searcher`'s wave; returns their actions in all.
  std::size_t write_offsets(kestrix::search::Searcher& searcher) const;
  // Writes row k, once the offsets are written.
  void write(std::size_t k, const kestrix::search::Tree& tree) const;
};

// The answers: a prior per entry of the flat lists, and per row a value per agent in the
// mover's relative order (entry j for agent (mover + j) % 4).
struct LegalAnswers {
  const float* priors;
  const float* values;

  // Backs up row k into `tree`, or returns false, backing up nothing, where a prior of the row
  // is negative or not finite, or a value is not finite.
  bool apply(std::size_t k, kestrix::search::Tree& tree, const LegalRows& questions) const;
};

}  // namespace kestrix::python::search
