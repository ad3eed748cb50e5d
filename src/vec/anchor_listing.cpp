#include "vec/anchor_listing.h"

#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "game/error.h"

namespace kestrix::vec {

namespace {

constexpr std::uint32_t CELLS_PER_ORIENTATION = ROWS * COLS;
constexpr std::size_t SPAN = AnchorListing::SPAN;
// Anchors lie in rows 0..19, below cell 448: the eighth lane never holds one.
constexpr std::size_t ANCHOR_LANES = 7;

// GRID_POSITION[a] is row * 20 + col for the cell a = row * 21 + col.
constexpr std::array<std::uint16_t, ANCHOR_LANES* 64> GRID_POSITION = [] {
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

// Appends the action indices of the anchors in `legal`, all of one orientation, one anchor at a
// time.
struct EmitEachAnchor {
  [[gnu::always_inline]] std::size_t operator()(const Lanes& legal, std::uint32_t first_slot,
                                                std::uint16_t* out) const {
    std::size_t count = 0;
    for (std::size_t lane = 0; lane < ANCHOR_LANES; ++lane) {
      for (std::uint64_t bits = legal[lane]; bits != 0; bits &= bits - 1) {
        const std::size_t anchor = lane * 64 + static_cast<std::size_t>(__builtin_ctzll(bits));
        out[count++] = static_cast<std::uint16_t>(first_slot + GRID_POSITION[anchor]);
      }
    }
    return count;
  }
};

// The listing, written once and compiled for each vector width below. Not split further: its
// parts share the table of offset sets, which lives in registers and on the stack.
template <class Emit>
[[gnu::always_inline]] inline std::size_t list_placements(const AnchorListing::Shapes& shapes,
                                                          const Observation& observation,
                                                          std::uint16_t* out, Emit emit) {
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
    count += emit(legal, o * CELLS_PER_ORIENTATION, out + count);
  }
  return count;
}

std::size_t list_generic(const AnchorListing::Shapes& shapes, const Observation& observation,
                         std::uint16_t* out) {
  return list_placements(shapes, observation, out, EmitEachAnchor{});
}

#if defined(__x86_64__)
// GRID_POSITION widened to 32 bits, for picking sixteen anchors at a time with vpcompressd.
alignas(64) constexpr std::array<std::uint32_t, ANCHOR_LANES* 64> GRID_POSITION_32 = [] {
  std::array<std::uint32_t, ANCHOR_LANES * 64> t{};
  for (std::size_t a = 0; a < t.size(); ++a) t[a] = GRID_POSITION[a];
  return t;
}();

// EmitEachAnchor without a branch per anchor: the anchors come sixteen at a time, from each
// 16-bit chunk of `legal` that holds any, packed by one compress. Most of the chunks that hold
// anchors hold one or two, and one branch per anchor cost more in mispredictions than the rest
// of the listing.
struct EmitCompressed {
  [[gnu::target("avx512f,avx512bw")]] std::size_t operator()(const Lanes& legal,
                                                             std::uint32_t first_slot,
                                                             std::uint16_t* out) const {
    __m512i bits;
    std::memcpy(&bits, &legal, sizeof bits);
    const __m512i base = _mm512_set1_epi32(static_cast<int>(first_slot));
    std::size_t count = 0;
    for (std::uint32_t chunks = _mm512_test_epi16_mask(bits, bits); chunks != 0;
         chunks &= chunks - 1) {
      const auto j = static_cast<std::size_t>(__builtin_ctz(chunks));
      const auto picks = static_cast<__mmask16>(legal[j / 4] >> (16 * (j % 4)));
      const __m512i grid = _mm512_load_si512(GRID_POSITION_32.data() + 16 * j);
      const __m512i packed = _mm512_maskz_compress_epi32(picks, _mm512_add_epi32(grid, base));
      const auto picked = static_cast<unsigned>(__builtin_popcount(picks));
      const auto used = static_cast<__mmask16>((1u << picked) - 1);
      _mm512_mask_cvtepi32_storeu_epi16(out + count, used, packed);
      count += picked;
    }
    return count;
  }
};

__attribute__((target("avx2"))) std::size_t list_avx2(const AnchorListing::Shapes& shapes,
                                                      const Observation& observation,
                                                      std::uint16_t* out) {
  return list_placements(shapes, observation, out, EmitEachAnchor{});
}

// Flattened: the compress, compiled for AVX-512 only, is inlined into the listing here.
__attribute__((target("avx512f,avx512bw"), flatten)) std::size_t list_avx512(
    const AnchorListing::Shapes& shapes, const Observation& observation, std::uint16_t* out) {
  return list_placements(shapes, observation, out, EmitCompressed{});
}
#endif

}  // namespace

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
