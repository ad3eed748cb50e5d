#include "vec/anchor_listing.h"

#include "game/error.h"

namespace kestrix::vec {

namespace {

constexpr std::uint32_t CELLS_PER_ORIENTATION = ROWS * COLS;
constexpr std::size_t SPAN = AnchorListing::SPAN;
// Anchors lie in rows 0..19, below cell 448: the eighth lane never holds one.
constexpr std::size_t ANCHOR_LANES = 7;

// GRID_POSITION[a] is row * 20 + col for the cell a = row * 21 + col.
constexpr std::array<std::uint16_t, ANCHOR_LANES * 64> GRID_POSITION = [] {
  std::array<std::uint16_t, ANCHOR_LANES * 64> t{};
  for (std::uint32_t a = 0; a < t.size(); ++a) t[a] = static_cast<std::uint16_t>(a - a / STRIDE);
  return t;
}();

// at[r * SPAN + c] holds the anchors a whose cell a + r * 21 + c is a corner cell, and those
// whose cell there is blocked: the two sets as seen from the box corner of every placement
// whose cell (r, c) of the box lies there. Kept side by side, one index reaches both.
struct Offset {
  Lanes corner;
  Lanes blocked;
};
using OffsetSets = std::array<Offset, SPAN * SPAN>;

[[gnu::always_inline]] inline void fill_offsets(const Observation& observation, OffsetSets& at) {
  to_lanes(observation.corners[0], at[0].corner);
  to_lanes(observation.blocked[0], at[0].blocked);
  for (std::size_t r = 0; r < SPAN; ++r) {
    for (std::size_t c = 0; c < SPAN; ++c) {
      if (r == 0 && c == 0) continue;
      const Offset& from = c == 0 ? at[(r - 1) * SPAN] : at[r * SPAN + c - 1];
      Offset& to = at[r * SPAN + c];
      if (c == 0) {
        shift_down<STRIDE>(from.corner, to.corner);
        shift_down<STRIDE>(from.blocked, to.blocked);
      } else {
        shift_down<1>(from.corner, to.corner);
        shift_down<1>(from.blocked, to.blocked);
      }
    }
  }
}

// The listing, written once and compiled for each vector width below. Not split further: its
// parts share the table of offset sets, which lives in registers and on the stack.
[[gnu::always_inline]] inline std::size_t list_placements(const AnchorListing::Shapes& shapes,
                                                          const Observation& observation,
                                                          std::uint16_t* out) {
  const std::uint32_t pieces = observation.pieces[0] & ALL_PIECES_MASK;
  if (pieces == 0 || observation.corners[0].is_empty()) return 0;
  OffsetSets at;
  fill_offsets(observation, at);
  std::size_t count = 0;
  for (std::uint32_t o = 0; o < shapes.size(); ++o) {
    const AnchorListing::Shape& shape = shapes[o];
    if (((pieces >> shape.piece) & 1u) == 0) continue;
    const Offset& a = at[shape.cells[0]];
    const Offset& b = at[shape.cells[1]];
    const Offset& c = at[shape.cells[2]];
    const Offset& d = at[shape.cells[3]];
    const Offset& e = at[shape.cells[4]];
    const Lanes touching = (a.corner | b.corner | c.corner | d.corner | e.corner) & shape.anchors;
    if (is_empty(touching)) continue;
    const Lanes legal = touching & ~(a.blocked | b.blocked | c.blocked | d.blocked | e.blocked);
    const std::uint32_t first_slot = o * CELLS_PER_ORIENTATION;
    for (std::size_t lane = 0; lane < ANCHOR_LANES; ++lane) {
      for (std::uint64_t bits = legal[lane]; bits != 0; bits &= bits - 1) {
        const std::size_t anchor = lane * 64 + static_cast<std::size_t>(__builtin_ctzll(bits));
        out[count++] = static_cast<std::uint16_t>(first_slot + GRID_POSITION[anchor]);
      }
    }
  }
  return count;
}

std::size_t list_generic(const AnchorListing::Shapes& shapes, const Observation& observation,
                         std::uint16_t* out) {
  return list_placements(shapes, observation, out);
}

#if defined(__x86_64__)
__attribute__((target("avx2"))) std::size_t list_avx2(const AnchorListing::Shapes& shapes,
                                                      const Observation& observation,
                                                      std::uint16_t* out) {
  return list_placements(shapes, observation, out);
}

__attribute__((target("avx512f"))) std::size_t list_avx512(const AnchorListing::Shapes& shapes,
                                                           const Observation& observation,
                                                           std::uint16_t* out) {
  return list_placements(shapes, observation, out);
}
#endif

}  // namespace

bool AnchorListing::supported(Vectors vectors) {
  switch (vectors) {
#if defined(__x86_64__)
    case Vectors::Avx512:
      return __builtin_cpu_supports("avx512f");
    case Vectors::Avx2:
      return __builtin_cpu_supports("avx2");
#endif
    case Vectors::Generic:
      return true;
    default:
      return false;
  }
}

AnchorListing::Vectors AnchorListing::widest_supported() {
  for (Vectors v : {Vectors::Avx512, Vectors::Avx2}) {
    if (supported(v)) return v;
  }
  return Vectors::Generic;
}

const AnchorListing& AnchorListing::get() {
  static const AnchorListing listing(ActionSet::get(), widest_supported());
  return listing;
}

// Each orientation's shape is the cells of its placement at the board's top-left corner (every
// orientation fits there); its anchors are the box corners at which the grid holds a placement.
AnchorListing::AnchorListing(const ActionSet& set, Vectors vectors) : list_(list_generic) {
  if (!supported(vectors)) internal_error("The processor lacks the vector instructions asked for");
  for (std::uint32_t o = 0; o < NUM_ORIENTATIONS; ++o) {
    Shape& shape = shapes_[o];
    const auto origin = set.at_slot(o * CELLS_PER_ORIENTATION);
    if (!origin) internal_error("An orientation has no placement at the top-left corner");
    const Action& action = set.action(*origin);
    shape.piece = index(action.piece_type);
    std::size_t n = 0;
    for (const std::uint32_t cell : action.cells.ones()) {
      const std::uint32_t row = cell / STRIDE;
      const std::uint32_t col = cell % STRIDE;
      if (n == SPAN || row >= SPAN || col >= SPAN) {
        internal_error("An orientation does not fit in a box of five by five cells");
      }
      shape.cells[n++] = static_cast<std::uint8_t>(row * SPAN + col);
    }
    for (std::size_t k = n; k < SPAN; ++k) shape.cells[k] = shape.cells[0];
    Bitboard anchors;
    for (std::uint32_t row = 0; row < ROWS; ++row) {
      for (std::uint32_t col = 0; col < COLS; ++col) {
        if (set.at_slot(o * CELLS_PER_ORIENTATION + row * COLS + col)) {
          anchors |= Bitboard::with_cell(cell_at(row, col));
        }
      }
    }
    to_lanes(anchors, shape.anchors);
  }
#if defined(__x86_64__)
  if (vectors == Vectors::Avx512) list_ = list_avx512;
  if (vectors == Vectors::Avx2) list_ = list_avx2;
#endif
}

}  // namespace kestrix::vec
